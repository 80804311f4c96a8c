// Pieces the main screen's views share: the heading band, the empty state
// and the table's header cells.
import type { ReactNode } from "react";
import { Spinner } from "../ui/Spinner";

export function ViewHeader({ title, subtitle, action }: { title: string; subtitle: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex items-start justify-between border-b border-gray-200 bg-white px-5 pt-5 pb-3">
      <div>
        <h2 className="text-sm font-semibold text-gray-800">{title}</h2>
        <p data-subtitle className="text-xs text-gray-500">
          {subtitle}
        </p>
      </div>
      {action}
    </div>
  );
}

export function EmptyState({
  symbol,
  large,
  title,
  children,
}: {
  symbol: string;
  large?: boolean;
  title: string;
  children?: ReactNode;
}) {
  return (
    <div data-empty className="flex flex-col items-center py-16 text-center text-gray-400">
      <span className={large ? "text-4xl" : "text-3xl"}>{symbol}</span>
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
// symbol column.
export function TableHead({ columns }: { columns: string[] }) {
  return (
    <thead>
      <tr>
        {columns.map((column, i) => {
          const first = i === 0;
          const last = i === columns.length - 1;
          return (
            <th
              key={`${i}-${column}`}
              className={`sticky top-0 border-b border-gray-200 bg-gray-50 py-2 text-xs font-semibold tracking-wide text-gray-500 uppercase ${
                first || last ? "px-4" : "px-2"
              } ${last ? "text-right" : "text-left"} ${first && column === "" ? "w-8" : ""}`}
            >
              {column}
            </th>
          );
        })}
      </tr>
    </thead>
  );
}
