// One wrapper per command the interface calls, each passing exactly the
// command's argument keys. Every wrapper resolves with the command's result
// or rejects with its error text.
import { invoke } from "./transport";
import type {
  ActivityEvent,
  AuthServerConfig,
  ConflictView,
  CurrentUser,
  FailedMutationView,
  LocalFileHit,
  SignOutPlan,
  SpaceView,
  StatusSnapshot,
  StorageStats,
  SyncCapabilities,
  SyncFolderInfo,
  UserProfile,
  UserSettings,
} from "./records";

export const login = (serverUrl: string, username: string, password: string) =>
  invoke<UserProfile>("login", { serverUrl, username, password });
export const getAuthConfig = (serverUrl: string) =>
  invoke<AuthServerConfig>("get_auth_config", { serverUrl });
export const beginExternalLogin = (serverUrl: string, providerId: string | null = null) =>
  invoke<UserProfile>("begin_external_login", { serverUrl, providerId });
export const listAvailableSpaces = () => invoke<SpaceView[]>("list_available_spaces");
export const setSelectedSpaces = (spaceIds: string[]) =>
  invoke<null>("set_selected_spaces", { spaceIds });
export const setSyncFolder = (path: string) => invoke<null>("set_sync_folder", { path });
export const startSync = () => invoke<null>("start_sync");
export const isSetupComplete = () => invoke<boolean>("is_setup_complete");
export const getStatus = () => invoke<StatusSnapshot>("get_status");
export const getRecentActivity = () => invoke<ActivityEvent[]>("get_recent_activity");
export const getActivitySince = (sinceId = 0) =>
  invoke<ActivityEvent[]>("get_activity_since", { sinceId });
export const listConflicts = () => invoke<ConflictView[]>("list_conflicts");
export const getCurrentUser = () => invoke<CurrentUser | null>("get_current_user");
export const searchLocalFiles = (query: string) =>
  invoke<LocalFileHit[]>("search_local_files", { query });
export const pauseSync = () => invoke<null>("pause_sync");
export const resumeSync = () => invoke<null>("resume_sync");
export const openPreferencesWindow = () => invoke<null>("open_preferences_window");
export const getStorageStats = () => invoke<StorageStats>("get_storage_stats");
export const openSyncFolder = () => invoke<null>("open_sync_folder");
export const listFailedMutations = () => invoke<FailedMutationView[]>("list_failed_mutations");
export const retryFailedMutation = (mutationId: string) =>
  invoke<null>("retry_failed_mutation", { mutationId });
export const dismissFailedMutation = (mutationId: string) =>
  invoke<null>("dismiss_failed_mutation", { mutationId });
export const updateSelectedSpaces = (spaceIds: string[]) =>
  invoke<null>("update_selected_spaces", { spaceIds });
export const getSettings = () => invoke<UserSettings>("get_settings");
export const saveSettings = (settings: UserSettings) => invoke<null>("save_settings", { settings });
export const getSyncCapabilities = () => invoke<SyncCapabilities>("get_sync_capabilities");
export const getSyncFolder = () => invoke<SyncFolderInfo | null>("get_sync_folder");
export const syncNow = () => invoke<null>("sync_now");
export const getSignOutPlan = () => invoke<SignOutPlan>("get_sign_out_plan");
export const logout = (deleteLocalOnly = false) => invoke<null>("logout", { deleteLocalOnly });
export const closePreferencesWindow = () => invoke<null>("close_preferences_window");
export const openConfigFolder = () => invoke<null>("open_config_folder");
