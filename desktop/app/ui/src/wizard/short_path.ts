// The chosen sync folder as the Folder step shows it: a folder inside the
// user's home starts with "~"; another long path keeps only its last two
// names.
const UNIX_HOME = /^\/(?:Users|home)\/[^/]+/;
const WINDOWS_HOME = /^[A-Za-z]:\\Users\\[^\\]+/;

export function shortenPath(path: string): string {
  const slashed = path.replace(/\\/g, "/");
  const unix = UNIX_HOME.exec(slashed);
  if (unix) return `~${slashed.slice(unix[0].length)}`;
  const windows = WINDOWS_HOME.exec(path);
  if (windows) return `~${path.slice(windows[0].length).replace(/\\/g, "/")}`;
  const parts = slashed.split("/").filter((part) => part.length > 0);
  if (parts.length > 2) return `…/${parts.slice(-2).join("/")}`;
  return path;
}
