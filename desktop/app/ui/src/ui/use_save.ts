// A save button's states: "saving" while the call runs, then "saved" for a
// while after a success; a failure shows nothing and leaves the button as
// it was.
import { useEffect, useRef, useState } from "react";
import { useAlive } from "../feeds/hooks";

export function useSave(savedMs: number): {
  saving: boolean;
  saved: boolean;
  run: (save: () => Promise<unknown>) => void;
  clearSaved: () => void;
} {
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const alive = useAlive();
  useEffect(() => () => clearTimeout(timer.current), []);

  const run = (save: () => Promise<unknown>) => {
    setSaving(true);
    save()
      .then(
        () => {
          if (!alive.current) return;
          setSaved(true);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setSaved(false), savedMs);
        },
        () => {},
      )
      .finally(() => alive.current && setSaving(false));
  };
  const clearSaved = () => {
    clearTimeout(timer.current);
    setSaved(false);
  };
  return { saving, saved, run, clearSaved };
}
