// A save button's states: "saving" while the call runs, then "saved" for a
// while after a success; a failure leaves the button as it was and keeps
// the program's error text to show (silence would pass for success).
import { useEffect, useRef, useState } from "react";
import { useCall } from "../feeds/hooks";

export function useSave(savedMs: number): {
  saving: boolean;
  saved: boolean;
  failure: string | null;
  run: (save: Promise<unknown>) => void;
  clearSaved: () => void;
} {
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const call = useCall();
  useEffect(() => () => clearTimeout(timer.current), []);

  const run = (save: Promise<unknown>) => {
    setSaving(true);
    setFailure(null);
    call(
      save,
      () => {
        setSaving(false);
        setSaved(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setSaved(false), savedMs);
      },
      (text) => {
        setSaving(false);
        setFailure(text);
      },
    );
  };
  const clearSaved = () => {
    clearTimeout(timer.current);
    setSaved(false);
  };
  return { saving, saved, failure, run, clearSaved };
}
