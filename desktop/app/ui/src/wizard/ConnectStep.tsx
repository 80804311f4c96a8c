// The Connect step: the server address (probed for its sign-in options once
// typing pauses), the user name and password, and a button per sign-in
// provider the server offers.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { beginExternalLogin, getAuthConfig, login } from "../bridge/commands";
import type { AuthServerConfig } from "../bridge/records";
import { useAlive } from "../feeds/hooks";
import { ErrorLine } from "../ui/ErrorLine";
import { Spinner } from "../ui/Spinner";
import { Field, INPUT_CLASS, PrimaryButton } from "./parts";
import { isValidServerText, sendsCredentialsInClear } from "./server_address";

export const PROBE_DEBOUNCE_MS = 350;

export function ConnectStep({ onSignedIn }: { onSignedIn: () => void }) {
  const [server, setServer] = useState("https://");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [signingIn, setSigningIn] = useState(false);
  const [externalRunning, setExternalRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [config, setConfig] = useState<AuthServerConfig | null>(null);
  const [checking, setChecking] = useState(false);
  const [settled, setSettled] = useState(server);
  const probe = useRef(0);
  const alive = useAlive();

  useEffect(() => {
    const timer = setTimeout(() => setSettled(server), PROBE_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [server]);

  // Only the answer for the latest settled text is applied; an earlier
  // probe's answer or failure is dropped unseen.
  useEffect(() => {
    const token = ++probe.current;
    const trimmed = settled.trim();
    if (!isValidServerText(trimmed)) {
      setConfig(null);
      setChecking(false);
      return;
    }
    setChecking(true);
    const settle = (answer: AuthServerConfig | null) => {
      if (!alive.current || token !== probe.current) return;
      setConfig(answer);
      setChecking(false);
    };
    getAuthConfig(trimmed).then(settle, () => settle(null));
  }, [settled, alive]);

  const valid = isValidServerText(server);
  const localShown = config === null || config.allow_local_auth;
  const providers = config?.desktop_external_auth_enabled ? config.providers : [];
  const providerBlockShown = valid && (checking || providers.length > 0);
  const canSubmit = !signingIn && server !== "" && username !== "" && password !== "";

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canSubmit || !localShown) return;
    setError(null);
    setSigningIn(true);
    login(server.trim(), username.trim(), password).then(
      () => {
        if (!alive.current) return;
        setSigningIn(false);
        onSignedIn();
      },
      (text: string) => {
        if (!alive.current) return;
        setError(text);
        setSigningIn(false);
      },
    );
  };

  const signInWith = (providerId: string) => {
    setError(null);
    setExternalRunning(true);
    beginExternalLogin(server.trim(), providerId).then(
      () => {
        if (!alive.current) return;
        setExternalRunning(false);
        onSignedIn();
      },
      (text: string) => {
        if (!alive.current) return;
        setError(text);
        setExternalRunning(false);
      },
    );
  };

  return (
    <form onSubmit={submit} className="flex flex-1 flex-col px-8 pt-6 pb-8" noValidate>
      <div className="flex flex-col items-center text-center">
        <div className="flex h-12 w-12 items-center justify-center rounded-2xl bg-blue-600 shadow-lg shadow-blue-200">
          <span className="text-xl font-bold text-white">Q</span>
        </div>
        <h1 className="mt-3 text-lg font-semibold text-gray-900">Quenzil</h1>
        <p className="text-sm text-gray-500">Connect your account</p>
      </div>

      <div className="mt-8 flex flex-col gap-3">
        <Field label="Server" htmlFor="server">
          <input
            id="server"
            type="url"
            autoFocus
            value={server}
            placeholder="https://drive.example.com"
            onChange={(e) => setServer(e.target.value)}
            className={INPUT_CLASS}
          />
          {!valid && (
            <p className="text-hint text-gray-500">
              Enter your server address first — Microsoft or Google sign-in options appear below.
            </p>
          )}
          {sendsCredentialsInClear(server) && (
            <p data-warning="clear-text" className="text-hint rounded-lg bg-amber-50 px-2 py-1 text-amber-800">
              ⚠ Not encrypted: this address would send your password and then your sign-in token
              in clear. Use https:// unless the server runs on this computer.
            </p>
          )}
        </Field>

        {localShown && (
          <>
            <Field label="Username" htmlFor="username">
              <input
                id="username"
                type="text"
                value={username}
                placeholder="jane.doe"
                autoComplete="username"
                onChange={(e) => setUsername(e.target.value)}
                className={INPUT_CLASS}
              />
            </Field>
            <Field label="Password" htmlFor="password">
              <input
                id="password"
                type="password"
                value={password}
                placeholder="••••••••"
                autoComplete="current-password"
                onChange={(e) => setPassword(e.target.value)}
                className={INPUT_CLASS}
              />
            </Field>
          </>
        )}

        {providerBlockShown && (
          <div className="flex flex-col gap-2">
            {localShown && (
              <div className="flex items-center gap-3 text-xs text-gray-400">
                <span className="h-px flex-1 bg-gray-200" />
                or
                <span className="h-px flex-1 bg-gray-200" />
              </div>
            )}
            {checking ? (
              <ProviderButton disabled busy onClick={() => {}}>
                Checking server…
              </ProviderButton>
            ) : (
              providers.map((provider) => (
                <ProviderButton
                  key={provider.id}
                  disabled={externalRunning || server === ""}
                  busy={externalRunning}
                  onClick={() => signInWith(provider.id)}
                >
                  {externalRunning ? "Opening sign-in…" : `Sign in with ${provider.label}`}
                </ProviderButton>
              ))
            )}
          </div>
        )}

        {error !== null && <ErrorLine text={error} />}
      </div>

      {localShown && (
        <div className="mt-auto pt-4">
          <PrimaryButton type="submit" disabled={!canSubmit} busy={signingIn}>
            {signingIn ? "Connecting…" : "Connect →"}
          </PrimaryButton>
        </div>
      )}
    </form>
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
      className="flex w-full items-center justify-center gap-2 rounded-xl border border-slate-300 bg-white py-2.5 text-sm text-slate-900 transition-colors hover:bg-slate-50 disabled:opacity-40"
    >
      {busy && <Spinner size={12} className="border-slate-300" top="border-t-slate-500" />}
      {children}
    </button>
  );
}
