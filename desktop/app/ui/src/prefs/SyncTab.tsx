// Sync: an immediate refresh, the sync folder (changed at once), files on
// demand and its storage budget (saved with the rest).
import { useEffect, useRef, useState } from "react";
import { getSyncFolder, setSyncFolder, syncNow } from "../bridge/commands";
import type { SyncCapabilities, UserSettings } from "../bridge/records";
import { pickFolder } from "../bridge/transport";
import { useAlive } from "../feeds/hooks";
import { NumberSection, Section, ToggleRow } from "./controls";
import { onDemandUnavailableNote } from "./on_demand_note";
import { budgetFieldText, budgetFromField } from "./units";

const REFRESH_HOLD_MS = 1_200;

interface SyncTabProps {
  settings: UserSettings;
  capabilities: SyncCapabilities | null;
  folderText: string;
  onFolderText: (text: string) => void;
  onEdit: (change: Partial<UserSettings>) => void;
}

export function SyncTab({ settings, capabilities, folderText, onFolderText, onEdit }: SyncTabProps) {
  const [refreshing, setRefreshing] = useState(false);
  const holdTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const alive = useAlive();
  useEffect(() => () => clearTimeout(holdTimer.current), []);

  const refresh = () => {
    setRefreshing(true);
    syncNow()
      .catch(() => {})
      .finally(() => {
        holdTimer.current = setTimeout(() => alive.current && setRefreshing(false), REFRESH_HOLD_MS);
      });
  };

  const change = async () => {
    try {
      const path = await pickFolder();
      if (path === null) return;
      await setSyncFolder(path);
      const folder = await getSyncFolder();
      if (alive.current) onFolderText(folder?.display ? folder.display : path);
    } catch {
      // A cancel or a failure on the way leaves the folder as shown.
    }
  };

  const unavailable = capabilities !== null && !capabilities.onDemandAvailable;
  const onDemand = settings.syncMode === "onDemand";
  return (
    <div className="flex flex-col gap-5">
      <Section label="Refresh">
        <div className="flex items-center gap-3">
          <button
            type="button"
            disabled={refreshing}
            onClick={refresh}
            className="rounded-lg border border-gray-200 px-3 py-1.5 text-sm font-medium text-gray-700 transition-colors hover:bg-gray-50 disabled:opacity-50"
          >
            {refreshing ? "Refreshing…" : "Sync now"}
          </button>
          <span className="text-xs text-gray-500">Changes normally arrive on their own within seconds.</span>
        </div>
      </Section>
      <Section label="Sync folder">
        <div className="flex items-center gap-3">
          <span data-folder-text className="min-w-0 flex-1 truncate text-sm text-gray-600" title={folderText}>
            {folderText}
          </span>
          <button
            type="button"
            onClick={change}
            className="rounded-lg bg-gray-100 px-3 py-1.5 text-xs font-medium text-gray-700 transition-colors hover:bg-gray-200"
          >
            Change
          </button>
        </div>
      </Section>
      <hr className="border-gray-100" />
      <ToggleRow
        label="Files on demand"
        description="Keep files in the cloud until you open them. Saves disk space; opening a file downloads it."
        on={onDemand && !unavailable}
        disabled={capabilities === null || unavailable}
        onChange={(on) => onEdit({ syncMode: on ? "onDemand" : "mirror" })}
      />
      {unavailable && (
        <p data-note="on-demand-unavailable" className="rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-600">
          {onDemandUnavailableNote(capabilities.platform)}
        </p>
      )}
      {onDemand && (
        <NumberSection
          label="Keep at most (GB on this device)"
          hint="0 = unlimited. Least-recently-opened files are removed first; pinned files and unsaved edits are never removed."
          id="storage-budget"
          value={settings.storageBudgetBytes}
          step={1}
          text={budgetFieldText}
          parse={budgetFromField}
          onChange={(storageBudgetBytes) => onEdit({ storageBudgetBytes })}
        />
      )}
      <p className="text-xs text-gray-400">
        To change which spaces sync to this device, go to the Spaces view in the main window.
      </p>
    </div>
  );
}
