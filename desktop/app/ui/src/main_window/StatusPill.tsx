// The status pill: the state's icon and label in its colours; a click
// opens the view that explains the state.
import type { StatusSnapshot } from "../bridge/records";
import { Icon } from "../ui/icons";
import type { ViewName } from "./Sidebar";
import { pillLabel, statusLook } from "./status_look";

export function StatusPill({ status, onNavigate }: { status: StatusSnapshot; onNavigate: (view: ViewName) => void }) {
  const look = statusLook(status.state);
  return (
    <button
      type="button"
      data-pill={status.state}
      title="Click to view details"
      onClick={() => onNavigate(look.target)}
      className={`flex shrink-0 items-center gap-1.5 rounded-full border px-2.5 py-1 text-xs font-medium whitespace-nowrap transition-colors ${look.pill}`}
    >
      <Icon name={look.icon} className={`h-3.5 w-3.5 ${look.turning ? "animate-spin" : ""}`} />
      <span>{pillLabel(status)}</span>
    </button>
  );
}
