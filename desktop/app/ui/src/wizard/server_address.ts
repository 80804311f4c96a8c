// What the Connect step checks of a server address: "http://" or "https://"
// in lower case and at least two more characters, blanks around ignored.
const VALID = /^https?:\/\/.{2,}/;

export function isValidServerText(text: string): boolean {
  return VALID.test(text.trim());
}

// An address whose sign-in would travel unencrypted: "http://" to a host
// that is not this machine. The password and then the token would cross the
// network in clear, so the Connect step warns beside the field.
export function sendsCredentialsInClear(text: string): boolean {
  const trimmed = text.trim();
  if (!/^http:\/\//.test(trimmed)) return false;
  let host: string;
  try {
    host = new URL(trimmed).hostname.toLowerCase();
  } catch {
    return true;
  }
  if (host === "localhost" || host.endsWith(".localhost")) return false;
  if (host === "[::1]") return false;
  return !/^127(\.\d{1,3}){3}$/.test(host);
}
