// Spaces: which of the server's spaces sync to this device. Rows toggle
// locally; "Save changes" sends the selected ids in row order.
import { listAvailableSpaces, updateSelectedSpaces } from "../bridge/commands";
import { formatBytes } from "../format/bytes";
import { usePolledList } from "../feeds/hooks";
import { SaveButton } from "../ui/SaveButton";
import { useSave } from "../ui/use_save";
import { EmptyState, TableHead, ViewHeader, ViewSpinner } from "./parts";

export const SPACES_POLL_MS = 15_000;
const SAVED_MS = 2_500;

export function SpacesView() {
  // Each answer replaces the rows, unsaved toggles included.
  const { rows, setRows, loading } = usePolledList(listAvailableSpaces, SPACES_POLL_MS);
  const { saving, saved, run, clearSaved } = useSave(SAVED_MS);

  const toggle = (id: string) => {
    setRows((current) => current.map((row) => (row.id === id ? { ...row, isSelected: !row.isSelected } : row)));
    clearSaved();
  };

  const save = () => run(() => updateSelectedSpaces(rows.filter((row) => row.isSelected).map((row) => row.id)));

  const selected = rows.filter((row) => row.isSelected).length;
  return (
    <div className="flex min-h-full flex-col">
      <ViewHeader
        title="Spaces"
        subtitle={`Syncing ${selected} of ${rows.length} ${rows.length === 1 ? "space" : "spaces"}. Toggle to change what syncs to this device.`}
        action={<SaveButton label="Save changes" saving={saving} saved={saved} onClick={save} padding="px-3" />}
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
            <TableHead columns={["Space", "Files", "Size", "Owner", "Sync"]} />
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
