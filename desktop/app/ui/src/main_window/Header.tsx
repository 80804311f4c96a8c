// The header: brand, status pill, search, pause or resume, preferences and
// the user's initials.
import { useState, type ReactNode } from "react";
import { getCurrentUser, openPreferencesWindow, pauseSync, resumeSync } from "../bridge/commands";
import type { CurrentUser, StatusSnapshot } from "../bridge/records";
import { useCall, useEvent, useOnShow } from "../feeds/hooks";
import { Icon } from "../ui/icons";
import { SearchBox } from "./SearchBox";
import type { ViewName } from "./Sidebar";
import { StatusPill } from "./StatusPill";

export function Header({ status, onNavigate }: { status: StatusSnapshot; onNavigate: (view: ViewName) => void }) {
  const paused = status.state === "paused";
  return (
    <header className="flex h-12 shrink-0 items-center gap-2 border-b border-gray-200 bg-white px-3">
      <div className="flex shrink-0 items-center gap-2">
        <span className="flex h-6 w-6 items-center justify-center rounded-md bg-blue-600 text-xs font-bold text-white">
          Q
        </span>
        <span className="text-sm font-semibold text-gray-800">Quenzil</span>
      </div>
      <StatusPill status={status} onNavigate={onNavigate} />
      <SearchBox />
      <HeaderButton
        title={paused ? "Resume sync" : "Pause sync"}
        onClick={() => (paused ? resumeSync() : pauseSync()).catch(() => {})}
      >
        <Icon name={paused ? "play" : "pause"} className="h-4 w-4" />
      </HeaderButton>
      <HeaderButton title="Preferences" onClick={() => openPreferencesWindow().catch(() => {})}>
        <Icon name="gear" className="h-4 w-4" />
      </HeaderButton>
      <Avatar />
    </header>
  );
}

function HeaderButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className="shrink-0 rounded-md p-1.5 text-gray-500 transition-colors hover:bg-gray-100 hover:text-gray-700"
    >
      {children}
    </button>
  );
}

// Initials, else the first two characters of the user name; "??" when no
// user is known.
export function userInitials(user: CurrentUser | null): string {
  if (!user) return "??";
  return user.initials !== "" ? user.initials : user.username.slice(0, 2).toUpperCase();
}

function Avatar() {
  const [user, setUser] = useState<CurrentUser | null>(null);
  const call = useCall();
  const read = () => call(getCurrentUser(), setUser, () => setUser(null));
  useOnShow(read);
  useEvent("auth:state_changed", read);
  return (
    <span
      data-avatar
      title={user?.username ?? ""}
      className="flex h-7 w-7 shrink-0 cursor-default items-center justify-center rounded-full bg-blue-100 text-xs font-semibold text-blue-700 select-none"
    >
      {userInitials(user)}
    </span>
  );
}
