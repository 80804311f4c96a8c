// The records the program sends (command results and event payloads) with
// the program's own keys, and the decoder of each. Times are RFC 3339
// texts. Words the interface does not know are read as its fallback: an
// unknown sync state as "idle", an unknown activity or failed-change kind as
// "other".
import { count, exactly, flag, listOf, nullable, omittable, oneOf, record, text, type Decoder } from "./decode";

export const SYNC_STATES = ["idle", "syncing", "retrying", "has_errors", "offline", "paused"] as const;
export type SyncState = (typeof SYNC_STATES)[number];
export const SYNC_MODES = ["mirror", "onDemand"] as const;
export type SyncMode = (typeof SYNC_MODES)[number];

export interface StatusSnapshot {
  state: SyncState;
  pendingCount: number;
  failedCount: number;
  conflictCount: number;
  lastSyncAt: string | null;
  lastError: string | null;
  syncRootDisplay: string;
  updatedAt: string;
}
export const statusSnapshot: Decoder<StatusSnapshot> = record({
  state: oneOf(SYNC_STATES, "idle"),
  pendingCount: count,
  failedCount: count,
  conflictCount: count,
  lastSyncAt: nullable(text),
  lastError: nullable(text),
  syncRootDisplay: text,
  updatedAt: text,
});

export const ACTIVITY_KINDS = [
  "uploaded_remote",
  "uploaded_local",
  "deleted_remote",
  "deleted_local",
  "moved_local",
  "updated_remote",
  "lock_acquired",
  "lock_released",
  "conflict_detected",
  "sync_error",
  "daemon_started",
] as const;
export type ActivityKind = (typeof ACTIVITY_KINDS)[number] | "other";

export interface ActivityEvent {
  id: number;
  at: string;
  kind: ActivityKind;
  fileName: string;
  byUser: string | null;
  spaceName: string | null;
  isMine: boolean;
  detail: string | null;
}
export const activityEvent: Decoder<ActivityEvent> = record({
  id: count,
  at: text,
  kind: oneOf(ACTIVITY_KINDS, "other"),
  fileName: text,
  byUser: nullable(text),
  spaceName: nullable(text),
  isMine: flag,
  // Left out of the entry when there is none.
  detail: omittable(text),
});

export interface ConflictView {
  fileName: string;
  conflictedCopyName: string;
  detectedAt: string;
}
export const conflictView: Decoder<ConflictView> = record({ fileName: text, conflictedCopyName: text, detectedAt: text });

export const FAILED_MUTATION_KINDS = ["upload", "delete", "move", "create_folder"] as const;
export type FailedMutationKind = (typeof FAILED_MUTATION_KINDS)[number] | "other";

export interface FailedMutationView {
  mutationId: string;
  fileName: string;
  errorMessage: string;
  attemptCount: number;
  failedAt: string;
  kind: FailedMutationKind;
}
export const failedMutationView: Decoder<FailedMutationView> = record({
  mutationId: text,
  fileName: text,
  errorMessage: text,
  attemptCount: count,
  failedAt: text,
  kind: oneOf(FAILED_MUTATION_KINDS, "other"),
});

export interface SpaceView {
  id: string;
  name: string;
  documentCount: number | null;
  totalSizeBytes: number | null;
  ownerUsername: string | null;
  isSelected: boolean;
}
export const spaceView: Decoder<SpaceView> = record({
  id: text,
  name: text,
  documentCount: nullable(count),
  totalSizeBytes: nullable(count),
  ownerUsername: nullable(text),
  isSelected: flag,
});

export interface LocalFileHit {
  fileName: string;
  relativePath: string;
  sizeBytes: number;
  modifiedAt: string;
  isDir: boolean;
}
export const localFileHit: Decoder<LocalFileHit> = record({
  fileName: text,
  relativePath: text,
  sizeBytes: count,
  modifiedAt: text,
  isDir: flag,
});

export interface CurrentUser {
  username: string;
  email: string;
  initials: string;
  serverUrl: string;
}
export const currentUser: Decoder<CurrentUser> = record({ username: text, email: text, initials: text, serverUrl: text });

export interface UserProfile {
  username: string;
  email: string;
  role: string;
}
export const userProfile: Decoder<UserProfile> = record({ username: text, email: text, role: text });

export interface SyncFolderInfo {
  path: string;
  display: string;
}
export const syncFolderInfo: Decoder<SyncFolderInfo> = record({ path: text, display: text });

export interface StorageStats {
  usedBytes: number;
  fileCount: number;
  quotaBytes: number | null;
}
export const storageStats: Decoder<StorageStats> = record({ usedBytes: count, fileCount: count, quotaBytes: nullable(count) });

export interface SignOutPlan {
  clearsLocalFiles: boolean;
  localOnlyCount: number;
}
export const signOutPlan: Decoder<SignOutPlan> = record({ clearsLocalFiles: flag, localOnlyCount: count });

export interface SyncCapabilities {
  onDemandAvailable: boolean;
  platform: string;
  logPath: string;
}
export const syncCapabilities: Decoder<SyncCapabilities> = record({ onDemandAvailable: flag, platform: text, logPath: text });

export interface UserSettings {
  launchAtLogin: boolean;
  downloadBpsLimit: number;
  uploadBpsLimit: number;
  notifyUploads: boolean;
  notifyConflicts: boolean;
  notifyLockEvents: boolean;
  notifyErrors: boolean;
  syncMode: SyncMode;
  storageBudgetBytes: number;
}
// The mode is read exactly: settings with a mode the interface does not
// know are not edited (Save would write back a mode it cannot show).
export const userSettings: Decoder<UserSettings> = record({
  launchAtLogin: flag,
  downloadBpsLimit: count,
  uploadBpsLimit: count,
  notifyUploads: flag,
  notifyConflicts: flag,
  notifyLockEvents: flag,
  notifyErrors: flag,
  syncMode: exactly(SYNC_MODES),
  storageBudgetBytes: count,
});

// Of a sign-in provider the wizard reads the id and the label only.
export interface ProviderMetadata {
  id: string;
  label: string;
}
export interface AuthServerConfig {
  allow_local_auth: boolean;
  desktop_external_auth_enabled: boolean;
  providers: ProviderMetadata[];
}
export const authServerConfig: Decoder<AuthServerConfig> = record({
  allow_local_auth: flag,
  desktop_external_auth_enabled: flag,
  providers: listOf(record<ProviderMetadata>({ id: text, label: text })),
});

export interface AuthStatePayload {
  isAuthenticated: boolean;
  isSetupComplete: boolean;
}
export const authStatePayload: Decoder<AuthStatePayload> = record({ isAuthenticated: flag, isSetupComplete: flag });

// Where a browser sign-in sends the user, once the program has tried to
// open it: the address to open by hand when `browserOpened` is false.
export interface BrowserSignInPayload {
  address: string;
  browserOpened: boolean;
}
export const browserSignInPayload: Decoder<BrowserSignInPayload> = record({ address: text, browserOpened: flag });
