// The preferences' controls: a section with its heading, a toggle row and a
// number field that keeps what the user types while it has the focus.
import { useState, type ReactNode } from "react";

export function Section({ label, children }: { label: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1.5">
      <h3 className="section-heading">{label}</h3>
      {children}
    </section>
  );
}

export function ToggleRow({
  label,
  description,
  on,
  disabled = false,
  onChange,
}: {
  label: string;
  description: string;
  on: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-disabled={disabled}
      data-toggle={label}
      onClick={() => !disabled && onChange(!on)}
      className={`flex w-full items-center gap-3 rounded-lg px-3 py-2.5 text-left transition-colors hover:bg-gray-50 ${
        disabled ? "cursor-not-allowed opacity-50" : ""
      }`}
    >
      <span className="min-w-0 flex-1">
        <span className="block text-sm font-medium text-gray-800">{label}</span>
        <span className="block text-xs text-gray-600">{description}</span>
      </span>
      <span
        className={`relative h-5 w-9 shrink-0 rounded-full transition-colors ${on ? "bg-blue-500" : "bg-gray-200"}`}
      >
        <span
          className={`absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-white shadow transition-transform ${
            on ? "translate-x-4" : ""
          }`}
        />
      </span>
    </button>
  );
}

// Shows `text(value)` except while the user edits; each edit stores
// `parse(typed)` at once.
export function NumberField({
  id,
  value,
  step,
  text,
  parse,
  onChange,
}: {
  id: string;
  value: number;
  step: number;
  text: (value: number) => string;
  parse: (typed: string) => number;
  onChange: (value: number) => void;
}) {
  const [editing, setEditing] = useState<string | null>(null);
  return (
    <input
      id={id}
      type="number"
      min={0}
      step={step}
      placeholder="Unlimited"
      value={editing ?? text(value)}
      onFocus={() => setEditing(text(value))}
      onBlur={() => setEditing(null)}
      onChange={(e) => {
        setEditing(e.target.value);
        onChange(parse(e.target.value));
      }}
      className="w-28 shrink-0 rounded-lg border border-gray-200 px-2 py-1 text-sm text-gray-900 outline-none placeholder:text-gray-500 focus:ring-2 focus:ring-blue-300"
    />
  );
}

// A section holding one number field and its hint.
export function NumberSection({
  label,
  hint,
  ...field
}: { label: string; hint: string } & Parameters<typeof NumberField>[0]) {
  return (
    <Section label={label}>
      <div className="flex items-center gap-3">
        <NumberField {...field} />
        <span className="text-xs text-gray-600">{hint}</span>
      </div>
    </Section>
  );
}
