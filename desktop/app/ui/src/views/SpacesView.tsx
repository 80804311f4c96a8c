// Spaces: which of the server's spaces sync to this device. Each row's
// switch (or a click anywhere on the row) toggles it locally; "Save
// changes" sends the selected ids in row order. A failed save says why.
import { listAvailableSpaces, updateSelectedSpaces } from "../bridge/commands";
import { formatBytes } from "../format/bytes";
import { usePolledList } from "../feeds/hooks";
import { ErrorLine } from "../ui/ErrorLine";
import { Icon } from "../ui/icons";
import { SaveButton } from "../ui/SaveButton";
import { useSave } from "../ui/use_save";
import { EmptyState, TableHead, ViewHeader, ViewSpinner } from "./parts";

export const SPACES_POLL_MS = 15_000;
const SAVED_MS = 2_500;

export function SpacesView() {
  // Each answer replaces the rows, unsaved toggles included.
  const { rows, setRows, loading } = usePolledList(listAvailableSpaces, SPACES_POLL_MS);
  const { saving, saved, failure, run, clearSaved } = useSave(SAVED_MS);

  const toggle = (id: string) => {
    setRows((current) => current.map((row) => (row.id === id ? { ...row, isSelected: !row.isSelected } : row)));
    clearSaved();
  };

  const save = () => run(updateSelectedSpaces(rows.filter((row) => row.isSelected).map((row) => row.id)));

  const selected = rows.filter((row) => row.isSelected).length;
  return (
    <div className="flex min-h-full flex-col">
      <ViewHeader
        title="Spaces"
        subtitle={`Syncing ${selected} of ${rows.length} ${rows.length === 1 ? "space" : "spaces"}. Toggle to change what syncs to this device.`}
        action={<SaveButton label="Save changes" saving={saving} saved={saved} onClick={save} padding="px-3" />}
      />
      {failure !== null && (
        <div className="px-5 pt-3">
          <ErrorLine text={failure} />
        </div>
      )}
      {loading ? (
        <ViewSpinner />
      ) : rows.length === 0 ? (
        <EmptyState icon="folder-open" large title="No spaces found">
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
                  className="cursor-pointer border-b border-gray-100 text-xs hover:bg-gray-50"
                >
                  {/* A space that does not sync is muted by its name's colour, not by
                      fading the row: faded text would be hard to read. */}
                  <td className={`px-4 py-3 text-sm font-medium ${row.isSelected ? "text-gray-800" : "text-gray-600"}`}>
                    <span className="flex items-center gap-1.5">
                      <Icon name="folder" className="h-4 w-4 text-gray-500" />
                      <span data-space-name>{row.name}</span>
                    </span>
                  </td>
                  <td className="px-2 py-3 text-gray-600">{row.documentCount === null ? "—" : row.documentCount.toLocaleString()}</td>
                  <td className="px-2 py-3 text-gray-600">{row.totalSizeBytes === null ? "—" : formatBytes(row.totalSizeBytes)}</td>
                  <td className="px-2 py-3 text-gray-600">{row.ownerUsername ?? "—"}</td>
                  <td className="px-4 py-3 text-right">
                    <SyncSwitch name={row.name} on={row.isSelected} onToggle={() => toggle(row.id)} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <p className="mt-auto border-t border-gray-100 bg-white px-5 py-3 text-xs text-gray-600">
            Click a row to toggle sync. Press <b>Save changes</b> to apply. New spaces may require a reconnect to start
            syncing.
          </p>
        </>
      )}
    </div>
  );
}

// The row's "On" / "Off" pill, a switch of its own for the keyboard.
function SyncSwitch({ name, on, onToggle }: { name: string; on: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={`Sync ${name}`}
      onClick={(event) => {
        // The row's own click would toggle it back.
        event.stopPropagation();
        onToggle();
      }}
      className={`inline-flex items-center gap-1.5 rounded-full px-2 py-0.5 text-xs font-medium ${
        on ? "bg-blue-100 text-blue-700" : "bg-gray-100 text-gray-600"
      }`}
    >
      <span className={`h-2 w-2 rounded-full ${on ? "bg-blue-500" : "bg-gray-400"}`} />
      {on ? "On" : "Off"}
    </button>
  );
}
