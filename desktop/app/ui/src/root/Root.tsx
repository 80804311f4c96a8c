// Chooses the screen: the preferences window shows its own screen; the main
// window shows a spinner until the first answer, then the setup wizard or
// the main screen by whether setup is complete. A wizard in progress stays
// until it finishes itself; a main screen gives way to the wizard as soon as
// setup is no longer complete, or can no longer be asked.
import { useState } from "react";
import { isSetupComplete } from "../bridge/commands";
import type { WindowLabel } from "../bridge/transport";
import { useCall, useEvent, usePoll } from "../feeds/hooks";
import { MainScreen } from "../main_window/MainScreen";
import { PreferencesScreen } from "../prefs/PreferencesScreen";
import { Spinner } from "../ui/Spinner";
import { Wizard } from "../wizard/Wizard";

export const SETUP_POLL_MS = 10_000;

type RootState = "loading" | "setup" | "main";

// The one rule every answer goes through: complete keeps a wizard in
// progress; not complete (or no answer) brings the wizard.
export function nextRootState(current: RootState, complete: boolean): RootState {
  if (!complete) return "setup";
  return current === "setup" ? "setup" : "main";
}

export function Root({ label }: { label: WindowLabel }) {
  return label === "preferences" ? <PreferencesScreen /> : <MainWindowRoot />;
}

function MainWindowRoot() {
  const [screen, setScreen] = useState<RootState>("loading");
  const call = useCall();
  const apply = (complete: boolean) => setScreen((current) => nextRootState(current, complete));
  usePoll(() => call(isSetupComplete(), apply, () => apply(false)), SETUP_POLL_MS);
  useEvent("auth:state_changed", (payload) => apply(payload.isSetupComplete));

  if (screen === "setup") return <Wizard onFinished={() => setScreen("main")} />;
  if (screen === "main") return <MainScreen />;
  return (
    <div className="flex h-full w-full items-center justify-center bg-white">
      <Spinner size={20} className="border-blue-500" />
    </div>
  );
}
