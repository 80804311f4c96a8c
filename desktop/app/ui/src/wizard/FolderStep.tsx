// The Folder step: the sync folder (the one sign-in stored unless the user
// picks another) and the start of syncing.
import { useState } from "react";
import { setSyncFolder, startSync } from "../bridge/commands";
import { pickFolder } from "../bridge/transport";
import { useCall } from "../feeds/hooks";
import { ErrorLine } from "../ui/ErrorLine";
import { Icon } from "../ui/icons";
import { PrimaryButton, StepBody, StepFooter, StepHeading } from "./parts";
import { shortenPath } from "./short_path";

export function FolderStep({ onBack, onStarted }: { onBack: () => void; onStarted: () => void }) {
  const [folder, setFolder] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const call = useCall();

  // A cancel or a failed dialog changes nothing.
  const browse = () =>
    call(pickFolder("Choose sync folder"), (path) => {
      if (path !== null) setFolder(path);
    });

  const start = () => {
    setBusy(true);
    setError(null);
    call(
      async () => {
        if (folder !== "") await setSyncFolder(folder);
        await startSync();
      },
      onStarted,
      (text) => {
        setError(text);
        setBusy(false);
      },
    );
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <StepBody>
        <StepHeading title="Choose sync folder" subtitle="Files will be synced to your Mac / PC" onBack={onBack} />
        <div className="mt-6 flex flex-col gap-1">
          <span className="text-xs font-medium text-gray-600">Folder</span>
          <div className="flex items-center gap-2">
            <div className="flex min-w-0 flex-1 items-center gap-2 rounded-xl bg-gray-50 px-3 py-2 text-sm text-gray-700">
              <Icon name="folder-open" className="h-4 w-4 text-gray-500" />
              <span data-folder-text className="truncate" title={folder || undefined}>
                {folder === "" ? "~/Quenzil" : shortenPath(folder)}
              </span>
            </div>
            <button
              type="button"
              onClick={browse}
              className="shrink-0 rounded-xl border border-blue-200 px-3 py-2 text-sm text-blue-600 transition-colors hover:bg-blue-50"
            >
              Browse…
            </button>
          </div>
        </div>
        <div className="mt-4 flex items-start gap-2 rounded-xl bg-blue-50 px-3 py-2 text-xs text-blue-700">
          <Icon name="info" className="mt-0.5 h-3.5 w-3.5" />
          <span>Quenzil will create this folder if it doesn't already exist.</span>
        </div>
        {error !== null && (
          <div className="mt-4">
            <ErrorLine text={error} />
          </div>
        )}
      </StepBody>
      <StepFooter>
        <PrimaryButton disabled={busy} busy={busy} onClick={start}>
          {busy ? "Starting…" : "Start Syncing →"}
        </PrimaryButton>
      </StepFooter>
    </div>
  );
}
