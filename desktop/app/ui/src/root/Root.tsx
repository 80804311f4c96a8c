// Chooses the screen: the preferences window shows its own screen; the main
// window shows a spinner until the first answer, then the setup wizard or
// the main screen by whether setup is complete. A wizard in progress stays
// until it finishes itself; a main screen gives way to the wizard as soon as
// setup is no longer complete.
import { useState } from "react";
import { isSetupComplete } from "../bridge/commands";
import type { AuthStatePayload } from "../bridge/records";
import type { WindowLabel } from "../bridge/transport";
import { useAlive, useEvent, usePoll } from "../feeds/hooks";
import { MainScreen } from "../main_window/MainScreen";
import { PreferencesScreen } from "../prefs/PreferencesScreen";
import { Spinner } from "../ui/Spinner";
import { Wizard } from "../wizard/Wizard";

export const SETUP_POLL_MS = 10_000;

type RootState = "loading" | "setup" | "main";

export function Root({ label }: { label: WindowLabel }) {
  return label === "preferences" ? <PreferencesScreen /> : <MainWindowRoot />;
}

function MainWindowRoot() {
  const [screen, setScreen] = useState<RootState>("loading");
  const alive = useAlive();
  const apply = (complete: boolean) => {
    if (!alive.current) return;
    setScreen((current) => (complete ? (current === "setup" ? "setup" : "main") : "setup"));
  };
  usePoll(() => {
    isSetupComplete().then(
      (complete) => apply(complete === true),
      () => alive.current && setScreen("setup"),
    );
  }, SETUP_POLL_MS);
  useEvent("auth:state_changed", (payload) =>
    apply((payload as AuthStatePayload | null)?.isSetupComplete === true),
  );

  if (screen === "setup") return <Wizard onFinished={() => setScreen("main")} />;
  if (screen === "main") return <MainScreen />;
  return (
    <div className="flex h-full w-full items-center justify-center bg-white">
      <Spinner size={20} className="border-blue-500" />
    </div>
  );
}
