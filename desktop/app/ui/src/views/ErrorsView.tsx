// Errors: the changes that failed for good, with Retry and Dismiss. A
// successful action removes its row at once; the next read may bring it
// back if the change failed again. A failed action leaves the row and shows
// the program's error text under it: silence would pass for success. In a
// narrow view the attempts and the time move under the file name.
import { Fragment, useState } from "react";
import { dismissFailedMutation, listFailedMutations, retryFailedMutation } from "../bridge/commands";
import type { FailedMutationKind } from "../bridge/records";
import { fileTypeBadge, type Badge } from "../format/file_type_badge";
import { countOf } from "../format/plural";
import { formatRelativeTime } from "../format/relative_time";
import { useCall, usePolledList } from "../feeds/hooks";
import { ErrorLine } from "../ui/ErrorLine";
import { Icon, type IconName } from "../ui/icons";
import { EmptyState, TableHead, ViewHeader, ViewSpinner } from "./parts";

export const ERRORS_POLL_MS = 10_000;
const WIDE_ONLY = "hidden @3xl:table-cell";

const KINDS: Record<FailedMutationKind, { label: string; icon: IconName }> = {
  upload: { label: "Upload failed", icon: "cloud" },
  delete: { label: "Delete failed", icon: "trash" },
  move: { label: "Move failed", icon: "arrow-up-right" },
  create_folder: { label: "Folder creation failed", icon: "folder" },
  other: { label: "Change failed", icon: "warning" },
};

// A folder that could not be made is drawn as a folder, whatever its name.
const FOLDER_BADGE: Badge = { icon: "folder-filled", color: "text-amber-500" };

export function ErrorsView() {
  const { rows, setRows, loading, read } = usePolledList(listFailedMutations, ERRORS_POLL_MS);
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const [failures, setFailures] = useState<ReadonlyMap<string, string>>(new Map());
  const call = useCall();

  const act = (id: string, action: (id: string) => Promise<null>) => {
    setRunning((current) => new Set(current).add(id));
    setFailures((current) => {
      const next = new Map(current);
      next.delete(id);
      return next;
    });
    const done = () =>
      setRunning((current) => {
        const next = new Set(current);
        next.delete(id);
        return next;
      });
    call(
      action(id),
      () => {
        setRows((current) => current.filter((row) => row.mutationId !== id));
        done();
      },
      (text) => {
        setFailures((current) => new Map(current).set(id, text));
        done();
      },
    );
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
            <button type="button" onClick={read} className="rounded text-xs text-blue-600 hover:underline">
              Refresh
            </button>
          )
        }
      />
      {loading ? (
        <ViewSpinner />
      ) : n === 0 ? (
        <EmptyState icon="check-circle" large title="No errors">
          All files have synced successfully.
        </EmptyState>
      ) : (
        <table className="w-full border-collapse">
          <TableHead
            columns={[
              "",
              "File",
              "Error",
              { label: "Attempts", className: WIDE_ONLY },
              { label: "When", className: WIDE_ONLY },
              "Actions",
            ]}
          />
          <tbody>
            {rows.map((row) => {
              const kind = KINDS[row.kind];
              const badge = row.kind === "create_folder" ? FOLDER_BADGE : fileTypeBadge(row.fileName);
              const busy = running.has(row.mutationId);
              const failure = failures.get(row.mutationId);
              const when = formatRelativeTime(row.failedAt);
              return (
                <Fragment key={row.mutationId}>
                  <tr data-mutation={row.mutationId} className="row-failed border-b border-gray-100 bg-red-50/30 text-xs hover:bg-gray-50">
                    <td className="w-8 px-4 py-2" title={kind.label}>
                      <Icon name={badge.icon} className={`block h-4 w-4 ${badge.color}`} />
                      <Icon name={kind.icon} className="mt-0.5 block h-3 w-3 text-gray-500" />
                    </td>
                    <td className="px-2 py-2">
                      <span data-file-name className="block max-w-[160px] truncate font-medium text-gray-800" title={row.fileName}>
                        {row.fileName}
                      </span>
                      <span className="block text-gray-600">{kind.label}</span>
                      <span data-narrow-details className="block text-gray-600 @3xl:hidden">
                        {countOf(row.attemptCount, "attempt", "attempts")} · {when}
                      </span>
                    </td>
                    <td className="w-full px-2 py-2">
                      <span
                        data-error-text
                        className="line-clamp-2 max-w-[200px] min-w-[120px] break-words text-red-700"
                        title={row.errorMessage}
                      >
                        {row.errorMessage}
                      </span>
                    </td>
                    <td className={`px-2 py-2 text-gray-600 ${WIDE_ONLY}`}>{row.attemptCount}</td>
                    <td className={`px-2 py-2 whitespace-nowrap text-gray-600 ${WIDE_ONLY}`}>{when}</td>
                    <td className="px-4 py-2 text-right">
                      <div className="flex flex-col items-end gap-1 @3xl:flex-row @3xl:justify-end @3xl:gap-2">
                        <button
                          type="button"
                          disabled={busy}
                          onClick={() => act(row.mutationId, retryFailedMutation)}
                          className="rounded-md bg-blue-50 px-2 py-1 font-medium text-blue-700 transition-colors hover:bg-blue-100 disabled:opacity-50"
                        >
                          {busy ? "…" : "Retry"}
                        </button>
                        <button
                          type="button"
                          disabled={busy}
                          onClick={() => act(row.mutationId, dismissFailedMutation)}
                          className="rounded-md bg-gray-100 px-2 py-1 text-gray-700 transition-colors hover:bg-gray-200 disabled:opacity-50"
                        >
                          Dismiss
                        </button>
                      </div>
                    </td>
                  </tr>
                  {failure !== undefined && (
                    <tr data-action-failure={row.mutationId} className="border-b border-gray-100">
                      <td colSpan={6} className="px-4 py-2">
                        <ErrorLine text={failure} />
                      </td>
                    </tr>
                  )}
                </Fragment>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}
