// Errors: the changes that failed for good, with Retry and Dismiss. A
// successful action removes its row at once; the next read may bring it
// back if the change failed again.
import { useState } from "react";
import { dismissFailedMutation, listFailedMutations, retryFailedMutation } from "../bridge/commands";
import { fileTypeBadge } from "../format/file_type_badge";
import { formatRelativeTime } from "../format/relative_time";
import { useAlive, usePolledList } from "../feeds/hooks";
import { EmptyState, TableHead, ViewHeader, ViewSpinner } from "./parts";

export const ERRORS_POLL_MS = 10_000;

const KINDS: Record<string, { label: string; symbol: string }> = {
  upload: { label: "Upload failed", symbol: "☁" },
  delete: { label: "Delete failed", symbol: "🗑" },
  move: { label: "Move failed", symbol: "↗" },
  create_folder: { label: "Folder creation failed", symbol: "📁" },
};

function kindOf(kind: string): { label: string; symbol: string } {
  return Object.hasOwn(KINDS, kind) ? KINDS[kind] : { label: kind, symbol: "" };
}

export function ErrorsView() {
  const { rows, setRows, loading, read } = usePolledList(listFailedMutations, ERRORS_POLL_MS);
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const alive = useAlive();

  const act = (id: string, action: (id: string) => Promise<null>) => {
    setRunning((current) => new Set(current).add(id));
    action(id)
      .then(
        () => alive.current && setRows((current) => current.filter((row) => row.mutationId !== id)),
        () => {},
      )
      .finally(() => {
        if (!alive.current) return;
        setRunning((current) => {
          const next = new Set(current);
          next.delete(id);
          return next;
        });
      });
  };

  const n = rows.length;
  return (
    <div className="flex min-h-full flex-col">
      <ViewHeader
        title="Errors"
        subtitle={
          n === 0
            ? "No sync errors — everything is working."
            : n === 1
              ? "1 file could not be synced."
              : `${n} files could not be synced.`
        }
        action={
          n > 0 && (
            <button type="button" onClick={read} className="text-xs text-blue-600 hover:underline">
              Refresh
            </button>
          )
        }
      />
      {loading ? (
        <ViewSpinner />
      ) : n === 0 ? (
        <EmptyState symbol="✅" large title="No errors">
          All files have synced successfully.
        </EmptyState>
      ) : (
        <table className="w-full border-collapse">
          <TableHead columns={["", "File", "Error", "Attempts", "When", "Actions"]} />
          <tbody>
            {rows.map((row) => {
              const kind = kindOf(row.kind);
              const badge = fileTypeBadge(row.fileName);
              const busy = running.has(row.mutationId);
              return (
                <tr key={row.mutationId} data-mutation={row.mutationId} className="border-b border-gray-100 bg-red-50/30 text-xs hover:bg-gray-50">
                  <td className="w-8 px-4 py-2" title={kind.label}>
                    <span className={`block ${badge.color}`}>{badge.symbol}</span>
                    <span className="block text-xs text-gray-400">{kind.symbol}</span>
                  </td>
                  <td className="px-2 py-2">
                    <span className="block max-w-[160px] truncate font-medium text-gray-800" title={row.fileName}>
                      {row.fileName}
                    </span>
                    <span className="block text-gray-400">{kind.label}</span>
                  </td>
                  <td className="px-2 py-2">
                    <span className="line-clamp-2 block max-w-[200px] text-red-600" title={row.errorMessage}>
                      {row.errorMessage}
                    </span>
                  </td>
                  <td className="px-2 py-2 text-gray-500">{row.attemptCount}</td>
                  <td className="px-2 py-2 whitespace-nowrap text-gray-400">{formatRelativeTime(row.failedAt)}</td>
                  <td className="px-4 py-2 text-right whitespace-nowrap">
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => act(row.mutationId, retryFailedMutation)}
                      className="mr-2 rounded-md bg-blue-50 px-2 py-1 font-medium text-blue-700 transition-colors hover:bg-blue-100 disabled:opacity-50"
                    >
                      {busy ? "…" : "Retry"}
                    </button>
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => act(row.mutationId, dismissFailedMutation)}
                      className="rounded-md bg-gray-100 px-2 py-1 text-gray-600 transition-colors hover:bg-gray-200 disabled:opacity-50"
                    >
                      Dismiss
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}
