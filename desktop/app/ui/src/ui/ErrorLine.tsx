// A command's error text, shown exactly as the program gave it, and
// brought into sight when it appears.
import { useRef } from "react";
import { useShownInView } from "./use_shown_in_view";

export function ErrorLine({ text }: { text: string }) {
  const line = useRef<HTMLParagraphElement>(null);
  useShownInView(line, text);
  return (
    <p ref={line} role="alert" className="error-line scroll-mb-10 rounded-lg bg-red-50 px-3 py-2 text-xs break-words text-red-700">
      {text}
    </p>
  );
}
