// Whether a scroll container holds more than it shows below its visible
// part: the wizard's steps mark the edge then, so that what lies below
// (another way to sign in, more spaces) is not taken for missing.
import { useEffect, useState, type RefObject } from "react";

export function useMoreBelow(scroller: RefObject<HTMLElement | null>): boolean {
  const [more, setMore] = useState(false);
  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => setMore(element.scrollTop + element.clientHeight < element.scrollHeight - 1);
    measure();
    element.addEventListener("scroll", measure, { passive: true });
    const resized = new ResizeObserver(measure);
    resized.observe(element);
    for (const child of element.children) resized.observe(child);
    const changed = new MutationObserver(() => {
      for (const child of element.children) resized.observe(child);
      measure();
    });
    changed.observe(element, { childList: true, subtree: true });
    return () => {
      element.removeEventListener("scroll", measure);
      resized.disconnect();
      changed.disconnect();
    };
  }, [scroller]);
  return more;
}
