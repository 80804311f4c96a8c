// The Bandwidth, Notifications and Advanced tabs: fields and switches over
// the settings in memory.
import { openConfigFolder } from "../bridge/commands";
import { useCall } from "../feeds/hooks";
import type { UserSettings } from "../bridge/records";
import { NumberSection, ToggleRow } from "./controls";
import { limitFieldText, limitFromField } from "./units";

interface TabProps {
  settings: UserSettings;
  onEdit: (change: Partial<UserSettings>) => void;
}

export function BandwidthTab({ settings, onEdit }: TabProps) {
  return (
    <div className="flex flex-col gap-5">
      <NumberSection
        label="Download limit (MB/s)"
        hint="0 = unlimited"
        id="download-limit"
        value={settings.downloadBpsLimit}
        step={0.5}
        text={limitFieldText}
        parse={limitFromField}
        onChange={(downloadBpsLimit) => onEdit({ downloadBpsLimit })}
      />
      <NumberSection
        label="Upload limit (MB/s)"
        hint="0 = unlimited"
        id="upload-limit"
        value={settings.uploadBpsLimit}
        step={0.5}
        text={limitFieldText}
        parse={limitFromField}
        onChange={(uploadBpsLimit) => onEdit({ uploadBpsLimit })}
      />
    </div>
  );
}

const NOTIFY_TOGGLES: ReadonlyArray<{
  label: string;
  description: string;
  field: "notifyUploads" | "notifyConflicts" | "notifyLockEvents" | "notifyErrors";
}> = [
  { label: "Uploads", description: "Notify when files finish uploading", field: "notifyUploads" },
  { label: "Conflicts", description: "Notify when sync conflicts are detected", field: "notifyConflicts" },
  { label: "Locks", description: "Notify when files are checked out or in", field: "notifyLockEvents" },
  { label: "Errors", description: "Notify when sync errors occur", field: "notifyErrors" },
];

export function NotificationsTab({ settings, onEdit }: TabProps) {
  return (
    <div className="flex flex-col gap-3">
      {NOTIFY_TOGGLES.map(({ label, description, field }) => (
        <ToggleRow
          key={field}
          label={label}
          description={description}
          on={settings[field]}
          onChange={(on) => onEdit({ [field]: on })}
        />
      ))}
    </div>
  );
}

export function AdvancedTab({ settings, onEdit }: TabProps) {
  const call = useCall();
  return (
    <div className="flex flex-col gap-5">
      <ToggleRow
        label="Launch at login"
        description="Start Quenzil automatically when you log in"
        on={settings.launchAtLogin}
        onChange={(launchAtLogin) => onEdit({ launchAtLogin })}
      />
      <button
        type="button"
        onClick={() => call(openConfigFolder())}
        className="w-full rounded-lg px-3 py-2 text-left text-sm text-gray-700 transition-colors hover:bg-gray-100"
      >
        Open config folder
      </button>
    </div>
  );
}
