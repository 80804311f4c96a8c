// The records the program sends: command results and event payloads, with
// the program's own keys. Times are RFC 3339 texts.

export type SyncState = "idle" | "syncing" | "retrying" | "has_errors" | "offline" | "paused";
export type SyncMode = "mirror" | "onDemand";

export interface StatusSnapshot {
  state: SyncState | string;
  pendingCount: number;
  failedCount: number;
  conflictCount: number;
  lastSyncAt: string | null;
  lastError: string | null;
  syncRootDisplay: string;
  updatedAt: string;
}

export type ActivityKind =
  | "uploaded_remote"
  | "uploaded_local"
  | "deleted_remote"
  | "deleted_local"
  | "moved_local"
  | "updated_remote"
  | "lock_acquired"
  | "lock_released"
  | "conflict_detected"
  | "sync_error"
  | "daemon_started";

export interface ActivityEvent {
  id: number;
  at: string;
  kind: ActivityKind | string;
  fileName: string;
  byUser: string | null;
  spaceName: string | null;
  isMine: boolean;
  detail: string | null;
}

export interface ConflictView {
  fileName: string;
  conflictedCopyName: string;
  detectedAt: string;
}

export type FailedMutationKind = "upload" | "delete" | "move" | "create_folder";

export interface FailedMutationView {
  mutationId: string;
  fileName: string;
  errorMessage: string;
  attemptCount: number;
  failedAt: string;
  kind: FailedMutationKind | string;
}

export interface SpaceView {
  id: string;
  name: string;
  documentCount: number | null;
  totalSizeBytes: number | null;
  ownerUsername: string | null;
  isSelected: boolean;
}

export interface LocalFileHit {
  fileName: string;
  relativePath: string;
  sizeBytes: number;
  modifiedAt: string;
  isDir: boolean;
}

export interface CurrentUser {
  username: string;
  email: string;
  initials: string;
  serverUrl: string;
}

export interface UserProfile {
  username: string;
  email: string;
  role: string;
}

export interface SyncFolderInfo {
  path: string;
  display: string;
}

export interface StorageStats {
  usedBytes: number;
  fileCount: number;
  quotaBytes: number | null;
}

export interface SignOutPlan {
  clearsLocalFiles: boolean;
  localOnlyCount: number;
}

export interface SyncCapabilities {
  onDemandAvailable: boolean;
  platform: string;
  logPath: string;
}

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

export interface ProviderMetadata {
  id: string;
  label: string;
  icon: string;
  login_path: string;
  desktop_login_path: string;
  configured: boolean;
}

export interface AuthServerConfig {
  allow_local_auth: boolean;
  desktop_external_auth_enabled: boolean;
  enable_per_user_watch: boolean;
  providers: ProviderMetadata[];
}

export interface AuthStatePayload {
  isAuthenticated: boolean;
  isSetupComplete: boolean;
}
