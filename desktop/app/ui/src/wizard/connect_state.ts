// The Connect step's state and the one reducer that changes it: the fields,
// the server probe (only the answer of the latest probe is applied), the
// sign-ins that run (by password and in the browser, which do not block
// each other; each attempt is numbered so that the failure of one the user
// left is not shown), and the error line.
import type { AuthServerConfig, ProviderMetadata } from "../bridge/records";
import { isValidServerText } from "./server_address";

export type SignInKind = "password" | "browser";

// A browser sign-in: `address` and `browserOpened` arrive once the program
// has tried to open the provider's page.
export interface BrowserSignIn {
  attempt: number;
  address: string | null;
  browserOpened: boolean;
}

export interface ConnectState {
  server: string;
  username: string;
  password: string;
  settled: string; // the server text once typing has paused
  probe: { id: number; checking: boolean; config: AuthServerConfig | null };
  passwordAttempt: number | null; // the password sign-in that runs
  browser: BrowserSignIn | null; // the browser sign-in that runs
  attempts: number; // sign-ins started so far
  error: string | null;
}

export type ConnectAction =
  | { type: "edit"; field: "server" | "username" | "password"; value: string }
  | { type: "settle" }
  // A probe for the newly settled text (`id` one above the last), or none
  // when the text is not an address.
  | { type: "probe-skipped"; id: number }
  | { type: "probe-started"; id: number }
  | { type: "probe-answered"; id: number; config: AuthServerConfig | null }
  | { type: "sign-in-started"; kind: SignInKind }
  | { type: "browser-address"; address: string; browserOpened: boolean }
  | { type: "sign-in-failed"; kind: SignInKind; attempt: number; text: string }
  | { type: "browser-cancelled" }
  | { type: "cancel-failed"; text: string };

export const INITIAL_SERVER = "https://";

export const initialConnectState: ConnectState = {
  server: INITIAL_SERVER,
  username: "",
  password: "",
  settled: INITIAL_SERVER,
  probe: { id: 0, checking: false, config: null },
  passwordAttempt: null,
  browser: null,
  attempts: 0,
  error: null,
};

export function connectReducer(state: ConnectState, action: ConnectAction): ConnectState {
  switch (action.type) {
    case "edit":
      return { ...state, [action.field]: action.value };
    case "settle":
      return { ...state, settled: state.server };
    case "probe-skipped":
      return { ...state, probe: { id: action.id, checking: false, config: null } };
    case "probe-started":
      return { ...state, probe: { ...state.probe, id: action.id, checking: true } };
    case "probe-answered":
      if (action.id !== state.probe.id) return state;
      return { ...state, probe: { id: state.probe.id, checking: false, config: action.config } };
    case "sign-in-started": {
      const attempt = state.attempts + 1;
      const started = { ...state, attempts: attempt, error: null };
      return action.kind === "password"
        ? { ...started, passwordAttempt: attempt }
        : { ...started, browser: { attempt, address: null, browserOpened: true } };
    }
    case "browser-address":
      if (state.browser === null) return state;
      return { ...state, browser: { ...state.browser, address: action.address, browserOpened: action.browserOpened } };
    case "sign-in-failed": {
      const running = action.kind === "password" ? state.passwordAttempt : (state.browser?.attempt ?? null);
      if (running !== action.attempt) return state;
      const ended = action.kind === "password" ? { passwordAttempt: null } : { browser: null };
      return { ...state, ...ended, error: action.text };
    }
    case "browser-cancelled":
      return { ...state, browser: null, error: null };
    case "cancel-failed":
      return { ...state, error: action.text };
  }
}

// What the step shows, read from the state.
export interface ConnectView {
  valid: boolean; // the server text passes the address rule
  localShown: boolean; // user name, password and "Connect →"
  providers: ProviderMetadata[];
  providerBlockShown: boolean;
  canSubmit: boolean;
}

export function connectView(state: ConnectState): ConnectView {
  const config = state.probe.config;
  const valid = isValidServerText(state.server);
  const providers = config?.desktop_external_auth_enabled ? config.providers : [];
  return {
    valid,
    // No configuration (none yet, or the probe failed) counts as local
    // sign-in allowed.
    localShown: config === null || config.allow_local_auth,
    providers,
    providerBlockShown: valid && (state.probe.checking || providers.length > 0),
    canSubmit: state.passwordAttempt === null && state.server !== "" && state.username !== "" && state.password !== "",
  };
}
