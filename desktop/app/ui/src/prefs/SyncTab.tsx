// Sync: an immediate refresh, the sync folder (changed at once), files on
// demand and its storage budget (saved with the rest).
import { useEffect, useRef, useState } from "react";
import { getSyncFolder, setSyncFolder, syncNow } from "../bridge/commands";
import type { SyncCapabilities, UserSettings } from "../bridge/records";
import { pickFolder } from "../bridge/transport";
import { useCall } from "../feeds/hooks";
import { ErrorLine } from "../ui/ErrorLine";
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
  const [folderFailure, setFolderFailure] = useState<string | null>(null);
  const holdTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const call = useCall();
  useEffect(() => () => clearTimeout(holdTimer.current), []);

  const refresh = () => {
    setRefreshing(true);
    const hold = () => {
      holdTimer.current = setTimeout(() => setRefreshing(false), REFRESH_HOLD_MS);
    };
    call(syncNow(), hold, hold);
  };

  // A cancel leaves the folder as shown; a failure on the way leaves it too,
  // and says why (the folder did not change).
  const change = () => {
    setFolderFailure(null);
    call(
      async () => {
        const path = await pickFolder();
        if (path === null) return null;
        await setSyncFolder(path);
        const folder = await getSyncFolder();
        return folder?.display ? folder.display : path;
      },
      (text) => {
        if (text !== null) onFolderText(text);
      },
      setFolderFailure,
    );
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
            className="shrink-0 rounded-lg border border-gray-200 px-3 py-1.5 text-sm font-medium text-gray-700 transition-colors hover:bg-gray-50 disabled:opacity-50"
          >
            {refreshing ? "Refreshing…" : "Sync now"}
          </button>
          <span className="text-xs text-gray-600">Changes normally arrive on their own within seconds.</span>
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
            className="shrink-0 rounded-lg bg-gray-100 px-3 py-1.5 text-xs font-medium text-gray-700 transition-colors hover:bg-gray-200"
          >
            Change
          </button>
        </div>
        {folderFailure !== null && <ErrorLine text={folderFailure} />}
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
        <p data-note="on-demand-unavailable" className="rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-800">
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
      <p className="text-xs text-gray-600">
        To change which spaces sync to this device, go to the Spaces view in the main window.
      </p>
    </div>
  );
}
