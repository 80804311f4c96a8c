// The step indicator: three dots joined by lines; the current dot larger,
// passed ones lighter blue, later ones gray.
import { Fragment } from "react";

export type WizardStep = "connect" | "spaces" | "folder";
const STEPS: WizardStep[] = ["connect", "spaces", "folder"];

export function StepDots({ step }: { step: WizardStep }) {
  const current = STEPS.indexOf(step);
  return (
    <div className="flex items-center justify-center px-8 pt-5 pb-1" aria-hidden="true">
      {STEPS.map((name, i) => (
        <Fragment key={name}>
          {i > 0 && (
            <span
              className={`h-px w-12 transition-colors duration-200 ${i - 1 < current ? "bg-blue-300" : "bg-gray-200"}`}
            />
          )}
          <span
            data-dot={name}
            className={`h-2 w-2 rounded-full transition-all duration-200 ${
              i === current ? "scale-125 bg-blue-600" : i < current ? "bg-blue-400" : "bg-gray-200"
            }`}
          />
        </Fragment>
      ))}
    </div>
  );
}
