// Pieces the wizard's steps share: the step's scrolling body and its footer
// (the primary button stays in sight however small the window), the step
// heading with its back arrow, the full-width primary button and the field
// frame.
import { useRef, type ReactNode } from "react";
import { Icon } from "../ui/icons";
import { Spinner } from "../ui/Spinner";
import { useMoreBelow } from "../ui/use_more_below";

// The step's content, scrolling when the window is too low for it; a fade
// at the bottom says there is more below. The fade takes no room of its own
// (it hangs above a zero-height anchor), so showing or hiding it never
// changes how far the step scrolls.
export function StepBody({ children }: { children: ReactNode }) {
  const scroller = useRef<HTMLDivElement>(null);
  const more = useMoreBelow(scroller);
  return (
    <div ref={scroller} data-step-body data-more-below={more || undefined} className="thin-scrollbar flex min-h-0 flex-1 flex-col overflow-y-auto px-8 pt-3 pb-2">
      <div className="flex flex-col">{children}</div>
      {more && (
        <div aria-hidden="true" className="pointer-events-none sticky bottom-0 h-0 shrink-0">
          <div className="scroll-fade absolute inset-x-0 bottom-0 h-10" />
        </div>
      )}
    </div>
  );
}

export function StepFooter({ children }: { children: ReactNode }) {
  return <div className="shrink-0 px-8 pt-3 pb-5">{children}</div>;
}

export function StepHeading({ title, subtitle, onBack }: { title: string; subtitle: string; onBack: () => void }) {
  return (
    <div className="flex items-start gap-2">
      <button
        type="button"
        aria-label="Back"
        onClick={onBack}
        className="mt-0.5 rounded text-gray-500 transition-colors hover:text-gray-700"
      >
        <Icon name="chevron-left" className="h-4 w-4" />
      </button>
      <div>
        <h2 className="text-sm font-semibold text-gray-900">{title}</h2>
        <p className="text-xs text-gray-500">{subtitle}</p>
      </div>
    </div>
  );
}

export function PrimaryButton({
  children,
  disabled,
  busy,
  onClick,
  type = "button",
}: {
  children: ReactNode;
  disabled: boolean;
  busy?: boolean;
  onClick?: () => void;
  type?: "button" | "submit";
}) {
  return (
    <button
      type={type}
      data-primary
      disabled={disabled}
      onClick={onClick}
      className="flex w-full items-center justify-center gap-2 rounded-xl bg-blue-600 py-2.5 text-sm font-medium text-white transition-colors hover:bg-blue-700 disabled:opacity-40 disabled:hover:bg-blue-600"
    >
      {busy && <Spinner size={14} className="border-white" />}
      {children}
    </button>
  );
}

export function Field({ label, htmlFor, children }: { label: string; htmlFor: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={htmlFor} className="text-xs font-medium text-gray-600">
        {label}
      </label>
      {children}
    </div>
  );
}

export const INPUT_CLASS =
  "w-full rounded-xl border border-gray-200 px-3 py-2 text-sm text-gray-900 outline-none placeholder:text-gray-500 focus:ring-2 focus:ring-blue-500";
