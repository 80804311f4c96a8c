// Pieces the main screen's views share: the heading band, the empty state
// and the table's header cells.
import type { ReactNode } from "react";
import { Icon, type IconName } from "../ui/icons";
import { Spinner } from "../ui/Spinner";

export function ViewHeader({ title, subtitle, action }: { title: string; subtitle: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex items-start justify-between gap-3 border-b border-gray-200 bg-white px-5 pt-5 pb-3">
      <div className="min-w-0">
        <h2 className="text-sm font-semibold text-gray-800">{title}</h2>
        <p data-subtitle className="text-xs text-gray-600">
          {subtitle}
        </p>
      </div>
      {action}
    </div>
  );
}

export function EmptyState({
  icon,
  large,
  title,
  children,
}: {
  icon: IconName;
  large?: boolean;
  title: string;
  children?: ReactNode;
}) {
  return (
    <div data-empty className="flex flex-col items-center py-16 text-center text-gray-500">
      <Icon name={icon} className={`text-gray-400 ${large ? "h-9 w-9" : "h-8 w-8"}`} />
      <p className="mt-2 text-sm font-medium text-gray-600">{title}</p>
      {children && <div className="text-xs">{children}</div>}
    </div>
  );
}

export function ViewSpinner() {
  return (
    <div className="flex justify-center py-16">
      <Spinner size={20} className="border-blue-500" />
    </div>
  );
}

// A table's sticky heading row: the first and last columns with 16 px
// sides, the last right-aligned; an empty first heading is the 32 px
// symbol column. `className` per column hides one in a narrow view.
export function TableHead({ columns }: { columns: ReadonlyArray<string | { label: string; className: string }> }) {
  return (
    <thead>
      <tr>
        {columns.map((column, i) => {
          const label = typeof column === "string" ? column : column.label;
          const extra = typeof column === "string" ? "" : column.className;
          const first = i === 0;
          const last = i === columns.length - 1;
          return (
            <th
              key={`${i}-${label}`}
              scope="col"
              aria-label={label === "" ? "Kind" : undefined}
              className={`table-head sticky top-0 z-[1] border-b border-gray-200 bg-gray-50 py-2 text-xs font-semibold tracking-wide text-gray-600 uppercase ${
                first || last ? "px-4" : "px-2"
              } ${last ? "text-right" : "text-left"} ${first && label === "" ? "w-8" : ""} ${extra}`}
            >
              {label}
            </th>
          );
        })}
      </tr>
    </thead>
  );
}
