// "1 file", "2 files": a count with its noun, singular only for 1.
export function countOf(n: number, singular: string, plural: string): string {
  return `${n} ${n === 1 ? singular : plural}`;
}
