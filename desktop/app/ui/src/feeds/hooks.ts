// The building blocks of every feed and poll: a call now and on an interval,
// an event listener, and a flag that says whether the screen is still shown,
// all undone when the screen goes away.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { listen } from "../bridge/transport";

// False once the component has gone; answers that arrive later are dropped.
export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

// Calls `poll` every `intervalMs` while the component is shown (and at once
// unless `immediate` is false). The latest `poll` is always the one called.
export function usePoll(poll: () => void, intervalMs: number, immediate = true): void {
  const latest = useRef(poll);
  latest.current = poll;
  useEffect(() => {
    if (immediate) latest.current();
    const timer = setInterval(() => latest.current(), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs, immediate]);
}

// Calls `read` once, when the component is shown.
export function useOnShow(read: () => void): void {
  const latest = useRef(read);
  latest.current = read;
  useEffect(() => {
    latest.current();
  }, []);
}

// Listens to the event `name` while the component is shown.
export function useEvent(name: string, handler: (payload: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => listen(name, (payload) => latest.current(payload)), [name]);
}

// A list a view reads when shown and every `intervalMs`: each answer
// replaces the rows, a failure empties them; `loading` holds until the first
// answer. `read` reads again at once.
export function usePolledList<T>(
  readList: () => Promise<T[]>,
  intervalMs: number,
): { rows: T[]; setRows: Dispatch<SetStateAction<T[]>>; loading: boolean; read: () => void } {
  const [rows, setRows] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const alive = useAlive();
  const read = () => {
    readList().then(
      (answer) => {
        if (!alive.current) return;
        setRows(answer);
        setLoading(false);
      },
      () => {
        if (!alive.current) return;
        setRows([]);
        setLoading(false);
      },
    );
  };
  usePoll(read, intervalMs);
  return { rows, setRows, loading, read };
}
