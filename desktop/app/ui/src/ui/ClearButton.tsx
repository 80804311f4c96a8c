// The small cross that empties a search or filter field.
import { CrossIcon } from "./icons";

export function ClearButton({ label, onClear, className = "" }: { label: string; onClear: () => void; className?: string }) {
  return (
    <button type="button" aria-label={label} onClick={onClear} className={`text-gray-400 hover:text-gray-600 ${className}`}>
      <CrossIcon className="h-3 w-3" />
    </button>
  );
}
