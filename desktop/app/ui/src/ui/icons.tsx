// Every symbol the interface draws, as its own line icons in the current
// text colour: no symbol depends on a font the system may not have (a
// colour-emoji font least of all). Each icon carries its name in
// data-icon, so a test can tell which one is drawn.
import type { ReactNode } from "react";

const DOCUMENT = "M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z";
const DOCUMENT_FOLD = "M14 3v5h5";
const FOLDER = "M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z";

// Drawn with strokes unless the icon is filled.
const ICONS = {
  home: [<path key="a" d="M3 11l9-8 9 8" />, <path key="b" d="M5 10v10h14V10" />, <path key="c" d="M10 20v-6h4v6" />],
  activity: [<path key="a" d="M3 12h4l3-8 4 16 3-8h4" />],
  bell: [<path key="a" d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9" />, <path key="b" d="M10.3 21a1.94 1.94 0 0 0 3.4 0" />],
  squares: [
    <rect key="a" x="3" y="3" width="7" height="7" rx="1" />,
    <rect key="b" x="14" y="3" width="7" height="7" rx="1" />,
    <rect key="c" x="3" y="14" width="7" height="7" rx="1" />,
    <rect key="d" x="14" y="14" width="7" height="7" rx="1" />,
  ],
  warning: [
    <path key="a" d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />,
    <path key="b" d="M12 9v4" />,
    <path key="c" d="M12 17h.01" />,
  ],
  folder: [<path key="a" d={FOLDER} />],
  "folder-open": [
    <path key="a" d="M3 7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1" />,
    <path key="b" d="M3 7v10a2 2 0 0 0 2 2h12.5a2 2 0 0 0 1.9-1.4L21.5 11H7.4a2 2 0 0 0-1.9 1.4L3 19" />,
  ],
  document: [<path key="a" d={DOCUMENT} />, <path key="b" d={DOCUMENT_FOLD} />],
  "document-text": [
    <path key="a" d={DOCUMENT} />,
    <path key="b" d={DOCUMENT_FOLD} />,
    <path key="c" d="M9 13h6" />,
    <path key="d" d="M9 17h6" />,
  ],
  "document-pdf": [<path key="a" d={DOCUMENT} />, <path key="b" d={DOCUMENT_FOLD} />, <path key="c" d="M9 15h6" />],
  "document-word": [
    <path key="a" d={DOCUMENT} />,
    <path key="b" d={DOCUMENT_FOLD} />,
    <path key="c" d="M8.5 12l1.5 6 2-4 2 4 1.5-6" />,
  ],
  spreadsheet: [<rect key="a" x="3" y="4" width="18" height="16" rx="2" />, <path key="b" d="M3 10h18M3 15h18M9 4v16" />],
  presentation: [<path key="a" d="M3 4h18M5 4v11h14V4M12 15v4M8 20h8" />],
  image: [
    <rect key="a" x="3" y="3" width="18" height="18" rx="2" />,
    <circle key="b" cx="9" cy="9" r="2" />,
    <path key="c" d="M21 15l-5-5L5 21" />,
  ],
  film: [<rect key="a" x="3" y="3" width="18" height="18" rx="2" />, <path key="b" d="M7 3v18M17 3v18M3 8h4M3 16h4M17 8h4M17 16h4" />],
  music: [<path key="a" d="M9 18V5l12-2v13" />, <circle key="b" cx="6" cy="18" r="3" />, <circle key="c" cx="18" cy="16" r="3" />],
  archive: [<path key="a" d="M20 8v12H4V8" />, <rect key="b" x="2" y="3" width="20" height="5" rx="1" />, <path key="c" d="M10 12h4" />],
  search: [<circle key="a" cx="11" cy="11" r="7" />, <path key="b" d="M21 21l-4.3-4.3" />],
  cross: [<path key="a" d="M18 6L6 18M6 6l12 12" />],
  gear: [
    <circle key="a" cx="12" cy="12" r="3" />,
    <path
      key="b"
      d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 0 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 0 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 1-1.51V3a2 2 0 0 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 0 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z"
    />,
  ],
  "chevron-left": [<path key="a" d="M15 18l-6-6 6-6" />],
  info: [<circle key="a" cx="12" cy="12" r="9" />, <path key="b" d="M12 16v-4M12 8h.01" />],
  check: [<path key="a" d="M5 12l5 5L20 7" />],
  "check-circle": [<circle key="a" cx="12" cy="12" r="9" />, <path key="b" d="M8 12l3 3 5-6" />],
  turning: [<path key="a" d="M20 12a8 8 0 1 1-2.34-5.66" />, <path key="b" d="M20 4v5h-5" />],
  circle: [<circle key="a" cx="12" cy="12" r="8" />],
  cloud: [<path key="a" d="M17.5 19H7a5 5 0 1 1 1-9.9A6.5 6.5 0 0 1 20.5 11a4 4 0 0 1-3 8z" />],
  trash: [<path key="a" d="M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3" />],
  "moved": [<path key="a" d="M4 5v6a4 4 0 0 0 4 4h12" />, <path key="b" d="M16 11l4 4-4 4" />],
  pencil: [<path key="a" d="M16 3l5 5L8 21H3v-5zM14 5l5 5" />],
  lock: [<rect key="a" x="5" y="11" width="14" height="10" rx="2" />, <path key="b" d="M8 11V7a4 4 0 0 1 8 0v4" />],
  unlock: [<rect key="a" x="5" y="11" width="14" height="10" rx="2" />, <path key="b" d="M8 11V7a4 4 0 0 1 7.7-1.5" />],
  exclamation: [<path key="a" d="M12 5v9M12 19h.01" />],
  target: [<circle key="a" cx="12" cy="12" r="8" />, <circle key="b" cx="12" cy="12" r="3" fill="currentColor" />],
  dot: [<circle key="a" cx="12" cy="12" r="3" fill="currentColor" />],
  "arrow-up": [<path key="a" d="M12 19V5M5 12l7-7 7 7" />],
  "arrow-up-right": [<path key="a" d="M7 17L17 7M8 7h9v9" />],
  "arrow-right": [<path key="a" d="M5 12h14M13 6l6 6-6 6" />],
  inbox: [<path key="a" d="M3 13l3-8h12l3 8v6H3zM3 13h5l1 3h6l1-3h5" />],
} satisfies Record<string, ReactNode[]>;

const FILLED = {
  "folder-filled": [<path key="a" d={FOLDER} />],
  play: [<path key="a" d="M7 4.5v15a1 1 0 0 0 1.5.9l12-7.5a1 1 0 0 0 0-1.7l-12-7.5A1 1 0 0 0 7 4.5z" />],
  pause: [<rect key="a" x="6" y="4" width="4" height="16" rx="1" />, <rect key="b" x="14" y="4" width="4" height="16" rx="1" />],
} satisfies Record<string, ReactNode[]>;

export type IconName = keyof typeof ICONS | keyof typeof FILLED;

// The icon `name`, sized and coloured by `className` (e.g. "h-4 w-4
// text-gray-500"). Decorative: the text beside it says what it means.
export function Icon({ name, className }: { name: IconName; className?: string }) {
  const filled = Object.hasOwn(FILLED, name);
  const shapes = filled ? FILLED[name as keyof typeof FILLED] : ICONS[name as keyof typeof ICONS];
  return (
    <svg
      data-icon={name}
      viewBox="0 0 24 24"
      fill={filled ? "currentColor" : "none"}
      stroke={filled ? "none" : "currentColor"}
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      className={`inline-block shrink-0 ${className ?? ""}`}
    >
      {shapes}
    </svg>
  );
}
