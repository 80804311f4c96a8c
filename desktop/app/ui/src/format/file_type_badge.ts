// The symbol and colour that stand for a file by its extension.
export interface Badge {
  symbol: string;
  color: string; // a text colour class
}

const BADGES: ReadonlyArray<[readonly string[], Badge]> = [
  [["pdf"], { symbol: "📄", color: "text-red-600" }],
  [["docx", "doc"], { symbol: "📝", color: "text-blue-600" }],
  [["xlsx", "xls"], { symbol: "📊", color: "text-green-600" }],
  [["pptx", "ppt"], { symbol: "📑", color: "text-orange-500" }],
  [["png", "jpg", "jpeg", "gif", "webp"], { symbol: "🖼", color: "text-purple-500" }],
  [["mp4", "mov", "avi"], { symbol: "🎬", color: "text-pink-500" }],
  [["mp3", "wav"], { symbol: "🎵", color: "text-indigo-500" }],
  [["zip", "tar", "gz"], { symbol: "📦", color: "text-amber-600" }],
  [["txt", "md"], { symbol: "📃", color: "text-gray-500" }],
];
const OTHER: Badge = { symbol: "📄", color: "text-gray-500" };

// The extension is the text after the last "." (a name without one counts
// whole), lower-cased.
export function fileTypeBadge(fileName: string): Badge {
  const extension = fileName.slice(fileName.lastIndexOf(".") + 1).toLowerCase();
  for (const [extensions, badge] of BADGES) {
    if (extensions.includes(extension)) return badge;
  }
  return OTHER;
}
