// The preferences window's screen: five tabs over the settings, which are
// read once, edited in memory and written back whole by Save. The sync
// folder change and "Sync now" act at once.
import { useRef, useState, type KeyboardEvent } from "react";
import {
  closePreferencesWindow,
  getCurrentUser,
  getSettings,
  getSyncCapabilities,
  getSyncFolder,
  saveSettings,
} from "../bridge/commands";
import type { CurrentUser, SyncCapabilities, UserSettings } from "../bridge/records";
import { useCall, useEvent, useOnShow } from "../feeds/hooks";
import { ErrorLine } from "../ui/ErrorLine";
import { SaveButton } from "../ui/SaveButton";
import { useSave } from "../ui/use_save";
import { userInitials } from "../main_window/Header";
import { AccountTab } from "./AccountTab";
import { AdvancedTab, BandwidthTab, NotificationsTab } from "./SimpleTabs";
import { SignOutDialog } from "./SignOutDialog";
import { SyncTab } from "./SyncTab";

type TabId = "account" | "sync" | "bandwidth" | "notifications" | "advanced";
const TABS: ReadonlyArray<{ id: TabId; label: string }> = [
  { id: "account", label: "Account" },
  { id: "sync", label: "Sync" },
  { id: "bandwidth", label: "Bandwidth" },
  { id: "notifications", label: "Notifications" },
  { id: "advanced", label: "Advanced" },
];
const SAVED_MS = 2_000;

export function PreferencesScreen() {
  const [tab, setTab] = useState<TabId>("account");
  const [settings, setSettings] = useState<UserSettings | null>(null);
  const [capabilities, setCapabilities] = useState<SyncCapabilities | null>(null);
  const [user, setUser] = useState<CurrentUser | null>(null);
  const [folderText, setFolderText] = useState("—");
  const [signingOut, setSigningOut] = useState(false);
  const { saving, saved, failure, run } = useSave(SAVED_MS);
  const call = useCall();
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);

  const readUser = () => call(getCurrentUser(), setUser, () => setUser(null));
  useOnShow(() => {
    readUser();
    call(getSettings(), setSettings);
    call(getSyncCapabilities(), setCapabilities);
    call(getSyncFolder(), (answer) => setFolderText(answer ? answer.display : "—"), () => setFolderText("—"));
  });
  useEvent("auth:state_changed", readUser);

  const edit = (change: Partial<UserSettings>) =>
    setSettings((current) => (current ? { ...current, ...change } : current));

  // All nine settings go back, edited or not.
  const save = () => settings && run(saveSettings(settings));

  // The tab row as one stop for Tab; the arrow keys, Home and End move
  // between the tabs.
  const moveTab = (event: KeyboardEvent) => {
    const at = TABS.findIndex((t) => t.id === tab);
    const to =
      event.key === "ArrowRight" ? (at + 1) % TABS.length
      : event.key === "ArrowLeft" ? (at + TABS.length - 1) % TABS.length
      : event.key === "Home" ? 0
      : event.key === "End" ? TABS.length - 1
      : null;
    if (to === null) return;
    event.preventDefault();
    setTab(TABS[to].id);
    tabs.current[to]?.focus();
  };

  return (
    <div className="flex h-full flex-col bg-white select-none">
      <div className="border-b border-gray-200 px-5 pt-5 pb-3">
        <h1 className="text-sm font-semibold text-gray-800">Preferences</h1>
      </div>
      <div className="flex gap-0.5 border-b border-gray-100 px-4 pt-3" role="tablist" aria-label="Preferences" onKeyDown={moveTab}>
        {TABS.map(({ id, label }, i) => (
          <button
            key={id}
            ref={(element) => {
              tabs.current[i] = element;
            }}
            type="button"
            role="tab"
            id={`tab-${id}`}
            aria-selected={id === tab}
            aria-controls="tab-panel"
            tabIndex={id === tab ? 0 : -1}
            onClick={() => setTab(id)}
            className={`tab -mb-px rounded-t-md border px-4 py-1.5 text-xs font-medium transition-colors ${
              id === tab
                ? "tab-active border-gray-200 border-b-white bg-white text-blue-600"
                : "border-transparent text-gray-600 hover:text-gray-800"
            }`}
          >
            {label}
          </button>
        ))}
      </div>
      <div
        id="tab-panel"
        role="tabpanel"
        aria-labelledby={`tab-${tab}`}
        tabIndex={0}
        className="min-h-0 flex-1 overflow-y-auto p-5"
        data-tab={tab}
      >
        {tab === "account" && (
          <AccountTab
            initials={userInitials(user)}
            username={user?.username ?? ""}
            email={user?.email ?? ""}
            serverUrl={user?.serverUrl ?? ""}
            onSignOut={() => setSigningOut(true)}
          />
        )}
        {settings && tab === "sync" && (
          <SyncTab
            settings={settings}
            capabilities={capabilities}
            folderText={folderText}
            onFolderText={setFolderText}
            onEdit={edit}
          />
        )}
        {settings && tab === "bandwidth" && <BandwidthTab settings={settings} onEdit={edit} />}
        {settings && tab === "notifications" && <NotificationsTab settings={settings} onEdit={edit} />}
        {settings && tab === "advanced" && <AdvancedTab settings={settings} onEdit={edit} />}
      </div>
      {settings && tab !== "account" && (
        <div className="flex items-center justify-end gap-2 border-t border-gray-100 px-5 py-3">
          {failure !== null && (
            <div className="mr-auto min-w-0">
              <ErrorLine text={failure} />
            </div>
          )}
          <button
            type="button"
            onClick={() => call(closePreferencesWindow())}
            className="shrink-0 rounded-lg px-3 py-1.5 text-xs font-medium text-gray-600 transition-colors hover:bg-gray-100"
          >
            Cancel
          </button>
          <SaveButton label="Save" saving={saving} saved={saved} onClick={save} padding="px-4" />
        </div>
      )}
      {signingOut && <SignOutDialog onClose={() => setSigningOut(false)} />}
    </div>
  );
}
