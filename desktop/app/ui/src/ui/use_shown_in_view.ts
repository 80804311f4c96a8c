// Brings an element that has just appeared (an error line, the address to
// open by hand) into sight when it appeared below the fold of its scroll
// container. Such an element carries `scroll-mb-10`: room below it for the
// fade that marks more below (the wizard's StepBody), which would otherwise
// be drawn over its last line.
import { useEffect, type RefObject } from "react";

export function useShownInView(element: RefObject<HTMLElement | null>, key?: unknown): void {
  useEffect(() => {
    element.current?.scrollIntoView?.({ block: "nearest" });
  }, [element, key]);
}
