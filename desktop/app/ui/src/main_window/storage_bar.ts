// The sidebar's storage bar: its fill width and colour from the used share.
export interface StorageFill {
  width: string; // "95.0%"
  color: string; // a background class
}

// null: no quota (or a quota of 0), drawn as a full blue 100 bar without fill.
export function storageFill(usedBytes: number, quotaBytes: number | null): StorageFill | null {
  if (quotaBytes === null || quotaBytes <= 0) return null;
  const share = usedBytes / quotaBytes;
  const percent = Math.min(share * 100, 100);
  const color = share > 0.9 ? "bg-red-500" : share > 0.7 ? "bg-amber-400" : "bg-blue-500";
  return { width: `${percent.toFixed(1)}%`, color };
}
