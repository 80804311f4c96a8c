// The turning ring: a transparent top edge, one turn a second.
interface SpinnerProps {
  size: number; // px
  className: string; // ring colour classes, e.g. "border-blue-500"
  top?: string; // the top edge's class: transparent unless given
}

export function Spinner({ size, className, top = "border-t-transparent" }: SpinnerProps) {
  const sizes: Record<number, string> = {
    12: "h-3 w-3 border-2",
    14: "h-3.5 w-3.5 border-2",
    16: "h-4 w-4 border-2",
    20: "h-5 w-5 border-2",
  };
  return (
    <span
      role="status"
      aria-label="Loading"
      className={`inline-block animate-spin rounded-full ${sizes[size] ?? sizes[16]} ${className} ${top}`}
    />
  );
}
