// The Sync tab's note for a build without files on demand: what it would
// need on the platform it runs on.
export function onDemandUnavailableNote(platform: string): string {
  const needed =
    platform === "windows"
      ? " Windows Cloud Files provider (build with --features cfapi)"
      : platform === "macos"
        ? " macOS File Provider extension (build with --features fileprovider)"
        : " platform provider";
  return `Files on demand isn't available in this build. It needs the${needed}. Everything else works normally; files sync in full.`;
}
