// The Connect step: the server address (probed for its sign-in options once
// typing pauses), the user name and password, and a button per sign-in
// provider the server offers. A browser sign-in can be cancelled, and when
// no browser could be opened the step shows the address to open by hand.
import { useEffect, useReducer, useRef, type FormEvent } from "react";
import { beginExternalLogin, cancelExternalLogin, getAuthConfig, login } from "../bridge/commands";
import { useCall, useEvent } from "../feeds/hooks";
import { ErrorLine } from "../ui/ErrorLine";
import { Icon } from "../ui/icons";
import { Spinner } from "../ui/Spinner";
import { useShownInView } from "../ui/use_shown_in_view";
import { connectReducer, connectView, initialConnectState, type BrowserSignIn } from "./connect_state";
import { Field, INPUT_CLASS, PrimaryButton, StepBody, StepFooter } from "./parts";
import { isValidServerText, sendsCredentialsInClear } from "./server_address";

export const PROBE_DEBOUNCE_MS = 350;

const CREDENTIALS = [
  { field: "username", label: "Username", type: "text", placeholder: "jane.doe" },
  { field: "password", label: "Password", type: "password", placeholder: "••••••••" },
] as const;

export function ConnectStep({ onSignedIn }: { onSignedIn: () => void }) {
  const [state, dispatch] = useReducer(connectReducer, initialConnectState);
  const call = useCall();
  const view = connectView(state);

  useEffect(() => {
    const timer = setTimeout(() => dispatch({ type: "settle" }), PROBE_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [state.server]);

  // Each settled text is probed once; only the latest probe's answer is
  // applied (the reducer drops the others). Runs for a newly settled text
  // only, so the probe number it reads is that of the render that settled.
  const nextProbe = state.probe.id + 1;
  useEffect(() => {
    const trimmed = state.settled.trim();
    const id = nextProbe;
    if (!isValidServerText(trimmed)) {
      dispatch({ type: "probe-skipped", id });
      return;
    }
    dispatch({ type: "probe-started", id });
    call(
      getAuthConfig(trimmed),
      (config) => dispatch({ type: "probe-answered", id, config }),
      () => dispatch({ type: "probe-answered", id, config: null }),
    );
  }, [state.settled]);

  useEvent("auth:browser_sign_in", (payload) => dispatch({ type: "browser-address", ...payload }));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!view.canSubmit || !view.localShown) return;
    const attempt = state.attempts + 1;
    dispatch({ type: "sign-in-started", kind: "password" });
    call(login(state.server.trim(), state.username.trim(), state.password), onSignedIn, (text) =>
      dispatch({ type: "sign-in-failed", kind: "password", attempt, text }),
    );
  };

  const signInWith = (providerId: string) => {
    const attempt = state.attempts + 1;
    dispatch({ type: "sign-in-started", kind: "browser" });
    call(beginExternalLogin(state.server.trim(), providerId), onSignedIn, (text) =>
      dispatch({ type: "sign-in-failed", kind: "browser", attempt, text }),
    );
  };

  const cancelBrowser = () => {
    dispatch({ type: "browser-cancelled" });
    call(cancelExternalLogin(), undefined, (text) => dispatch({ type: "cancel-failed", text }));
  };

  const browserRunning = state.browser !== null;
  return (
    <form onSubmit={submit} className="flex min-h-0 flex-1 flex-col" noValidate>
      <StepBody>
        <div className="flex flex-col items-center text-center">
          <div className="flex h-11 w-11 items-center justify-center rounded-2xl bg-blue-600 shadow-lg shadow-blue-200">
            <span className="text-xl font-bold text-white">Q</span>
          </div>
          <h1 className="mt-2 text-lg font-semibold text-gray-900">Quenzil</h1>
          <p className="text-sm text-gray-500">Connect your account</p>
        </div>

        <div className="mt-5 flex flex-col gap-2.5">
          <Field label="Server" htmlFor="server">
            <input
              id="server"
              type="url"
              autoFocus
              value={state.server}
              placeholder="https://drive.example.com"
              onChange={(e) => dispatch({ type: "edit", field: "server", value: e.target.value })}
              className={INPUT_CLASS}
            />
            {!view.valid && (
              <p className="text-hint text-gray-500">
                Enter your server address first — Microsoft or Google sign-in options appear below.
              </p>
            )}
            {sendsCredentialsInClear(state.server) && (
              <p data-warning="clear-text" className="text-hint flex gap-1 rounded-lg bg-amber-50 px-2 py-1 text-amber-800">
                <Icon name="warning" className="mt-0.5 h-3 w-3" />
                <span>
                  Not encrypted: this address would send your password and then your sign-in token in clear. Use
                  https:// unless the server runs on this computer.
                </span>
              </p>
            )}
          </Field>

          {view.localShown && (
            <>
              {CREDENTIALS.map(({ field, label, type, placeholder }) => (
                <Field key={field} label={label} htmlFor={field}>
                  <input
                    id={field}
                    type={type}
                    value={state[field]}
                    placeholder={placeholder}
                    autoComplete={field === "username" ? "username" : "current-password"}
                    onChange={(e) => dispatch({ type: "edit", field, value: e.target.value })}
                    className={INPUT_CLASS}
                  />
                </Field>
              ))}
            </>
          )}

          {view.providerBlockShown && (
            <div className="flex flex-col gap-2">
              {view.localShown && (
                <div className="flex items-center gap-3 text-xs text-gray-500">
                  <span className="h-px flex-1 bg-gray-200" />
                  or
                  <span className="h-px flex-1 bg-gray-200" />
                </div>
              )}
              {state.probe.checking ? (
                <ProviderButton disabled busy onClick={() => {}}>
                  Checking server…
                </ProviderButton>
              ) : (
                view.providers.map((provider) => (
                  <ProviderButton
                    key={provider.id}
                    disabled={browserRunning || state.server === ""}
                    busy={browserRunning}
                    onClick={() => signInWith(provider.id)}
                  >
                    {browserRunning ? "Opening sign-in…" : `Sign in with ${provider.label}`}
                  </ProviderButton>
                ))
              )}
              {state.browser !== null && <BrowserWait browser={state.browser} onCancel={cancelBrowser} />}
            </div>
          )}

          {state.error !== null && <ErrorLine text={state.error} />}
        </div>
      </StepBody>

      {view.localShown && (
        <StepFooter>
          <PrimaryButton type="submit" disabled={!view.canSubmit} busy={state.passwordAttempt !== null}>
            {state.passwordAttempt !== null ? "Connecting…" : "Connect →"}
          </PrimaryButton>
        </StepFooter>
      )}
    </form>
  );
}

// While a browser sign-in runs: where to finish it (the address itself
// when no browser could be opened) and the way out.
function BrowserWait({ browser, onCancel }: { browser: BrowserSignIn; onCancel: () => void }) {
  const byHand = browser.address !== null && !browser.browserOpened;
  const panel = useRef<HTMLDivElement>(null);
  useShownInView(panel, byHand);
  return (
    <div ref={panel} data-browser-sign-in className="scroll-mb-10 flex flex-col gap-2 rounded-xl bg-gray-50 px-3 py-2 text-xs text-gray-700">
      {byHand ? (
        <>
          <p role="alert">No browser could be opened. Open this address in a browser to sign in:</p>
          <input
            type="text"
            readOnly
            aria-label="Sign-in address"
            value={browser.address ?? ""}
            onFocus={(e) => e.target.select()}
            className="w-full rounded-lg border border-gray-200 bg-white px-2 py-1 text-xs text-gray-900 outline-none focus:ring-2 focus:ring-blue-500"
          />
        </>
      ) : (
        <p>Finish signing in in your browser.</p>
      )}
      <button
        type="button"
        onClick={onCancel}
        className="self-end rounded-lg border border-gray-200 bg-white px-3 py-1 text-xs font-medium text-gray-700 transition-colors hover:bg-gray-100"
      >
        Cancel
      </button>
    </div>
  );
}

function ProviderButton({
  children,
  disabled,
  busy,
  onClick,
}: {
  children: string;
  disabled: boolean;
  busy: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className="provider-button flex w-full items-center justify-center gap-2 rounded-xl border border-slate-300 bg-white py-2.5 text-sm text-slate-900 transition-colors hover:bg-slate-50 disabled:opacity-40"
    >
      {busy && <Spinner size={12} className="border-slate-300" top="border-t-slate-500" />}
      {children}
    </button>
  );
}
