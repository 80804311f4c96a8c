/*
 * Tests of the simulated on-demand platform, each run on a fresh temporary folder that holds the
 * sync root, a second folder and the outside folder. A test makes the Platform calls a provider
 * would make. It then checks their answers against the simulator's own record (dump, log,
 * violations, the registry, real_path_of) and against the real disk. TearDown requires every test
 * to settle with no oracle failures, so a test that provokes a violation on purpose must clear it
 * before it ends.
 */
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>

#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "testing/temp_dir.h"

namespace quenzil::cfapi::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SimPlatformTest : public ::testing::Test {
 protected:
  // dir_ is declared before sim_, so it exists when options() reads its path; the folders are made
  // afterwards because registering a root needs its folder to exist (a missing folder answers
  // kHrFileNotFound).
  SimPlatformTest() : sim_(options()) {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(other());
  }

  // settle waits in real time for queued callbacks and open requests; any violation left over, or
  // request still outstanding, fails the test here rather than where it arose.
  void TearDown() override {
    EXPECT_TRUE(sim_.settle(10s));
    EXPECT_THAT(sim_.oracle_failures(), IsEmpty());
  }

  // A ten-second answer time means a request is expired as a violation only if the provider never
  // answers, not because a test machine is slow.
  SimOptions options() const {
    SimOptions out;
    out.outside_dir = dir_.path() / "outside";
    out.answer_timeout = 10s;
    return out;
  }

  std::filesystem::path root() const { return dir_.path() / "root"; }
  std::filesystem::path other() const { return dir_.path() / "other"; }
  // at("") names the root itself; PathsOutsideEveryRootStayInTheOutsideFolder checks that it leads
  // back to root().
  std::u16string at(std::string_view relative) const { return platform_form(root(), relative); }

  // The context "identity" is read back through sync_root_manager_current_sync_roots to show that
  // the registration keeps it.
  StorageProviderSyncRootInfo info(std::u16string id, const std::filesystem::path& folder) const {
    StorageProviderSyncRootInfo out;
    out.id = std::move(id);
    out.path = StorageFolder{to_utf16(folder.string())};
    out.display_name_resource = u"Quenzil";
    out.context = "identity";
    return out;
  }

  // The same id is unregistered in UnregisteringRemovesPlaceholdersWhoseContentIsNotHere and
  // re-registered as an update in the registration test.
  void register_root() { ASSERT_TRUE(sim_.sync_root_manager_register(info(u"Quenzil!me!Quenzil", root()))); }

  // The default access is enough for convert, in-sync and pin calls but not for hydration (see
  // OperationsNeedTheRightAccessAndAPlaceholder), and backup semantics lets folders open too. A
  // failed open records a non-fatal failure and hands back an empty handle.
  FileHandle open(std::string_view relative, uint32_t access = kFileWriteAttributes | kFileReadAttributes) {
    auto handle = sim_.create_file(at(relative), access, kFileFlagBackupSemantics);
    EXPECT_TRUE(handle) << hresult_text(handle.error());
    return handle ? std::move(*handle) : FileHandle();
  }

  // A linear search of a dump. It gives null when no item has exactly that root-relative path, and
  // some callers dereference the result without checking.
  const SimItemState* item(const std::vector<SimItemState>& dump, std::string_view path) const {
    for (const SimItemState& state : dump) {
      if (state.path == path) return &state;
    }
    return nullptr;
  }

  testkit::TempDir dir_;
  SimPlatform sim_;
};

// One creation record and the storage its pointers point into.
struct Record {
  // info.relative_file_name and info.file_identity point into this record's own strings, which is
  // why copying is deleted. Identity length is in bytes: u"r1" has two UTF-16 units, so 4 bytes,
  // matching utf16_bytes(u"r1") in the dump. Each placeholder is marked in sync at creation.
  Record(std::u16string name_in, int64_t size, bool folder, std::u16string revision)
      : name(std::move(name_in)), identity(std::move(revision)) {
    info.relative_file_name = name.c_str();
    info.fs_metadata.file_size = size;
    info.fs_metadata.basic_info.file_attributes = folder ? kFileAttributeDirectory : kFileAttributeNormal;
    info.fs_metadata.basic_info.creation_time = 111;
    info.fs_metadata.basic_info.last_write_time = 222;
    info.file_identity = identity.data();
    info.file_identity_length = static_cast<uint32_t>(identity.size() * 2);
    info.flags = kCfPlaceholderCreateFlagMarkInSync;
  }
  Record(const Record&) = delete;
  std::u16string name;
  std::u16string identity;
  CfPlaceholderCreateInfo info;
};

// The same folder written with a trailing separator still counts as already registered.
// Registering the same id again is an update, so exactly two roots are listed afterwards.
TEST_F(SimPlatformTest, RegistrationNeedsTheFolderAndRefusesASecondIdForIt) {
  EXPECT_EQ(sim_.get_folder_from_path(to_utf16((dir_.path() / "missing").string())).error(), kHrFileNotFound);
  EXPECT_EQ(sim_.sync_root_manager_register(info(u"a", dir_.path() / "missing")).error(), kHrFileNotFound);
  register_root();
  // The same folder, written with a trailing separator, under another id.
  EXPECT_EQ(sim_.sync_root_manager_register(info(u"b", root().string() + "/")).error(), kHrAccessDenied);
  // The same id again updates the registration.
  ASSERT_TRUE(sim_.sync_root_manager_register(info(u"Quenzil!me!Quenzil", root())));
  ASSERT_TRUE(sim_.sync_root_manager_register(info(u"c", other())));
  const auto roots = sim_.sync_root_manager_current_sync_roots();
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[0].id, u"Quenzil!me!Quenzil");
  EXPECT_EQ((*roots)[0].path->path, to_utf16(root().string()));
  EXPECT_EQ((*roots)[0].context, "identity");
  EXPECT_EQ((*roots)[1].id, u"c");
  EXPECT_TRUE(sim_.sync_root_manager_unregister(u"c"));
  EXPECT_EQ(sim_.sync_root_manager_unregister(u"c").error(), kHrNotFound);
  // A root inside another is refused.
  std::filesystem::create_directories(root() / "inner");
  // A root nested inside a registered root is refused with kHrInvalidRequest rather than
  // kHrAccessDenied.
  EXPECT_EQ(sim_.sync_root_manager_register(info(u"d", root() / "inner")).error(), kHrInvalidRequest);
}

// A registration record whose struct_size is smaller than kCfSyncRegistrationSize is refused with
// kHrInvalidArgument even with the update flag. Without kCfRegisterFlagUpdate a second
// registration answers kHrAlreadyExists.
TEST_F(SimPlatformTest, CloudFilesRegistrationChecksItsRecordsAndUnregistersOnce) {
  const std::u16string name = u"Quenzil";
  CfSyncRegistration registration;
  registration.struct_size = kCfSyncRegistrationSize;
  registration.provider_name = name.c_str();
  CfSyncPolicies policies;
  policies.struct_size = kCfSyncPoliciesSize;
  const std::u16string path = to_utf16(root().string());

  CfSyncRegistration short_record = registration;
  short_record.struct_size = 64;
  EXPECT_EQ(sim_.cf_register_sync_root(path, short_record, policies, kCfRegisterFlagUpdate).error(), kHrInvalidArgument);
  ASSERT_TRUE(sim_.cf_register_sync_root(path, registration, policies, kCfRegisterFlagNone));
  EXPECT_EQ(sim_.cf_register_sync_root(path, registration, policies, kCfRegisterFlagNone).error(), kHrAlreadyExists);
  EXPECT_TRUE(sim_.cf_register_sync_root(path, registration, policies, kCfRegisterFlagUpdate));
  EXPECT_TRUE(sim_.cf_unregister_sync_root(path));
  EXPECT_EQ(sim_.cf_unregister_sync_root(path).error(), kHrSyncRootNotRegistered);
  // Pins the numeric value of kHrSyncRootNotRegistered, so a change to the constant fails here.
  EXPECT_EQ(static_cast<uint32_t>(kHrSyncRootNotRegistered), 0x80070186u);
}

// cloud.txt has 50 bytes of which none are local, so unregistering deletes it. empty.txt has size
// 0, so all of its content counts as local and it stays, as does the non-placeholder plain.txt.
// Afterwards dump is empty because the folder is no longer a sync root.
TEST_F(SimPlatformTest, UnregisteringRemovesPlaceholdersWhoseContentIsNotHere) {
  register_root();
  std::ofstream(root() / "plain.txt") << "mine";
  Record cloud(u"cloud.txt", 50, false, u"r1");
  Record empty(u"empty.txt", 0, false, u"r2");
  const auto created = sim_.cf_create_placeholders(at(""), std::span(&cloud.info, 1), kCfCreateFlagNone);
  ASSERT_EQ(created.result, kSOk);
  ASSERT_EQ(sim_.cf_create_placeholders(at(""), std::span(&empty.info, 1), kCfCreateFlagNone).result, kSOk);
  ASSERT_TRUE(sim_.sync_root_manager_unregister(u"Quenzil!me!Quenzil"));
  EXPECT_FALSE(std::filesystem::exists(root() / "cloud.txt"));
  EXPECT_TRUE(std::filesystem::exists(root() / "empty.txt"));
  EXPECT_TRUE(std::filesystem::exists(root() / "plain.txt"));
  EXPECT_THAT(sim_.dump(root()), IsEmpty());
}

// The string value's data includes its terminating UTF-16 null. A Dword must be exactly 4 bytes,
// so the 2-byte "12" is refused with kErrorInvalidParameter.
TEST_F(SimPlatformTest, TheRegistryKeepsTypedValuesAndDeletesWholeTrees) {
  const auto key = sim_.reg_create_key(u"Software\\Classes\\CLSID\\{X}\\Instance", kRegOptionNonVolatile, kKeyWrite);
  ASSERT_TRUE(key);
  const std::string text = utf16_bytes(std::u16string(u"Qu\u00e9nzil") + u'\0');
  EXPECT_EQ(sim_.reg_set_value(*key, std::nullopt, RegValueType::Sz, text), kErrorSuccess);
  EXPECT_EQ(sim_.reg_set_value(*key, u"Attributes", RegValueType::Dword, std::string("\x11\0\0\0", 4)), kErrorSuccess);
  EXPECT_EQ(sim_.reg_set_value(*key, u"Bad", RegValueType::Dword, "12"), kErrorInvalidParameter);
  // Keys and value names compare without regard to ASCII case.
  const auto value = sim_.registry_value(u"software\\classes\\clsid\\{x}\\INSTANCE", u"attributes");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, RegValueType::Dword);
  EXPECT_EQ(value->data, std::string("\x11\0\0\0", 4));
  EXPECT_EQ(sim_.registry_value(u"Software\\Classes\\CLSID\\{X}\\Instance", u"")->data, text);
  // Creating the deepest key also recorded each ancestor, in the case first written.
  EXPECT_THAT(sim_.registry_keys(), ElementsAre(u"Software", u"Software\\Classes", u"Software\\Classes\\CLSID",
                                                u"Software\\Classes\\CLSID\\{X}",
                                                u"Software\\Classes\\CLSID\\{X}\\Instance"));
  // The tree is deleted under a different case of "{X}". A second delete then finds nothing, and
  // the handle from reg_create_key can no longer take values.
  EXPECT_EQ(sim_.reg_delete_tree(u"Software\\Classes\\CLSID\\{x}"), kErrorSuccess);
  EXPECT_EQ(sim_.reg_delete_tree(u"Software\\Classes\\CLSID\\{x}"), kErrorFileNotFound);
  EXPECT_FALSE(sim_.registry_value(u"Software\\Classes\\CLSID\\{X}\\Instance", u"Attributes"));
  EXPECT_NE(sim_.reg_set_value(*key, u"Late", RegValueType::Sz, text), kErrorSuccess);
}

// Without StopOnError all five entries are processed, each with its own result. The overall result
// here is kHrAlreadyExists, the failure of taken.txt, even though later entries fail with
// kHrInvalidName. A name holding a backslash and an empty name are both refused, and nothing is
// written for them.
TEST_F(SimPlatformTest, CreatingPlaceholdersAnswersEachEntry) {
  register_root();
  std::ofstream(root() / "taken.txt") << "x";
  Record records[] = {
      {u"new.txt", 5000, false, u"r1"}, {u"taken.txt", 10, false, u"r2"}, {u"bad\\name", 1, false, u"r3"},
      {u"Folder", 0, true, u"d1"},      {u"", 1, false, u"r4"},
  };
  std::vector<CfPlaceholderCreateInfo> infos;
  for (const Record& r : records) infos.push_back(r.info);
  const auto created = sim_.cf_create_placeholders(at(""), infos, kCfCreateFlagNone);
  EXPECT_EQ(created.result, kHrAlreadyExists);
  EXPECT_EQ(created.entries_processed, 5u);
  EXPECT_EQ(infos[0].result, kSOk);
  EXPECT_EQ(infos[1].result, kHrAlreadyExists);
  EXPECT_EQ(infos[2].result, kHrInvalidName);
  EXPECT_EQ(infos[3].result, kSOk);
  EXPECT_EQ(infos[4].result, kHrInvalidName);
  EXPECT_FALSE(std::filesystem::exists(root() / "bad\\name"));

  const auto dump = sim_.dump(root());
  const SimItemState* file = item(dump, "new.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->placeholder);
  EXPECT_TRUE(file->in_sync);
  EXPECT_EQ(file->size, 5000u);
  EXPECT_THAT(file->present, IsEmpty());
  EXPECT_EQ(file->file_identity, utf16_bytes(u"r1"));
  EXPECT_EQ(file->creation_time, 111);
  EXPECT_EQ(file->last_write_time, 222);
  // The placeholder has no local bytes (present is empty), yet its file on disk already has its
  // logical size of 5000 bytes.
  EXPECT_EQ(std::filesystem::file_size(root() / "new.txt"), 5000u);
  EXPECT_TRUE(item(dump, "Folder")->on_demand_population);
  EXPECT_FALSE(item(dump, "taken.txt")->placeholder);

  // Stopping at the first error leaves the rest alone.
  Record again[] = {{u"new.txt", 1, false, u"r"}, {u"later.txt", 1, false, u"r"}};
  std::vector<CfPlaceholderCreateInfo> stop = {again[0].info, again[1].info};
  const auto stopped = sim_.cf_create_placeholders(at(""), stop, kCfCreateFlagStopOnError);
  EXPECT_EQ(stopped.entries_processed, 1u);
  EXPECT_FALSE(std::filesystem::exists(root() / "later.txt"));
  // The folder other() is not a sync root, so the whole call fails with kHrSyncRootNotRegistered.
  EXPECT_EQ(sim_.cf_create_placeholders(to_utf16(other().string()), stop, kCfCreateFlagNone).result,
            kHrSyncRootNotRegistered);
}

// Each handle lives in its own block, so both are closed before dump reads the state.
TEST_F(SimPlatformTest, ConvertUpdateInSyncAndPinChangeTheMetadata) {
  register_root();
  std::ofstream(root() / "local.txt") << "local bytes";
  std::filesystem::create_directories(root() / "Dir");
  {
    FileHandle handle = open("local.txt");
    ASSERT_TRUE(sim_.cf_convert_to_placeholder(handle, utf16_bytes(u"r1"), kCfConvertFlagMarkInSync));
    // Converting an item that is already a placeholder answers kHrInvalidRequest.
    EXPECT_EQ(sim_.cf_convert_to_placeholder(handle, "", kCfConvertFlagNone).error(), kHrInvalidRequest);
    const auto info = sim_.cf_get_placeholder_info(handle);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->in_sync_state, CfInSyncState::InSync);
    EXPECT_EQ(info->file_identity, utf16_bytes(u"r1"));
    EXPECT_NE(info->file_id, 0);

    ASSERT_TRUE(sim_.cf_set_in_sync_state(handle, CfInSyncState::NotInSync, kCfSetInSyncFlagNone));
    ASSERT_TRUE(sim_.cf_set_pin_state(handle, CfPinState::Pinned, kCfSetPinFlagNone));
    // A pinned file keeps its content: it cannot be dehydrated.
    EXPECT_EQ(sim_.cf_update_placeholder(handle, nullptr, std::nullopt, kCfUpdateFlagDehydrate).error(), kHrPinned);
    ASSERT_TRUE(sim_.cf_set_pin_state(handle, CfPinState::Unspecified, kCfSetPinFlagNone));
    CfFsMetadata metadata;
    metadata.file_size = 20;
    metadata.basic_info.last_write_time = 99;
    // One update both marks the file in sync and dehydrates it. The metadata sets its logical size
    // to 20 and its write time to 99, and the identity becomes r2, as the dump below confirms.
    ASSERT_TRUE(sim_.cf_update_placeholder(handle, &metadata, utf16_bytes(u"r2"),
                                           kCfUpdateFlagMarkInSync | kCfUpdateFlagDehydrate));
  }
  {
    FileHandle folder = open("Dir");
    ASSERT_TRUE(sim_.cf_convert_to_placeholder(folder, utf16_bytes(u"d1"), kCfConvertFlagMarkInSync));
    ASSERT_TRUE(sim_.cf_update_placeholder(folder, nullptr, std::nullopt, kCfUpdateFlagEnableOnDemandPopulation));
  }
  const auto dump = sim_.dump(root());
  const SimItemState* file = item(dump, "local.txt");
  EXPECT_EQ(file->file_identity, utf16_bytes(u"r2"));
  EXPECT_TRUE(file->in_sync);
  EXPECT_EQ(file->size, 20u);
  EXPECT_THAT(file->present, IsEmpty());
  EXPECT_EQ(file->last_write_time, 99);
  const SimItemState* folder = item(dump, "Dir");
  EXPECT_EQ(folder->file_identity, utf16_bytes(u"d1"));
  EXPECT_TRUE(folder->on_demand_population);

  // A dehydrated placeholder reports both reparse point and recall-on-data-access, together with
  // its logical size.
  const auto attributes = sim_.get_file_info(at("local.txt"));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->file_attributes, kFileAttributeReparsePoint | kFileAttributeRecallOnDataAccess);
  EXPECT_EQ(attributes->file_size, 20u);
}

// A read-only handle gets kHrAccessDenied for set_in_sync_state before the item is checked for
// being a placeholder. cf_get_placeholder_info on the same handle reaches that check and answers
// kHrNotACloudFile.
TEST_F(SimPlatformTest, OperationsNeedTheRightAccessAndAPlaceholder) {
  register_root();
  std::ofstream(root() / "plain.txt") << "x";
  FileHandle reader = open("plain.txt", kFileReadAttributes);
  EXPECT_EQ(sim_.cf_set_in_sync_state(reader, CfInSyncState::InSync, 0).error(), kHrAccessDenied);
  EXPECT_EQ(sim_.cf_get_placeholder_info(reader).error(), kHrNotACloudFile);
  FileHandle writer = open("plain.txt");
  EXPECT_EQ(sim_.cf_set_in_sync_state(writer, CfInSyncState::InSync, 0).error(), kHrNotACloudFile);
  // Even on a placeholder check, hydration needs access beyond the default
  // write-and-read-attributes handle.
  EXPECT_EQ(sim_.cf_hydrate_placeholder(writer, 0, -1, 0).error(), kHrAccessDenied);
  // A folder opens only with backup semantics.
  std::filesystem::create_directories(root() / "Dir");
  EXPECT_EQ(sim_.create_file(at("Dir"), kFileReadAttributes, 0).error(), kHrAccessDenied);
  EXPECT_EQ(sim_.create_file(at("missing.txt"), kFileReadAttributes, 0).error(), kHrFileNotFound);
  // A missing file answers kHrFileNotFound, while a missing parent folder answers kHrPathNotFound.
  EXPECT_EQ(sim_.create_file(at("missing/x.txt"), kFileReadAttributes, 0).error(), kHrPathNotFound);
  const auto plain = sim_.get_file_info(at("plain.txt"));
  EXPECT_EQ(plain->file_attributes, kFileAttributeNormal);
  EXPECT_EQ(sim_.get_file_info(at("Dir"))->file_attributes, kFileAttributeDirectory);
}

// Failures left by fail_next are matched by both operation and path and consumed once. So the
// failure queued for GetFileInfo is untouched by the convert calls, and each operation succeeds on
// its second try.
TEST_F(SimPlatformTest, FailNextFailsTheNamedOperationOnce) {
  register_root();
  std::ofstream(root() / "plain.txt") << "x";
  sim_.fail_next(SimOperation::ConvertToPlaceholder, "plain.txt", kHrAccessDenied);
  sim_.fail_next(SimOperation::GetFileInfo, "plain.txt", kHrBusy);
  FileHandle handle = open("plain.txt");
  EXPECT_EQ(sim_.cf_convert_to_placeholder(handle, "", 0).error(), kHrAccessDenied);
  EXPECT_TRUE(sim_.cf_convert_to_placeholder(handle, "", 0));
  EXPECT_EQ(sim_.get_file_info(at("plain.txt")).error(), kHrBusy);
  EXPECT_TRUE(sim_.get_file_info(at("plain.txt")));
  EXPECT_EQ(sim_operation_from_name("update_placeholder"), SimOperation::UpdatePlaceholder);
  EXPECT_STREQ(sim_operation_name(SimOperation::Execute), "execute");
  EXPECT_EQ(sim_operation_from_name("nonsense"), std::nullopt);
}

// Docs holds a folder, a plain file, a symbolic link and a placeholder, giving four entries. Each
// listed entry must agree with get_file_info on attributes, size and the name-surrogate flag.
TEST_F(SimPlatformTest, FindFilesListsAFolderAsGetFileInfoSeesEachItem) {
  register_root();
  std::filesystem::create_directories(root() / "Docs/Sub");
  std::ofstream(root() / "Docs/plain.txt") << "abc";
  std::filesystem::create_symlink(other(), root() / "Docs/link");
  Record records[] = {{u"ph.txt", 40, false, u"r1"}};
  std::vector<CfPlaceholderCreateInfo> infos = {records[0].info};
  ASSERT_EQ(sim_.cf_create_placeholders(at("Docs"), infos, kCfCreateFlagNone).result, kSOk);

  auto listed = sim_.find_files(at("Docs"));
  ASSERT_TRUE(listed) << hresult_text(listed.error());
  std::map<std::u16string, FileBasicInfo> by_name;
  for (const FolderEntry& entry : *listed) by_name[entry.name] = entry.info;
  ASSERT_EQ(by_name.size(), 4u);
  for (const auto& [name, info] : by_name) {
    SCOPED_TRACE(from_utf16_lossy(name));
    const auto direct = sim_.get_file_info(at("Docs/" + from_utf16_lossy(name)));
    ASSERT_TRUE(direct);
    EXPECT_EQ(info.file_attributes, direct->file_attributes);
    EXPECT_EQ(info.file_size, direct->file_size);
    EXPECT_EQ(info.name_surrogate, direct->name_surrogate);
  }
  EXPECT_TRUE(by_name[u"link"].name_surrogate);
  EXPECT_NE(by_name[u"ph.txt"].file_attributes & kFileAttributeReparsePoint, 0u);
  EXPECT_EQ(by_name[u"plain.txt"].file_size, 3u);

  // Listing a file or a link is refused with kHrInvalidArgument, and a missing parent with
  // kHrPathNotFound. For FindFiles, fail_next names the listed folder.
  EXPECT_EQ(sim_.find_files(at("Docs/plain.txt")).error(), kHrInvalidArgument);
  EXPECT_EQ(sim_.find_files(at("Docs/link")).error(), kHrInvalidArgument);
  EXPECT_EQ(sim_.find_files(at("missing/deeper")).error(), kHrPathNotFound);
  sim_.fail_next(SimOperation::FindFiles, "Docs", kHrBusy);
  EXPECT_EQ(sim_.find_files(at("Docs")).error(), kHrBusy);
  EXPECT_TRUE(sim_.find_files(at("Docs")));
}

// The callback table ends with a None entry. The connection's context pointer reaches the callback
// as info->callback_context and counts close notifications.
TEST_F(SimPlatformTest, AFailedDisconnectLeavesTheConnectionUp) {
  register_root();
  std::atomic<int> calls = 0;
  const CfCallbackRegistration table[] = {
      {CfCallbackType::NotifyFileCloseCompletion,
       [](const CfCallbackInfo* info, const CfCallbackParameters*) {
         ++*static_cast<std::atomic<int>*>(info->callback_context);
       }},
      {CfCallbackType::None, nullptr},
  };
  const auto key = sim_.cf_connect_sync_root(at(""), table, &calls, kCfConnectFlagRequireFullFilePath);
  ASSERT_TRUE(key) << hresult_text(key.error());
  std::ofstream(root() / "a.txt") << "x";

  // For DisconnectSyncRoot the path is "", the root's own root-relative path.
  sim_.fail_next(SimOperation::DisconnectSyncRoot, "", kHrInvalidArgument);
  EXPECT_EQ(sim_.cf_disconnect_sync_root(*key).error(), kHrInvalidArgument);
  // Still connected: a close is still notified.
  open("a.txt").close();
  // Close notifications run on the simulator's threads, so the count is read only after settle.
  ASSERT_TRUE(sim_.settle(10s));
  EXPECT_EQ(calls, 1);

  EXPECT_TRUE(sim_.cf_disconnect_sync_root(*key));
  open("a.txt").close();
  ASSERT_TRUE(sim_.settle(10s));
  // After a real disconnect, a close raises no callback and the same key is unknown
  // (kHrInvalidArgument).
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sim_.cf_disconnect_sync_root(*key).error(), kHrInvalidArgument);
}

TEST_F(SimPlatformTest, PathsOutsideEveryRootStayInTheOutsideFolder) {
  register_root();
  const auto outside = dir_.path() / "outside";
  struct Case {
    std::u16string path;
    std::filesystem::path want;
  };
  // Drive letters become upper-case folders under outside, and a rooted path with no drive goes
  // under "_". Climbing above the root with ".." ends at the same place as \etc\passwd, and ".."
  // inside the root is resolved within it.
  const Case cases[] = {
      {u"C:\\$Recycle.Bin\\S-1\\$RAB.txt", outside / "C/$Recycle.Bin/S-1/$RAB.txt"},
      {u"d:/Other/x", outside / "D/Other/x"},
      {u"\\etc\\passwd", outside / "_/etc/passwd"},
      {at("..\\..\\..\\..\\..\\..\\etc\\passwd"), outside / "_/etc/passwd"},
      {at("Docs\\..\\a.txt"), root() / "a.txt"},
      {at(""), root()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(from_utf16_lossy(c.path));
    EXPECT_EQ(sim_.real_path_of(c.path), c.want);
  }
  EXPECT_EQ(sim_.real_path_of(u"relative\\path"), std::nullopt);
  // The real /etc/passwd is never reached.
  EXPECT_EQ(sim_.get_file_info(u"/etc/passwd").error(), kHrPathNotFound);
  EXPECT_EQ(sim_.create_file(u"\\etc\\passwd", kFileReadData, 0).error(), kHrPathNotFound);
  // Neither is a folder a link inside the root points to.
  std::filesystem::create_directory_symlink(other(), root() / "link");
  std::ofstream(other() / "secret.txt") << "x";
  // A path through a link inside the root, or opening the link itself, is refused with
  // kHrAccessDenied. get_file_info on the link reports it as a name-surrogate reparse point
  // without following it.
  EXPECT_EQ(sim_.get_file_info(at("link\\secret.txt")).error(), kHrAccessDenied);
  EXPECT_EQ(sim_.create_file(at("link"), kFileReadAttributes, kFileFlagBackupSemantics).error(), kHrAccessDenied);
  const auto link = sim_.get_file_info(at("link"));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->name_surrogate);
  EXPECT_EQ(link->file_attributes, kFileAttributeReparsePoint);
}

TEST_F(SimPlatformTest, AnAnswerWithAnUnknownTransferKeyIsRefused) {
  register_root();
  // Transfer key 424242 was never issued by any request.
  CfOperationInfo info{kCfOperationInfoSize, CfOperationType::TransferData, 1, 424'242, nullptr, nullptr, 7};
  CfOperationParameters parameters;
  parameters.param_size = kCfOperationParametersSize;
  const std::string bytes = "data";
  parameters.transfer_data = {0, kStatusSuccess, bytes.data(), 0, 4};
  EXPECT_EQ(sim_.cf_execute(info, parameters).error(), kHrInvalidRequest);
  // Besides the kHrInvalidRequest answer, the refused call is logged and recorded as a violation.
  // It is cleared so that TearDown's oracle check passes.
  EXPECT_THAT(sim_.violations(), ElementsAre("CfExecute(TRANSFER_DATA) with unknown transfer key 424242"));
  const auto logged = sim_.log();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].result, kHrInvalidRequest);
  sim_.clear_violations();
}

// No root is registered; Recycle Bin paths reach only the outside folder. delete_file refuses a
// folder with kHrAccessDenied, and remove_directory_tree removes it even when it is not empty.
TEST_F(SimPlatformTest, TheRecycleBinCleanupRemovesOutsideFilesAndTrees) {
  const auto bin = dir_.path() / "outside/C/$Recycle.Bin/S-1";
  std::filesystem::create_directories(bin / "$RFOLDER/inner");
  std::ofstream(bin / "$RFILE.txt") << "x";
  std::ofstream(bin / "$RFOLDER/inner/y") << "y";
  EXPECT_EQ(sim_.delete_file(u"C:\\$Recycle.Bin\\S-1\\$RFOLDER").error(), kHrAccessDenied);
  EXPECT_TRUE(sim_.delete_file(u"C:\\$Recycle.Bin\\S-1\\$RFILE.txt"));
  EXPECT_TRUE(sim_.remove_directory_tree(u"C:\\$Recycle.Bin\\S-1\\$RFOLDER"));
  EXPECT_FALSE(std::filesystem::exists(bin / "$RFILE.txt"));
  EXPECT_FALSE(std::filesystem::exists(bin / "$RFOLDER"));
  EXPECT_EQ(sim_.delete_file(u"C:\\$Recycle.Bin\\S-1\\$RFILE.txt").error(), kHrFileNotFound);
}

}  // namespace
}  // namespace quenzil::cfapi::platform
