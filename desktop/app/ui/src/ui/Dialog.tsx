// A modal dialog over the whole window: a dimmed layer and a centred card.
// While it is open the keyboard stays inside it (Tab and Shift+Tab wrap
// around), Escape closes it, the first control named by `initialFocus`
// gets the focus, and the focus goes back where it was when it closes.
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

const FOCUSABLE = "button:not(:disabled), input:not(:disabled), [href], [tabindex]:not([tabindex='-1'])";

export function Dialog({
  titleId,
  initialFocus,
  onClose,
  children,
}: {
  titleId: string; // the id of the dialog's title
  initialFocus: string; // a selector inside the dialog
  onClose: () => void;
  children: ReactNode;
}) {
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    card.current?.querySelector<HTMLElement>(initialFocus)?.focus();
    return () => before?.focus();
  }, [initialFocus]);

  const keys = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      onClose();
      return;
    }
    if (event.key !== "Tab" || !card.current) return;
    const controls = [...card.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (controls.length === 0) return;
    const first = controls[0];
    const last = controls[controls.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30 p-4" onKeyDown={keys}>
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="w-full max-w-sm overflow-hidden rounded-xl bg-white shadow-xl"
      >
        {children}
      </div>
    </div>
  );
}
