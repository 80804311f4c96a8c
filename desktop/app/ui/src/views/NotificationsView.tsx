// Notifications: the activity list as sentences in day bands, entries newer
// than the last viewing marked unread. Opening the view records the viewing;
// its marks stay for this opening (they show what is new) until "Mark all
// read" clears them.
import { useEffect, useState } from "react";
import type { ActivityEvent } from "../bridge/records";
import { notificationLine } from "../format/activity_text";
import { timeMs } from "../format/relative_time";
import { Icon } from "../ui/icons";
import { groupByDay } from "./day_groups";
import { isUnread, readLastViewed, writeLastViewed } from "./last_viewed";
import { EmptyState, ViewHeader } from "./parts";

export function NotificationsView({ activity, onMarkedRead }: { activity: ActivityEvent[]; onMarkedRead: () => void }) {
  const [viewedBefore, setViewedBefore] = useState(readLastViewed);

  useEffect(() => {
    writeLastViewed(Date.now());
    onMarkedRead();
    // Once per opening of the view.
  }, []);

  const markAllRead = () => {
    const now = Date.now();
    writeLastViewed(now);
    setViewedBefore(now);
    onMarkedRead();
  };

  const n = activity.length;
  return (
    <div className="flex min-h-full flex-col">
      <ViewHeader
        title="Notifications"
        subtitle={n === 1 ? "1 recent event" : `${n} recent events`}
        action={
          <button type="button" onClick={markAllRead} className="shrink-0 rounded text-xs font-medium text-blue-600 hover:text-blue-700">
            Mark all read
          </button>
        }
      />
      {n === 0 ? (
        <EmptyState icon="bell" title="No notifications">
          Activity events will appear here.
        </EmptyState>
      ) : (
        groupByDay(activity, new Date()).map((group, i) => (
          <section key={`${group.label}-${i}`}>
            <h3 className="day-band border-b border-gray-100 bg-gray-50 px-5 py-1.5 text-xs font-semibold text-gray-600 uppercase">
              {group.label}
            </h3>
            <ul>
              {group.entries.map((entry) => (
                <NotificationRow key={entry.id} entry={entry} unread={isUnread(entry, viewedBefore)} />
              ))}
            </ul>
          </section>
        ))
      )}
    </div>
  );
}

function NotificationRow({ entry, unread }: { entry: ActivityEvent; unread: boolean }) {
  const line = notificationLine(entry);
  const at = timeMs(entry.at);
  return (
    <li
      data-entry={entry.id}
      data-unread={unread ? "true" : undefined}
      className={`flex items-start gap-3 px-5 py-3 hover:bg-gray-50 ${unread ? "row-unread bg-blue-50/40" : ""}`}
    >
      <span className="flex w-5 shrink-0 justify-center pt-0.5">
        <Icon name={line.icon} className={`h-4 w-4 ${line.color}`} />
      </span>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm text-gray-800">{line.sentence}</p>
        {entry.detail && <p className="text-xs text-red-700">{entry.detail}</p>}
        {entry.spaceName && <p className="text-xs text-gray-600">{entry.spaceName}</p>}
      </div>
      <span className="shrink-0 text-xs text-gray-600">
        {Number.isNaN(at) ? "" : new Date(at).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })}
      </span>
      {unread && (
        <span data-unread-dot className="mt-1.5 h-1.5 w-1.5 shrink-0 rounded-full bg-blue-500">
          <span className="sr-only">Unread</span>
        </span>
      )}
    </li>
  );
}
