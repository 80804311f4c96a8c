// Brings an element that has just appeared (an error line, the address to
// open by hand) into sight when it appeared below the fold of its scroll
// container.
import { useEffect, type RefObject } from "react";

export function useShownInView(element: RefObject<HTMLElement | null>, key?: unknown): void {
  useEffect(() => {
    element.current?.scrollIntoView?.({ block: "nearest" });
  }, [element, key]);
}
