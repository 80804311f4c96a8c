// The small cross that empties a search or filter field.
import { Icon } from "./icons";

export function ClearButton({ label, onClear, className = "" }: { label: string; onClear: () => void; className?: string }) {
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClear}
      className={`rounded text-gray-500 hover:text-gray-700 ${className}`}
    >
      <Icon name="cross" className="h-3 w-3" />
    </button>
  );
}
