// The setup wizard: Connect, Spaces and Folder, one at a time in a 340 × 520
// column. Leaving a step drops its state; the last step hands over to the
// main screen.
import { useState } from "react";
import { ConnectStep } from "./ConnectStep";
import { FolderStep } from "./FolderStep";
import { SpacesStep } from "./SpacesStep";
import { StepDots, type WizardStep } from "./StepDots";

export function Wizard({ onFinished }: { onFinished: () => void }) {
  const [step, setStep] = useState<WizardStep>("connect");
  return (
    <div className="flex h-[520px] w-[340px] flex-col bg-white" data-step={step}>
      <StepDots step={step} />
      {step === "connect" && <ConnectStep onSignedIn={() => setStep("spaces")} />}
      {step === "spaces" && (
        <SpacesStep onBack={() => setStep("connect")} onSaved={() => setStep("folder")} />
      )}
      {step === "folder" && <FolderStep onBack={() => setStep("spaces")} onStarted={onFinished} />}
    </div>
  );
}
