// Activity: the main screen's activity list as a table, filtered by kind and
// by text. In a narrow view the space moves under the file name.
import { useState } from "react";
import type { ActivityEvent } from "../bridge/records";
import { activityActionIcon, activityActionText, isErrorKind } from "../format/activity_text";
import { fileTypeBadge } from "../format/file_type_badge";
import { formatRelativeTime } from "../format/relative_time";
import { ClearButton } from "../ui/ClearButton";
import { Icon } from "../ui/icons";
import { FILTERS, filterCount, visibleEntries, type FilterId } from "./activity_filters";
import { EmptyState, TableHead } from "./parts";

const WIDE_ONLY = "hidden @xl:table-cell";

export function ActivityView({ activity }: { activity: ActivityEvent[] }) {
  const [filter, setFilter] = useState<FilterId>("all");
  const [text, setText] = useState("");
  const shown = visibleEntries(activity, filter, text);
  const textActive = text.trim() !== "";

  return (
    <div className="flex min-h-full flex-col">
      <div className="sticky top-0 z-10 flex flex-wrap items-center gap-1 border-b border-gray-200 bg-white px-4 pt-4 pb-2">
        {FILTERS.map(({ id, label }) => {
          const active = id === filter;
          const count = id === "all" ? 0 : filterCount(activity, id);
          return (
            <button
              key={id}
              type="button"
              data-filter={id}
              aria-pressed={active}
              onClick={() => setFilter(id)}
              className={`flex items-center gap-1.5 rounded-lg px-3 py-1.5 text-xs font-medium transition-colors ${
                active ? "bg-blue-50 text-blue-700" : "text-gray-600 hover:bg-gray-100 hover:text-gray-700"
              }`}
            >
              {label}
              {count > 0 && (
                <span
                  data-count
                  className={`rounded-full px-1.5 ${active ? "bg-blue-100 text-blue-700" : "bg-gray-100 text-gray-600"}`}
                >
                  {count}
                </span>
              )}
            </button>
          );
        })}
        <div className="relative ml-auto w-36">
          <Icon name="search" className="pointer-events-none absolute top-1/2 left-2 h-3.5 w-3.5 -translate-y-1/2 text-gray-500" />
          <input
            type="text"
            value={text}
            placeholder="Filter files…"
            aria-label="Filter files"
            onChange={(e) => setText(e.target.value)}
            className="w-full rounded-lg border border-gray-200 bg-gray-50 py-1 pr-6 pl-7 text-xs text-gray-700 outline-none placeholder:text-gray-500 focus:border-blue-300 focus:bg-white focus:ring-2 focus:ring-blue-300"
          />
          {text !== "" && (
            <ClearButton label="Clear filter" onClear={() => setText("")} className="absolute top-1/2 right-2 -translate-y-1/2" />
          )}
        </div>
      </div>

      {shown.length === 0 ? (
        <EmptyState icon="inbox" title={textActive ? `No results for "${text}"` : `No ${filter === "all" ? "activity" : filter} yet`}>
          {textActive && (
            <button type="button" onClick={() => setText("")} className="rounded text-blue-600 hover:underline">
              Clear search
            </button>
          )}
        </EmptyState>
      ) : (
        <table className="w-full border-collapse">
          <TableHead columns={["", "File", "Action", { label: "Space", className: WIDE_ONLY }, "When"]} />
          <tbody>
            {shown.map((entry) => (
              <ActivityRow key={entry.id} entry={entry} />
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

function ActivityRow({ entry }: { entry: ActivityEvent }) {
  const badge = fileTypeBadge(entry.fileName);
  const failed = isErrorKind(entry.kind);
  const actionIcon = activityActionIcon(entry.kind);
  return (
    <tr data-row={entry.id} className={`border-b border-gray-100 text-xs hover:bg-gray-50 ${failed ? "row-failed bg-red-50/50" : ""}`}>
      <td className="w-8 px-4 py-2">
        <Icon name={badge.icon} className={`h-4 w-4 ${badge.color}`} />
      </td>
      <td className="px-2 py-2">
        <span data-file-name className="block max-w-[180px] truncate font-medium text-gray-800" title={entry.fileName}>
          {entry.fileName}
        </span>
        <span data-narrow-space className="block max-w-[180px] truncate text-gray-600 @xl:hidden">
          {entry.spaceName ?? ""}
        </span>
      </td>
      <td className="px-2 py-2 text-gray-600">
        <span className="inline-flex items-center gap-1">
          {actionIcon && <Icon name={actionIcon} className={`h-3.5 w-3.5 ${failed ? "text-red-500" : "text-gray-500"}`} />}
          {activityActionText(entry)}
        </span>
      </td>
      <td className={`px-2 py-2 text-gray-600 ${WIDE_ONLY}`}>{entry.spaceName ?? "—"}</td>
      <td className="px-4 py-2 text-right text-gray-600 @xl:whitespace-nowrap">{formatRelativeTime(entry.at)}</td>
    </tr>
  );
}
