// The Spaces step: the server's spaces with check boxes; the selection is
// saved in the order the ids entered it.
import { useState } from "react";
import { listAvailableSpaces, setSelectedSpaces } from "../bridge/commands";
import type { SpaceView } from "../bridge/records";
import { formatBytes } from "../format/bytes";
import { useCall, useOnShow } from "../feeds/hooks";
import { ErrorLine } from "../ui/ErrorLine";
import { Icon } from "../ui/icons";
import { PrimaryButton, StepFooter, StepHeading } from "./parts";

export function SpacesStep({ onBack, onSaved }: { onBack: () => void; onSaved: () => void }) {
  const [spaces, setSpaces] = useState<SpaceView[]>([]);
  const [selected, setSelected] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const call = useCall();

  useOnShow(() =>
    call(
      listAvailableSpaces(),
      (answer) => {
        setSpaces(answer);
        setSelected(answer.filter((space) => space.isSelected).map((space) => space.id));
        setLoading(false);
      },
      (text) => {
        setError(text);
        setLoading(false);
      },
    ),
  );

  const toggle = (id: string) =>
    setSelected((current) => (current.includes(id) ? current.filter((x) => x !== id) : [...current, id]));
  const selectAll = () =>
    setSelected((current) => [...current, ...spaces.map((s) => s.id).filter((id) => !current.includes(id))]);

  const save = () => {
    setSaving(true);
    call(setSelectedSpaces(selected), onSaved, (text) => {
      setError(text);
      setSaving(false);
    });
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex min-h-0 flex-1 flex-col px-8 pt-3">
        <StepHeading title="Choose spaces to sync" subtitle="Select which spaces to mirror locally" onBack={onBack} />
        <div className="mt-4 flex items-center gap-2 text-xs">
          <button type="button" className="rounded text-blue-600 hover:underline" onClick={selectAll}>
            Select all
          </button>
          <span className="h-3 w-px bg-gray-200" aria-hidden="true" />
          <button type="button" className="rounded text-gray-600 hover:underline" onClick={() => setSelected([])}>
            Deselect all
          </button>
          {selected.length > 0 && <span className="ml-auto text-gray-500">{selected.length} selected</span>}
        </div>
        <div className="thin-scrollbar mt-2 flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-0.5" role="group" aria-label="Spaces">
          {error !== null ? (
            <ErrorLine text={error} />
          ) : loading ? (
            [0, 1, 2, 3].map((i) => <div key={i} className="h-12 shrink-0 animate-pulse rounded-xl bg-gray-100" />)
          ) : spaces.length === 0 ? (
            <p className="py-6 text-center text-sm text-gray-500">No spaces found</p>
          ) : (
            spaces.map((space) => (
              <SpaceRow key={space.id} space={space} selected={selected.includes(space.id)} onToggle={() => toggle(space.id)} />
            ))
          )}
        </div>
      </div>
      <StepFooter>
        <PrimaryButton disabled={saving || selected.length === 0} onClick={save}>
          {saving ? "Saving…" : "Continue →"}
        </PrimaryButton>
      </StepFooter>
    </div>
  );
}

function SpaceRow({ space, selected, onToggle }: { space: SpaceView; selected: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={selected}
      onClick={onToggle}
      className="flex w-full shrink-0 items-center gap-3 rounded-xl border border-gray-200 px-3 py-2 text-left transition-colors hover:bg-gray-50"
    >
      <span
        className={`flex h-4 w-4 shrink-0 items-center justify-center rounded ${
          selected ? "bg-blue-600 text-white" : "border border-gray-400"
        }`}
      >
        {selected && <Icon name="check" className="h-3 w-3" />}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium text-gray-900">{space.name}</span>
        {space.ownerUsername !== null && (
          <span className="block truncate text-xs text-gray-500">by {space.ownerUsername}</span>
        )}
      </span>
      <span className="shrink-0 text-right text-xs text-gray-500">
        {space.documentCount !== null && <span className="block">{space.documentCount} docs</span>}
        {space.totalSizeBytes !== null && <span className="block">{formatBytes(space.totalSizeBytes)}</span>}
      </span>
    </button>
  );
}
