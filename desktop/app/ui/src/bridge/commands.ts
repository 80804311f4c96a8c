// One wrapper per command the interface calls, each passing exactly the
// command's argument keys and reading its result with the result's
// decoder. Every wrapper resolves with the typed result or rejects with the
// error text.
import { flag, listOf, nothing, nullable } from "./decode";
import {
  activityEvent,
  authServerConfig,
  conflictView,
  currentUser,
  failedMutationView,
  localFileHit,
  signOutPlan,
  spaceView,
  statusSnapshot,
  storageStats,
  syncCapabilities,
  syncFolderInfo,
  userProfile,
  userSettings,
  type UserSettings,
} from "./records";
import { invoke } from "./transport";

export const login = (serverUrl: string, username: string, password: string) =>
  invoke("login", { serverUrl, username, password }, userProfile);
export const getAuthConfig = (serverUrl: string) => invoke("get_auth_config", { serverUrl }, authServerConfig);
export const beginExternalLogin = (serverUrl: string, providerId: string | null = null) =>
  invoke("begin_external_login", { serverUrl, providerId }, userProfile);
export const cancelExternalLogin = () => invoke("cancel_external_login", {}, nothing);
export const listAvailableSpaces = () => invoke("list_available_spaces", {}, listOf(spaceView));
export const setSelectedSpaces = (spaceIds: string[]) => invoke("set_selected_spaces", { spaceIds }, nothing);
export const setSyncFolder = (path: string) => invoke("set_sync_folder", { path }, nothing);
export const startSync = () => invoke("start_sync", {}, nothing);
export const isSetupComplete = () => invoke("is_setup_complete", {}, flag);
export const getStatus = () => invoke("get_status", {}, statusSnapshot);
export const getRecentActivity = () => invoke("get_recent_activity", {}, listOf(activityEvent));
export const getActivitySince = (sinceId = 0) => invoke("get_activity_since", { sinceId }, listOf(activityEvent));
export const listConflicts = () => invoke("list_conflicts", {}, listOf(conflictView));
export const getCurrentUser = () => invoke("get_current_user", {}, nullable(currentUser));
export const searchLocalFiles = (query: string) => invoke("search_local_files", { query }, listOf(localFileHit));
export const pauseSync = () => invoke("pause_sync", {}, nothing);
export const resumeSync = () => invoke("resume_sync", {}, nothing);
export const openPreferencesWindow = () => invoke("open_preferences_window", {}, nothing);
export const getStorageStats = () => invoke("get_storage_stats", {}, storageStats);
export const openSyncFolder = () => invoke("open_sync_folder", {}, nothing);
export const listFailedMutations = () => invoke("list_failed_mutations", {}, listOf(failedMutationView));
export const retryFailedMutation = (mutationId: string) => invoke("retry_failed_mutation", { mutationId }, nothing);
export const dismissFailedMutation = (mutationId: string) => invoke("dismiss_failed_mutation", { mutationId }, nothing);
export const updateSelectedSpaces = (spaceIds: string[]) => invoke("update_selected_spaces", { spaceIds }, nothing);
export const getSettings = () => invoke("get_settings", {}, userSettings);
export const saveSettings = (settings: UserSettings) => invoke("save_settings", { settings }, nothing);
export const getSyncCapabilities = () => invoke("get_sync_capabilities", {}, syncCapabilities);
export const getSyncFolder = () => invoke("get_sync_folder", {}, nullable(syncFolderInfo));
export const syncNow = () => invoke("sync_now", {}, nothing);
export const getSignOutPlan = () => invoke("get_sign_out_plan", {}, signOutPlan);
export const logout = (deleteLocalOnly = false) => invoke("logout", { deleteLocalOnly }, nothing);
export const closePreferencesWindow = () => invoke("close_preferences_window", {}, nothing);
export const openConfigFolder = () => invoke("open_config_folder", {}, nothing);
