// The main screen: header, sidebar and one view at a time, fed by the
// status, activity and conflict feeds, which live as long as this screen.
import { useReducer, useState } from "react";
import { useActivityFeed, useConflictFeed, useStatusFeed } from "../feeds/feeds";
import { ActivityView } from "../views/ActivityView";
import { ErrorsView } from "../views/ErrorsView";
import { readLastViewed, unreadCount } from "../views/last_viewed";
import { NotificationsView } from "../views/NotificationsView";
import { SpacesView } from "../views/SpacesView";
import { Header } from "./Header";
import { HomeView } from "./HomeView";
import { Sidebar, type ViewName } from "./Sidebar";

const VIEW_TITLES: Record<ViewName, string> = {
  home: "Home",
  activity: "Activity",
  notifications: "Notifications",
  spaces: "Spaces",
  errors: "Errors",
};

export function MainScreen() {
  const status = useStatusFeed();
  const activity = useActivityFeed();
  const conflicts = useConflictFeed();
  const [view, setView] = useState<ViewName>("home");
  // Marking notifications read redraws at once, so the marks and the badge
  // follow the stored time without waiting for the next feed update.
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const unread = view === "notifications" ? 0 : unreadCount(activity, readLastViewed());

  return (
    <div className="flex h-full w-full flex-col bg-white">
      <Header status={status} onNavigate={setView} />
      <div className="flex min-h-0 flex-1">
        <Sidebar
          active={view}
          onSelect={setView}
          errorCount={status.failedCount + conflicts.length}
          unreadCount={unread}
          updatedAt={status.updatedAt}
        />
        {/* Focusable, so that the keyboard can scroll the view too. */}
        <main
          tabIndex={0}
          aria-label={VIEW_TITLES[view]}
          className="@container min-w-0 flex-1 overflow-y-auto bg-gray-50 focus-visible:outline-offset-[-2px]"
          data-view={view}
        >
          {view === "home" && (
            <HomeView status={status} recent={activity.slice(0, 6)} conflicts={conflicts} onNavigate={setView} />
          )}
          {view === "activity" && <ActivityView activity={activity} />}
          {view === "notifications" && <NotificationsView activity={activity} onMarkedRead={redraw} />}
          {view === "spaces" && <SpacesView />}
          {view === "errors" && <ErrorsView />}
        </main>
      </div>
    </div>
  );
}
