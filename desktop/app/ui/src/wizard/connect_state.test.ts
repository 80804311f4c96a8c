import { describe, expect, it } from "vitest";
import type { AuthServerConfig } from "../bridge/records";
import { connectReducer, connectView, initialConnectState, type ConnectAction, type ConnectState } from "./connect_state";

const run = (actions: ConnectAction[], from: ConnectState = initialConnectState) => actions.reduce(connectReducer, from);
const config = (local: boolean, external: boolean, providers = ["ms"]): AuthServerConfig => ({
  allow_local_auth: local,
  desktop_external_auth_enabled: external,
  providers: providers.map((id) => ({ id, label: id.toUpperCase() })),
});
const typed = (server: string): ConnectAction[] => [{ type: "edit", field: "server", value: server }, { type: "settle" }];

describe("the Connect step's state", () => {
  it("applies only the answer of the latest probe", () => {
    const state = run([
      ...typed("https://a.example"),
      { type: "probe-started", id: 1 },
      ...typed("https://b.example"),
      { type: "probe-started", id: 2 },
      { type: "probe-answered", id: 1, config: config(false, true, ["stale"]) },
    ]);
    expect(state.probe).toEqual({ id: 2, checking: true, config: null });
    const answered = connectReducer(state, { type: "probe-answered", id: 2, config: config(true, true) });
    expect(answered.probe).toEqual({ id: 2, checking: false, config: config(true, true) });
    expect(connectView(answered).providers.map((p) => p.id)).toEqual(["ms"]);
  });

  it("shows what the server allows", () => {
    const shown = (c: AuthServerConfig | null, server = "https://a.example") => {
      const state = run([...typed(server), { type: "probe-started", id: 1 }, { type: "probe-answered", id: 1, config: c }]);
      const view = connectView(state);
      return [view.localShown, view.providerBlockShown];
    };
    expect(shown(config(true, true))).toEqual([true, true]);
    expect(shown(config(false, true))).toEqual([false, true]);
    expect(shown(config(true, false))).toEqual([true, false]);
    expect(shown(config(true, true, []))).toEqual([true, false]);
    expect(shown(null)).toEqual([true, false]);
  });

  it("lets the two kinds of sign-in run side by side and shows only the current attempt's failure", () => {
    let state = run([{ type: "sign-in-started", kind: "browser" }, { type: "sign-in-started", kind: "password" }]);
    expect(state.browser?.attempt).toBe(1);
    expect(state.passwordAttempt).toBe(2);
    state = connectReducer(state, { type: "sign-in-failed", kind: "password", attempt: 2, text: "wrong password" });
    expect(state.error).toBe("wrong password");
    expect(state.browser).not.toBeNull();

    // Cancelled: the cancelled attempt's failure is not shown.
    state = run([{ type: "browser-cancelled" }, { type: "sign-in-failed", kind: "browser", attempt: 1, text: "Browser sign-in was cancelled" }], state);
    expect(state.browser).toBeNull();
    expect(state.error).toBeNull();
  });

  it("keeps the address a browser sign-in must be opened at by hand", () => {
    const started = run([{ type: "sign-in-started", kind: "browser" }]);
    expect(started.browser).toEqual({ attempt: 1, address: null, browserOpened: true });
    const told = connectReducer(started, { type: "browser-address", address: "https://a.example/sso", browserOpened: false });
    expect(told.browser).toEqual({ attempt: 1, address: "https://a.example/sso", browserOpened: false });
    // An address with no browser sign-in running (another window's) is not kept.
    expect(connectReducer(initialConnectState, { type: "browser-address", address: "x", browserOpened: false })).toBe(
      initialConnectState,
    );
  });

  it("lets the form be sent with every field typed, blanks counting as typed", () => {
    const filled = run([
      { type: "edit", field: "server", value: "https://a.example" },
      { type: "edit", field: "username", value: "  " },
    ]);
    expect(connectView(filled).canSubmit).toBe(false);
    const ready = connectReducer(filled, { type: "edit", field: "password", value: "x" });
    expect(connectView(ready).canSubmit).toBe(true);
    expect(connectView(connectReducer(ready, { type: "sign-in-started", kind: "password" })).canSubmit).toBe(false);
  });
});
