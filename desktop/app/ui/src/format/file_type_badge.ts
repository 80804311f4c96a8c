// The icon and colour that stand for a file by its extension.
import type { IconName } from "../ui/icons";

export interface Badge {
  icon: IconName;
  color: string; // a text colour class
}

const BADGES: ReadonlyArray<[readonly string[], Badge]> = [
  [["pdf"], { icon: "document-pdf", color: "text-red-600" }],
  [["docx", "doc"], { icon: "document-word", color: "text-blue-600" }],
  [["xlsx", "xls"], { icon: "spreadsheet", color: "text-green-600" }],
  [["pptx", "ppt"], { icon: "presentation", color: "text-orange-500" }],
  [["png", "jpg", "jpeg", "gif", "webp"], { icon: "image", color: "text-purple-500" }],
  [["mp4", "mov", "avi"], { icon: "film", color: "text-pink-500" }],
  [["mp3", "wav"], { icon: "music", color: "text-indigo-500" }],
  [["zip", "tar", "gz"], { icon: "archive", color: "text-amber-600" }],
  [["txt", "md"], { icon: "document-text", color: "text-gray-500" }],
];
const OTHER: Badge = { icon: "document", color: "text-gray-500" };

// The extension is the text after the last "." (a name without one counts
// whole), lower-cased.
export function fileTypeBadge(fileName: string): Badge {
  const extension = fileName.slice(fileName.lastIndexOf(".") + 1).toLowerCase();
  for (const [extensions, badge] of BADGES) {
    if (extensions.includes(extension)) return badge;
  }
  return OTHER;
}
