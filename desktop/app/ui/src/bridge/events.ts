// The events the interface listens to, each with its payload's type and
// decoder: a listener gets the payload typed and checked, and a name or a
// payload type that does not match fails to compile.
import type { Decoder } from "./decode";
import {
  activityEvent,
  authStatePayload,
  browserSignInPayload,
  statusSnapshot,
  type ActivityEvent,
  type AuthStatePayload,
  type BrowserSignInPayload,
  type StatusSnapshot,
} from "./records";
import { listenRaw } from "./transport";

export interface EventPayloads {
  "sync:status_changed": StatusSnapshot;
  "sync:activity": ActivityEvent;
  // Its payload is not read; the conflict list is read again.
  "sync:conflict": unknown;
  "auth:state_changed": AuthStatePayload;
  "auth:browser_sign_in": BrowserSignInPayload;
}
export type EventName = keyof EventPayloads;

const anything: Decoder<unknown> = (value) => value;

const DECODERS: { [K in EventName]: Decoder<EventPayloads[K]> } = {
  "sync:status_changed": statusSnapshot,
  "sync:activity": activityEvent,
  "sync:conflict": anything,
  "auth:state_changed": authStatePayload,
  "auth:browser_sign_in": browserSignInPayload,
};

// Listens to `name` until the returned function is called.
export function listen<K extends EventName>(name: K, handler: (payload: EventPayloads[K]) => void): () => void {
  return listenRaw(name, DECODERS[name], handler);
}

