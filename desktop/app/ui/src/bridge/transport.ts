// The page's only way to the program: the window's script-message handler
// "quenzil" (commands and the folder dialog), the emit function the program
// calls for every event, and the window's label. The program and the browser
// test host both provide exactly these names; nothing else is used.

type Handler = (payload: unknown) => void;

interface QuenzilMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quenzil?: QuenzilMessageHandler } };
    __quenzil_emit?: (name: string, payload: unknown) => void;
    __QUENZIL_LABEL__?: string;
  }
}

const listeners = new Map<string, Set<Handler>>();

// Defined as soon as this module loads, before anything can arrive. A
// listener that throws does not keep the others from the event.
function emit(name: string, payload: unknown): void {
  const handlers = listeners.get(name);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`listener of ${name} failed`, error);
    }
  }
}
if (typeof window !== "undefined") window.__quenzil_emit = emit;

// Registers `handler` for the event `name`; the returned function removes it.
export function listen(name: string, handler: Handler): () => void {
  let handlers = listeners.get(name);
  if (!handlers) {
    handlers = new Set();
    listeners.set(name, handlers);
  }
  handlers.add(handler);
  return () => {
    const current = listeners.get(name);
    current?.delete(handler);
    if (current && current.size === 0) listeners.delete(name);
  };
}

// The number of listeners of `name`, for the tests of the screens' clean-up.
export function listenerCount(name: string): number {
  return listeners.get(name)?.size ?? 0;
}

// The text of a failed call: the program rejects with the error text itself;
// anything else is turned into its text unchanged.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function handler(): QuenzilMessageHandler {
  const quenzil = window.webkit?.messageHandlers?.quenzil;
  if (!quenzil) throw "the window has no command bridge";
  return quenzil;
}

// Calls the command `cmd` with `args`; resolves with its result, rejects with
// its error text (a string).
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await handler().postMessage({ cmd, args })) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

// Opens the window's folder dialog (folders only, one at a time); resolves
// with the chosen path, or null when the user cancelled. `title` is the
// dialog's title where the screen gives one.
export async function pickFolder(title?: string): Promise<string | null> {
  const message: Record<string, unknown> = { op: "pick_folder" };
  if (title !== undefined) message.title = title;
  try {
    const path = await handler().postMessage(message);
    return typeof path === "string" ? path : null;
  } catch (reason) {
    throw errorText(reason);
  }
}

export type WindowLabel = "main" | "preferences";

// The label of the window the page runs in, read once at load.
export function windowLabel(): WindowLabel {
  return window.__QUENZIL_LABEL__ === "preferences" ? "preferences" : "main";
}
