// The blue save button that turns green with "Saved" and a check after a
// success.
import { Icon } from "./icons";

export function SaveButton({
  label,
  saving,
  saved,
  onClick,
  padding,
}: {
  label: string;
  saving: boolean;
  saved: boolean;
  onClick: () => void;
  padding: string; // side spacing class
}) {
  return (
    <button
      type="button"
      data-primary
      disabled={saving}
      onClick={onClick}
      className={`inline-flex shrink-0 items-center gap-1 rounded-lg border py-1.5 text-xs font-medium transition-colors disabled:opacity-50 ${padding} ${
        saved ? "border-green-200 bg-green-50 text-green-700" : "border-transparent bg-blue-600 text-white hover:bg-blue-700"
      }`}
    >
      {saving ? "Saving…" : saved ? "Saved" : label}
      {saved && !saving && <Icon name="check" className="h-3.5 w-3.5" />}
    </button>
  );
}
