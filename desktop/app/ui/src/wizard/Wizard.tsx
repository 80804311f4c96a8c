// The setup wizard: Connect, Spaces and Folder, one at a time in a column
// 340 px wide in the middle of the window, at most 580 px high (the
// Connect step with both ways to sign in and two providers fits whole in
// the window's default size); in a lower window the column takes its
// height and its step scrolls, with the step's button always in sight. Leaving a step drops its state; the last
// step hands over to the main screen.
import { useState } from "react";
import { ConnectStep } from "./ConnectStep";
import { FolderStep } from "./FolderStep";
import { SpacesStep } from "./SpacesStep";
import { StepDots, type WizardStep } from "./StepDots";

export function Wizard({ onFinished }: { onFinished: () => void }) {
  const [step, setStep] = useState<WizardStep>("connect");
  return (
    <div className="flex h-full w-full items-center justify-center bg-gray-50">
      <main
        className="flex h-full max-h-[580px] w-[340px] flex-col overflow-hidden rounded-2xl border border-gray-200 bg-white shadow-sm"
        data-step={step}
        aria-label="Set up Quenzil"
      >
        <StepDots step={step} />
        {step === "connect" && <ConnectStep onSignedIn={() => setStep("spaces")} />}
        {step === "spaces" && <SpacesStep onBack={() => setStep("connect")} onSaved={() => setStep("folder")} />}
        {step === "folder" && <FolderStep onBack={() => setStep("spaces")} onStarted={onFinished} />}
      </main>
    </div>
  );
}
