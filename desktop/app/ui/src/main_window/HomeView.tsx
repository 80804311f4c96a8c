// Home: the status card, the conflict banner, the six newest activity
// entries and the first six spaces.
import { useEffect, useState } from "react";
import { listAvailableSpaces } from "../bridge/commands";
import type { ActivityEvent, ConflictView, SpaceView, StatusSnapshot } from "../bridge/records";
import { activityActionText } from "../format/activity_text";
import { fileTypeBadge } from "../format/file_type_badge";
import { countOf } from "../format/plural";
import { formatRelativeTime } from "../format/relative_time";
import { useCall } from "../feeds/hooks";
import { Icon } from "../ui/icons";
import type { ViewName } from "./Sidebar";
import { statusLook } from "./status_look";

interface HomeProps {
  status: StatusSnapshot;
  recent: ActivityEvent[];
  conflicts: ConflictView[];
  onNavigate: (view: ViewName) => void;
}

export function HomeView({ status, recent, conflicts, onNavigate }: HomeProps) {
  const [spaces, setSpaces] = useState<SpaceView[]>([]);
  const call = useCall();
  useEffect(() => call(listAvailableSpaces(), setSpaces, () => setSpaces([])), [status.updatedAt, call]);

  return (
    <div className="flex flex-col gap-5 p-5">
      <StatusCard status={status} />
      {conflicts.length > 0 && (
        <button
          type="button"
          data-conflict-banner
          onClick={() => onNavigate("errors")}
          className="flex w-full items-center gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-left transition-colors hover:bg-amber-100"
        >
          <Icon name="warning" className="h-4 w-4 text-amber-500" />
          <span className="flex-1 text-sm font-medium text-amber-800">
            {conflicts.length === 1 ? "1 conflict need attention" : `${conflicts.length} conflicts need attention`}
          </span>
          <Icon name="arrow-right" className="h-4 w-4 text-amber-500" />
        </button>
      )}
      <section data-section="recent">
        <div className="mb-2 flex items-center justify-between">
          <h3 className="section-heading">Recent</h3>
          {recent.length > 0 && (
            <button type="button" onClick={() => onNavigate("activity")} className="rounded text-xs text-blue-600 hover:underline">
              See all
            </button>
          )}
        </div>
        {recent.length === 0 ? (
          <p className="py-6 text-center text-sm text-gray-500">No activity yet — files you sync will appear here.</p>
        ) : (
          <ul className="flex flex-col">
            {recent.map((entry) => (
              <RecentRow key={entry.id} entry={entry} />
            ))}
          </ul>
        )}
      </section>
      {spaces.length > 0 && (
        <section data-section="spaces">
          <h3 className="section-heading mb-2">Spaces</h3>
          <div className="grid grid-cols-2 gap-2">
            {spaces.slice(0, 6).map((space) => (
              <div
                key={space.id}
                className="rounded-lg border border-gray-200 bg-white p-3 transition-colors hover:border-gray-300"
              >
                <div className="flex items-center gap-1.5 text-sm font-medium text-gray-800">
                  <Icon name="folder" className="h-4 w-4 text-gray-500" />
                  <span className="truncate">{space.name}</span>
                </div>
                {space.documentCount !== null && (
                  <div className="text-xs text-gray-500">{countOf(space.documentCount, "doc", "docs")}</div>
                )}
                {!space.isSelected && <div className="text-xs text-amber-700">Not syncing</div>}
              </div>
            ))}
          </div>
          {spaces.length > 6 && (
            <p className="mt-2 text-center text-xs text-gray-500">+{spaces.length - 6} more spaces</p>
          )}
        </section>
      )}
    </div>
  );
}

function StatusCard({ status }: { status: StatusSnapshot }) {
  const look = statusLook(status.state);
  return (
    <div data-status-card className={`flex items-start gap-3 rounded-xl p-4 ${look.card}`}>
      <span className={`mt-1.5 h-2.5 w-2.5 shrink-0 rounded-full ${look.dot}`} />
      <div className="min-w-0 flex-1">
        <div className={`text-sm font-semibold ${look.labelColor}`}>{look.cardLabel}</div>
        {status.pendingCount > 0 && (
          <div className="text-xs text-gray-600">{countOf(status.pendingCount, "file", "files")} pending</div>
        )}
        {status.lastSyncAt !== null && status.pendingCount === 0 && (
          <div className="text-xs text-gray-600">Last synced {formatRelativeTime(status.lastSyncAt)}</div>
        )}
        {status.lastError !== null && (
          <div className="truncate text-xs text-red-700" title={status.lastError}>
            {status.lastError}
          </div>
        )}
      </div>
      {status.syncRootDisplay !== "" && (
        <span data-sync-root className="max-w-[120px] truncate text-xs text-gray-600" title={status.syncRootDisplay}>
          {status.syncRootDisplay}
        </span>
      )}
    </div>
  );
}

function RecentRow({ entry }: { entry: ActivityEvent }) {
  const badge = fileTypeBadge(entry.fileName);
  return (
    <li className="flex items-center gap-2.5 rounded-lg px-2 py-1.5 transition-colors hover:bg-gray-100">
      <Icon name={badge.icon} className={`h-4 w-4 ${badge.color}`} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm text-gray-800">{entry.fileName}</div>
        <div className="truncate text-xs text-gray-500">
          {activityActionText(entry)}
          {entry.spaceName ? ` · ${entry.spaceName}` : ""}
        </div>
      </div>
      <span className="shrink-0 text-xs text-gray-500">{formatRelativeTime(entry.at)}</span>
    </li>
  );
}
