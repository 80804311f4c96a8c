// The preferences' number fields: limits in MB/s and the budget in GB, kept
// in bytes (per second). 0 is "no limit" and shows an empty field.
const MIB = 1_048_576;
const GIB = 1_073_741_824;

export function limitFieldText(bytesPerSecond: number): string {
  return bytesPerSecond === 0 ? "" : (bytesPerSecond / MIB).toFixed(1);
}

export function budgetFieldText(bytes: number): string {
  return bytes === 0 ? "" : (bytes / GIB).toFixed(0);
}

// A text that is not a number stores 0. A negative number (typed past the
// field's minimum) stores 0 too: the settings hold no negative size.
function fromField(text: string, unit: number): number {
  const value = Number(text);
  if (text.trim() === "" || !Number.isFinite(value) || value <= 0) return 0;
  return Math.round(value * unit);
}

export const limitFromField = (text: string) => fromField(text, MIB);
export const budgetFromField = (text: string) => fromField(text, GIB);
