// The page contract over the test host's transport, installed before the
// page's own script runs: the window label, the "quenzil" message handler
// (commands and the folder dialog as POST /invoke) and the event stream
// (Server-Sent Events from /events, handed to window.__quenzil_emit). The
// production script runs on it unchanged.
export function initScript(label: "main" | "preferences"): string {
  return `(() => {
  window.__QUENZIL_LABEL__ = ${JSON.stringify(label)};
  const postMessage = async (message) => {
    const response = await fetch("/invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ ...message, label: ${JSON.stringify(label)} }),
    });
    const answer = await response.json();
    if ("ok" in answer) return answer.ok;
    throw answer.err;
  };
  window.webkit = { messageHandlers: { quenzil: { postMessage } } };
  window.__quenzilEventsOpen = false;
  window.__quenzilEventsDelivered = 0;
  const events = new EventSource("/events?label=" + ${JSON.stringify(label)});
  events.onopen = () => { window.__quenzilEventsOpen = true; };
  events.onmessage = (message) => {
    const event = JSON.parse(message.data);
    if (typeof window.__quenzil_emit === "function") window.__quenzil_emit(event.name, event.payload);
    window.__quenzilEventsDelivered += 1;
  };
})();`;
}
