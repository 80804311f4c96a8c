// The page's only way to the program: the window's script-message handler
// "quenzil" (commands and the folder dialog), the emit function the program
// calls for every event, and the window's label. The program and the browser
// test host both provide exactly these names; nothing else is used. Every
// answer and payload is checked against its decoder here, once.
import { decode, type Decoder } from "./decode";

type RawHandler = (payload: unknown) => void;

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

const listeners = new Map<string, Set<RawHandler>>();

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

// Registers `handler` for the event `name`, with the payload decoded by
// `decoder`; a payload of another shape is dropped with a warning. The
// returned function removes the listener.
export function listenRaw<T>(name: string, decoder: Decoder<T>, handler: (payload: T) => void): () => void {
  const raw: RawHandler = (payload) => {
    const decoded = decode(decoder, payload);
    if (decoded.ok) handler(decoded.value);
    else console.warn(`dropped the event ${name}: ${decoded.error}`);
  };
  let handlers = listeners.get(name);
  if (!handlers) {
    handlers = new Set();
    listeners.set(name, handlers);
  }
  handlers.add(raw);
  return () => {
    const current = listeners.get(name);
    current?.delete(raw);
    if (current && current.size === 0) listeners.delete(name);
  };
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

// Calls the command `cmd` with `args`; resolves with its result as
// `decoder` reads it, rejects with its error text (a string), or with the
// decoder's text when the result has another shape.
export async function invoke<T>(cmd: string, args: Record<string, unknown>, decoder: Decoder<T>): Promise<T> {
  let answer: unknown;
  try {
    answer = await handler().postMessage({ cmd, args });
  } catch (reason) {
    throw errorText(reason);
  }
  const decoded = decode(decoder, answer);
  if (!decoded.ok) throw `${cmd}: ${decoded.error}`;
  return decoded.value;
}

// Opens the window's folder dialog (folders only, one at a time); resolves
// with the chosen path, or null when the user cancelled. `title` is the
// dialog's title where the screen gives one.
export async function pickFolder(title?: string): Promise<string | null> {
  const message: { op: "pick_folder"; title?: string } = { op: "pick_folder" };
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
