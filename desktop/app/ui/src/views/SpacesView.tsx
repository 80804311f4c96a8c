// Spaces: which of the server's spaces sync to this device. Rows toggle
// locally; "Save changes" sends the selected ids in row order.
import { useEffect, useRef, useState } from "react";
import { listAvailableSpaces, updateSelectedSpaces } from "../bridge/commands";
import type { SpaceView } from "../bridge/records";
import { formatBytes } from "../format/bytes";
import { useAlive, usePoll } from "../feeds/hooks";
import { EmptyState, HeadCell, ViewHeader, ViewSpinner } from "./parts";

export const SPACES_POLL_MS = 15_000;
const SAVED_MS = 2_500;

export function SpacesView() {
  const [rows, setRows] = useState<SpaceView[]>([]);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const alive = useAlive();

  useEffect(() => () => clearTimeout(savedTimer.current), []);

  // Each answer replaces the rows, unsaved toggles included.
  usePoll(() => {
    listAvailableSpaces().then(
      (answer) => {
        if (!alive.current) return;
        setRows(answer);
        setLoading(false);
      },
      () => {
        if (!alive.current) return;
        setRows([]);
        setLoading(false);
      },
    );
  }, SPACES_POLL_MS);

  const toggle = (id: string) => {
    setRows((current) => current.map((row) => (row.id === id ? { ...row, isSelected: !row.isSelected } : row)));
    setSaved(false);
  };

  const save = () => {
    setSaving(true);
    updateSelectedSpaces(rows.filter((row) => row.isSelected).map((row) => row.id))
      .then(
        () => {
          if (!alive.current) return;
          setSaved(true);
          clearTimeout(savedTimer.current);
          savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
        },
        () => {},
      )
      .finally(() => alive.current && setSaving(false));
  };

  const selected = rows.filter((row) => row.isSelected).length;
  return (
    <div className="flex min-h-full flex-col">
      <ViewHeader
        title="Spaces"
        subtitle={`Syncing ${selected} of ${rows.length} ${rows.length === 1 ? "space" : "spaces"}. Toggle to change what syncs to this device.`}
        action={
          <button
            type="button"
            disabled={saving}
            onClick={save}
            className={`rounded-lg border px-3 py-1.5 text-xs font-medium transition-colors disabled:opacity-50 ${
              saved
                ? "border-green-200 bg-green-50 text-green-700"
                : "border-transparent bg-blue-600 text-white hover:bg-blue-700"
            }`}
          >
            {saving ? "Saving…" : saved ? "Saved ✓" : "Save changes"}
          </button>
        }
      />
      {loading ? (
        <ViewSpinner />
      ) : rows.length === 0 ? (
        <EmptyState symbol="📂" large title="No spaces found">
          Connect to a Quenzil server to see available spaces.
        </EmptyState>
      ) : (
        <>
          <table className="w-full border-collapse">
            <thead>
              <tr>
                <HeadCell first>Space</HeadCell>
                <HeadCell>Files</HeadCell>
                <HeadCell>Size</HeadCell>
                <HeadCell>Owner</HeadCell>
                <HeadCell last>Sync</HeadCell>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <tr
                  key={row.id}
                  data-space={row.id}
                  onClick={() => toggle(row.id)}
                  className={`cursor-pointer border-b border-gray-100 text-xs hover:bg-gray-50 ${row.isSelected ? "" : "opacity-60"}`}
                >
                  <td className="px-4 py-3 text-sm font-medium text-gray-800">📁 {row.name}</td>
                  <td className="px-2 py-3 text-gray-600">{row.documentCount === null ? "—" : row.documentCount.toLocaleString()}</td>
                  <td className="px-2 py-3 text-gray-600">{row.totalSizeBytes === null ? "—" : formatBytes(row.totalSizeBytes)}</td>
                  <td className="px-2 py-3 text-gray-500">{row.ownerUsername ?? "—"}</td>
                  <td className="px-4 py-3 text-right">
                    <SyncPill on={row.isSelected} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <p className="mt-auto border-t border-gray-100 bg-white px-5 py-3 text-xs text-gray-400">
            Click a row to toggle sync. Press <b>Save changes</b> to apply. New spaces may require a reconnect to start
            syncing.
          </p>
        </>
      )}
    </div>
  );
}

function SyncPill({ on }: { on: boolean }) {
  return (
    <span
      className={`inline-flex items-center gap-1.5 rounded-full px-2 py-0.5 text-xs font-medium ${
        on ? "bg-blue-100 text-blue-700" : "bg-gray-100 text-gray-500"
      }`}
    >
      <span className={`h-2 w-2 rounded-full ${on ? "bg-blue-500" : "bg-gray-400"}`} />
      {on ? "On" : "Off"}
    </span>
  );
}
