// The sidebar: the five views with their badges, the storage used and the
// button that opens the sync folder.
import { useEffect, useState } from "react";
import { getStorageStats, openSyncFolder } from "../bridge/commands";
import { formatBytes } from "../format/bytes";
import { badgeText } from "../format/badge";
import { useCall } from "../feeds/hooks";
import { Icon, type IconName } from "../ui/icons";
import { storageFill } from "./storage_bar";

export type ViewName = "home" | "activity" | "notifications" | "spaces" | "errors";

const ITEMS: ReadonlyArray<{ view: ViewName; label: string; icon: IconName }> = [
  { view: "home", label: "Home", icon: "home" },
  { view: "activity", label: "Activity", icon: "activity" },
  { view: "notifications", label: "Notifications", icon: "bell" },
  { view: "spaces", label: "Spaces", icon: "squares" },
  { view: "errors", label: "Errors", icon: "warning" },
];

interface SidebarProps {
  active: ViewName;
  onSelect: (view: ViewName) => void;
  errorCount: number;
  unreadCount: number;
  updatedAt: string;
}

export function Sidebar({ active, onSelect, errorCount, unreadCount, updatedAt }: SidebarProps) {
  const call = useCall();
  const badges: Partial<Record<ViewName, { text: string | null; className: string }>> = {
    errors: { text: badgeText(errorCount), className: "bg-red-100 text-red-700" },
    notifications: { text: badgeText(unreadCount), className: "bg-blue-100 text-blue-700" },
  };
  return (
    <nav aria-label="Views" className="flex h-full w-52 shrink-0 flex-col border-r border-gray-200 bg-white">
      <ul className="flex flex-1 flex-col gap-0.5 p-2">
        {ITEMS.map(({ view, label, icon }) => {
          const isActive = view === active;
          const badge = badges[view];
          return (
            <li key={view}>
              <button
                type="button"
                data-nav={view}
                aria-current={isActive ? "page" : undefined}
                onClick={() => onSelect(view)}
                className={`flex w-full items-center gap-2.5 rounded-lg px-3 py-2 text-sm font-medium transition-colors ${
                  isActive ? "bg-blue-50 text-blue-700" : "text-gray-600 hover:bg-gray-100 hover:text-gray-800"
                }`}
              >
                <Icon name={icon} className={`h-4 w-4 ${isActive ? "text-blue-600" : "text-gray-500"}`} />
                <span className="flex-1 text-left">{label}</span>
                {badge?.text && (
                  <span data-badge={view} className={`rounded-full px-1.5 text-xs font-semibold ${badge.className}`}>
                    {badge.text}
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
      <div className="flex flex-col gap-3 border-t border-gray-100 p-3">
        <StorageBlock updatedAt={updatedAt} />
        <button
          type="button"
          onClick={() => call(openSyncFolder())}
          className="flex w-full items-center justify-center gap-2 rounded-lg border border-gray-200 py-1.5 text-xs font-medium text-gray-600 transition-colors hover:border-gray-300 hover:bg-gray-50"
        >
          <Icon name="folder" className="h-3.5 w-3.5" />
          Open Folder
        </button>
      </div>
    </nav>
  );
}

interface Storage {
  used: number;
  quota: number | null;
}

// Read when shown and again whenever a new status arrives; a failed read
// hides the block until a later one succeeds.
function StorageBlock({ updatedAt }: { updatedAt: string }) {
  const [storage, setStorage] = useState<Storage | null>(null);
  const call = useCall();
  useEffect(
    () =>
      call(
        getStorageStats(),
        (answer) => setStorage({ used: answer.usedBytes, quota: answer.quotaBytes }),
        () => setStorage(null),
      ),
    [updatedAt, call],
  );
  if (!storage) return null;
  const fill = storageFill(storage.used, storage.quota);
  return (
    <div data-storage className="flex flex-col gap-1.5">
      <div className="flex justify-between text-xs text-gray-600">
        <span>{formatBytes(storage.used)} used</span>
        {storage.quota !== null && storage.quota > 0 && <span>{formatBytes(storage.quota)}</span>}
      </div>
      <div className={`h-1.5 w-full overflow-hidden rounded-full ${fill ? "bg-gray-100" : "bg-blue-100"}`}>
        {fill && <div data-storage-fill className={`h-full rounded-full ${fill.color}`} style={{ width: fill.width }} />}
      </div>
    </div>
  );
}
