// The header's search: once typing pauses for 300 ms, the sync folder is
// searched by name and the hits drop down under the box. A hit opens the
// sync folder.
import { useEffect, useRef, useState } from "react";
import { openSyncFolder, searchLocalFiles } from "../bridge/commands";
import type { LocalFileHit } from "../bridge/records";
import { formatBytes } from "../format/bytes";
import { useCall } from "../feeds/hooks";
import { ClearButton } from "../ui/ClearButton";
import { Icon } from "../ui/icons";
import { Spinner } from "../ui/Spinner";

export const SEARCH_DEBOUNCE_MS = 300;

export function SearchBox() {
  const [text, setText] = useState("");
  const [results, setResults] = useState<LocalFileHit[]>([]);
  const [loading, setLoading] = useState(false);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const area = useRef<HTMLDivElement>(null);
  const call = useCall();

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (area.current && !area.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => {
      document.removeEventListener("mousedown", onPress);
      clearTimeout(timer.current);
    };
  }, []);

  const change = (value: string) => {
    setText(value);
    clearTimeout(timer.current);
    if (value.trim() === "") {
      setOpen(false);
      setResults([]);
      return;
    }
    // Answers are applied as they arrive: a slow earlier search that ends
    // after a later one replaces the later results.
    timer.current = setTimeout(() => {
      setLoading(true);
      setOpen(true);
      const done = (hits: LocalFileHit[]) => {
        setResults(hits);
        setLoading(false);
      };
      call(searchLocalFiles(value), done, () => done([]));
    }, SEARCH_DEBOUNCE_MS);
  };

  const choose = () => {
    call(openSyncFolder());
    change("");
  };

  return (
    <div ref={area} className="relative min-w-0 flex-1">
      <div data-focus-ring className="flex items-center gap-2 rounded-md bg-gray-100 px-2 py-1.5 focus-within:bg-white focus-within:ring-2 focus-within:ring-blue-300">
        <Icon name="search" className="h-3.5 w-3.5 text-gray-500" />
        <input
          type="text"
          value={text}
          placeholder="Search documents…"
          aria-label="Search documents"
          onChange={(e) => change(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") change("");
          }}
          className="min-w-0 flex-1 bg-transparent text-xs text-gray-700 outline-none placeholder:text-gray-600"
        />
        {text !== "" && <ClearButton label="Clear search" onClear={() => change("")} className="shrink-0" />}
      </div>
      {open && (
        <div
          data-search-dropdown
          className="absolute top-full right-0 left-0 z-50 mt-1 rounded-lg border border-gray-200 bg-white shadow-lg"
        >
          {loading ? (
            <div className="flex justify-center py-6">
              <Spinner size={16} className="border-blue-500" />
            </div>
          ) : results.length === 0 ? (
            <p className="px-3 py-4 text-center text-xs text-gray-500">
              No results for <span className="font-medium text-gray-600">"{text}"</span>
            </p>
          ) : (
            <ul className="max-h-72 overflow-y-auto py-1">
              {results.map((hit) => (
                <li key={hit.relativePath}>
                  <button
                    type="button"
                    onClick={choose}
                    className="flex w-full items-center gap-3 px-3 py-2 text-left hover:bg-gray-50"
                  >
                    {hit.isDir ? (
                      <Icon name="folder-filled" className="h-4 w-4 text-amber-400" />
                    ) : (
                      <Icon name="document" className="h-4 w-4 text-gray-500" />
                    )}
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-sm font-medium text-gray-800">{hit.fileName}</span>
                      <span className="block truncate text-xs text-gray-500">{hit.relativePath}</span>
                    </span>
                    {!hit.isDir && (
                      <span className="shrink-0 text-xs text-gray-500">{formatBytes(hit.sizeBytes)}</span>
                    )}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
