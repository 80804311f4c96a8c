// The building blocks of every screen's talk with the program: command calls
// whose answers are dropped once the screen has gone, a call now and on an
// interval, and event listeners, all undone when the screen goes away.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { listen, type EventName, type EventPayloads } from "../bridge/events";
import { errorText } from "../bridge/transport";

// Runs `work` (a call, or a sequence of calls) and hands its value to `ok`
// or its error text to `failed` (by default the failure is dropped), unless
// the component has gone by the time it ends.
export type Call = <T>(work: Promise<T> | (() => Promise<T>), ok?: (value: T) => void, failed?: (text: string) => void) => void;

export function useCall(): Call {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return useCallback<Call>((work, ok, failed) => {
    const running = typeof work === "function" ? work() : work;
    running.then(
      (value) => {
        if (alive.current) ok?.(value);
      },
      (reason: unknown) => {
        if (alive.current) failed?.(errorText(reason));
      },
    );
  }, []);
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
export function useEvent<K extends EventName>(name: K, handler: (payload: EventPayloads[K]) => void): void {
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
  const call = useCall();
  const read = () =>
    call(
      readList(),
      (answer) => {
        setRows(answer);
        setLoading(false);
      },
      () => {
        setRows([]);
        setLoading(false);
      },
    );
  usePoll(read, intervalMs);
  return { rows, setRows, loading, read };
}
