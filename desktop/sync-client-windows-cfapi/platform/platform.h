// The on-demand file service the provider is written against: sync-root
// registration, the per-user registry, the connection with its callbacks and
// answers, and the placeholder operations. On Linux it is served in process
// by SimPlatform (and may later be served through a FUSE mount); the
// provider never knows which.
//
// Paths are full paths in UTF-16, with "\" or "/" between components; a name
// never contains either. File identities are opaque bytes of at most
// kCfPlaceholderMaxFileIdentityLength. Every call is safe from any thread.
// Callbacks arrive on the service's threads, never on the caller's, and the
// records they receive are valid only while they run.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client-windows-cfapi/platform/cf_callbacks.h"
#include "sync-client-windows-cfapi/platform/cf_operations.h"
#include "sync-client-windows-cfapi/platform/cf_placeholders.h"
#include "sync-client-windows-cfapi/platform/file_handle.h"
#include "sync-client-windows-cfapi/platform/registry.h"
#include "sync-client-windows-cfapi/platform/result_codes.h"
#include "sync-client-windows-cfapi/platform/sync_root_registration.h"

namespace quenzil::cfapi::platform {

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Storage provider registration (also creates the file-manager entry)

  // The folder at `path`; kHrFileNotFound or kHrPathNotFound when there is
  // no folder there.
  virtual HrResult<StorageFolder> get_folder_from_path(std::u16string_view path) = 0;
  // Registers `info.path` under `info.id`, replacing an earlier registration
  // of the same id. kHrAccessDenied while another id holds the folder.
  virtual HrStatus sync_root_manager_register(const StorageProviderSyncRootInfo& info) = 0;
  // Removes the registration and the sync root with it (as
  // cf_unregister_sync_root does); kHrNotFound for an id that is not
  // registered.
  virtual HrStatus sync_root_manager_unregister(std::u16string_view id) = 0;
  // Every registration of this machine, in registration order.
  virtual HrResult<std::vector<StorageProviderSyncRootInfo>> sync_root_manager_current_sync_roots() = 0;

  // --- Cloud-files registration

  // Registers the folder at `path`. A folder that is already a sync root is
  // updated with kCfRegisterFlagUpdate and refused (kHrAlreadyExists)
  // without it. Record sizes other than kCfSyncRegistrationSize and
  // kCfSyncPoliciesSize are refused with kHrInvalidArgument.
  virtual HrStatus cf_register_sync_root(std::u16string_view path, const CfSyncRegistration& registration,
                                         const CfSyncPolicies& policies, uint32_t register_flags) = 0;
  // Removes the sync root at `path` (whichever way it was registered),
  // disconnecting it first; kHrSyncRootNotRegistered when it is not one.
  // Placeholders whose content is not all local are removed with it.
  virtual HrStatus cf_unregister_sync_root(std::u16string_view path) = 0;

  // --- Registry, below the current user's hive

  virtual std::expected<RegKey, Win32Error> reg_create_key(std::u16string_view subkey, uint32_t options,
                                                           uint32_t access) = 0;
  // `name` absent or empty: the key's default value.
  virtual Win32Error reg_set_value(const RegKey& key, std::optional<std::u16string_view> name,
                                   RegValueType type, std::string_view data) = 0;
  // Removes the key and everything below it; kErrorFileNotFound when absent.
  virtual Win32Error reg_delete_tree(std::u16string_view subkey) = 0;

  // --- Connection

  // Connects the provider to the sync root at `path`. `table` lists the
  // callbacks to call, up to the first CfCallbackType::None entry; a type
  // the table lacks gets the service's own default (deletes, renames and
  // dehydrations go ahead, fetches and listings fail). `callback_context`
  // is handed back in every CfCallbackInfo. kHrSyncRootNotRegistered when
  // `path` is not a sync root, kHrBusy when it is already connected.
  virtual HrResult<CfConnectionKey> cf_connect_sync_root(std::u16string_view path,
                                                         std::span<const CfCallbackRegistration> table,
                                                         void* callback_context, uint32_t connect_flags) = 0;
  // Returns once no callback of this connection is running any more; the
  // connection's outstanding requests end unanswered.
  virtual HrStatus cf_disconnect_sync_root(CfConnectionKey connection_key) = 0;
  // Answers one request. The keys must be those of a request that is still
  // outstanding and the type must answer its callback type (else
  // kHrInvalidRequest); the record sizes must be kCfOperationInfoSize and
  // kCfOperationParametersSize (else kHrInvalidArgument). A transferred or
  // failed byte range must lie within the request's ranges and must not
  // have been answered before. A failing call leaves the request outstanding.
  virtual HrStatus cf_execute(const CfOperationInfo& info, CfOperationParameters& parameters) = 0;
  // Tells the service how far a fetch has come.
  virtual HrStatus cf_report_provider_progress(CfConnectionKey connection_key, CfTransferKey transfer_key,
                                               int64_t total, int64_t completed) = 0;

  // --- Files

  // Opens an existing file or folder (kFileFlagBackupSemantics for folders).
  virtual HrResult<FileHandle> create_file(std::u16string_view path, uint32_t desired_access,
                                           uint32_t flags_and_attributes) = 0;
  // Reads up to `length` bytes from `offset` (fewer at the end of the file),
  // as a program's read does: bytes of a placeholder that are not local are
  // fetched through the provider first (FETCH_DATA), so it blocks; never call
  // it on a callback thread. Needs kFileReadData.
  virtual HrResult<std::string> read_file(const FileHandle& handle, uint64_t offset, uint64_t length) = 0;
  // Opens with an exclusive lease: kHrSharingViolation while any program
  // other than the provider has the file open. The handle serves every call
  // that takes a handle.
  virtual HrResult<FileHandle> cf_open_file_with_oplock(std::u16string_view path, uint32_t flags) = 0;
  // What the item at `path` is, without following a link there.
  virtual HrResult<FileBasicInfo> get_file_info(std::u16string_view path) = 0;
  // Removes one file (or link); no callback is sent for it.
  virtual HrStatus delete_file(std::u16string_view path) = 0;
  // Removes a folder with everything below it; no callback is sent for it.
  virtual HrStatus remove_directory_tree(std::u16string_view path) = 0;
  // The items in the folder at `path` (neither "." nor ".."), in no set
  // order, each as get_file_info reports it, without following a link;
  // kHrInvalidArgument when `path` is not a folder. Only what is on the disk
  // is listed: entries the provider has not been asked for yet are not
  // fetched.
  virtual HrResult<std::vector<FolderEntry>> find_files(std::u16string_view path) = 0;

  // --- Placeholders (an operation on a handle to an item that is not a
  // placeholder fails with kHrNotACloudFile, one outside every sync root
  // too)

  // Creates `infos` in the folder at `base_directory`, each entry's outcome
  // in its `result` (kHrAlreadyExists for a name that is taken,
  // kHrInvalidName for a name that is not one valid component).
  virtual CfCreatePlaceholdersResult cf_create_placeholders(std::u16string_view base_directory,
                                                            std::span<CfPlaceholderCreateInfo> infos,
                                                            uint32_t create_flags) = 0;
  // Turns an ordinary file or folder into a placeholder whose content is
  // local. Needs kFileWriteAttributes.
  virtual HrStatus cf_convert_to_placeholder(const FileHandle& handle, std::string_view file_identity,
                                             uint32_t convert_flags) = 0;
  // Changes a placeholder: metadata when given (the size too), the identity
  // when given, and what the flags say. Needs kFileWriteAttributes;
  // dehydrating a pinned file fails with kHrPinned.
  virtual HrStatus cf_update_placeholder(const FileHandle& handle, const CfFsMetadata* fs_metadata,
                                         std::optional<std::string_view> file_identity,
                                         uint32_t update_flags) = 0;
  virtual HrStatus cf_set_in_sync_state(const FileHandle& handle, CfInSyncState state, uint32_t flags) = 0;
  // kHrNotACloudFile for an item that is not a placeholder.
  virtual HrResult<CfPlaceholderBasicInfo> cf_get_placeholder_info(const FileHandle& handle) = 0;
  virtual HrStatus cf_set_pin_state(const FileHandle& handle, CfPinState state, uint32_t flags) = 0;
  // Makes [offset, offset + length) local (length -1: to the end), sending
  // the provider FETCH_DATA for what is missing and returning when it has
  // been delivered. Blocks; never call it on a callback thread. Needs
  // kFileReadData.
  virtual HrStatus cf_hydrate_placeholder(const FileHandle& handle, int64_t offset, int64_t length,
                                          uint32_t flags) = 0;

 protected:
  friend class FileHandle;
  // CloseHandle: the end of an open made by this platform.
  virtual void close_handle(uint64_t id) = 0;
};

}  // namespace quenzil::cfapi::platform
