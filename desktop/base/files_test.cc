/*
 * Tests the whole-file helpers in a real temporary folder, directly on the POSIX file system and
 * also through a file system that fails a chosen call or crashes at each call. Each test gets a
 * fresh folder from mkdtemp in SetUp, and TearDown removes it with everything in it. The tests
 * check contents, permission bits, and that no temporary file is left beside the target. Error
 * tests compare the messages and their causes, which carry the operating system's text.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/fs/crash_points.h"
#include "testing/fs/fault_injecting_file_system.h"

namespace quenzil::base {
namespace {

namespace fs = std::filesystem;
using testkit::FaultInjectingFileSystem;
using testkit::FsCall;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenzil-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // What the folder holds, sorted.
  std::vector<std::string> names() { return posix_file_system().list(dir_).value(); }

  fs::path dir_;
};

// Permission bits of path, including the set-id and sticky bits, masked off from the file type; a
// failing stat is reported as a test failure.
uint32_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(FilesTest, WriteReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  const fs::path path = dir_ / "state.json";
  ASSERT_TRUE(write_file_atomically(posix_file_system(), path, "a much longer first content"));
  // A shorter second write must leave only "short", with no tail of the first content, because a
  // new temporary file replaces the old one.
  ASSERT_TRUE(write_file_atomically(posix_file_system(), path, "short"));
  auto read = read_whole_file(posix_file_system(), path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "short");
  EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(FilesTest, EmptyAndBinaryContentRoundTrip) {
  const fs::path path = dir_ / "bytes";
  const std::string binary("\0\xff\n\0", 4);
  // 200000 bytes is more than the 65536-byte read buffer, so read_whole_file needs four reads with
  // data and then one that returns zero.
  for (const std::string& content : {std::string(), binary, std::string(200000, 'x')}) {
    SCOPED_TRACE(content.size());
    ASSERT_TRUE(write_file_atomically(posix_file_system(), path, content));
    auto read = read_whole_file(posix_file_system(), path);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, content);
  }
}

TEST_F(FilesTest, ErrorsNameThePath) {
  const fs::path missing_dir = dir_ / "no-such-folder" / "f.json";
  auto written = write_file_atomically(posix_file_system(), missing_dir, "x");
  ASSERT_FALSE(written);
  // The temporary file's name begins with the target's path, so the create failure, which names
  // the temporary file, also names the target.
  EXPECT_NE(written.error().message().find(missing_dir.string()), std::string::npos);
  auto read = read_whole_file(posix_file_system(), dir_ / "absent");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("absent"), std::string::npos);
}

TEST_F(FilesTest, AFailedStepOfAnAtomicWriteLeavesTheOldFileWholeAndNoTemporary) {
  const fs::path path = dir_ / "settings.json";
  for (FsCall step :
       {FsCall::kCreate, FsCall::kWrite, FsCall::kSync, FsCall::kClose, FsCall::kRename}) {
    for (int error : {EIO, ENOSPC, EACCES}) {
      SCOPED_TRACE(testing::Message()
                   << "step " << static_cast<int>(step) << ", " << std::strerror(error));
      ASSERT_TRUE(write_file_atomically(posix_file_system(), path, "the old bytes"));
      FaultInjectingFileSystem faulty(posix_file_system());
      faulty.fail_call(step, 1, error);
      auto written = write_file_atomically(faulty, path, "the new bytes");
      ASSERT_FALSE(written);
      // The step and the temporary file beside `path`, then the system's text.
      const std::string step_text = step == FsCall::kRename ? "failed to rename " : "failed to write tmp file ";
      // A rename failure starts "failed to rename <temp>", and the unique temporary name always
      // starts with the target path followed by ".tmp-", so one prefix fits both kinds of failure.
      EXPECT_TRUE(written.error().message().starts_with(step_text + path.string() + ".tmp-"))
          << written.error().message();
      ASSERT_NE(written.error().cause(), nullptr);
      // The cause is the root cause of the failed call, the bare system text, with no wrapping
      // message.
      EXPECT_EQ(written.error().cause()->message(), std::strerror(error));
      EXPECT_EQ(read_whole_file(posix_file_system(), path).value(), "the old bytes");
      EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
    }
  }
}

TEST_F(FilesTest, AFailedFolderSyncIsReportedThoughTheNewBytesAreInPlace) {
  const fs::path path = dir_ / "auth.json";
  ASSERT_TRUE(write_file_atomically(posix_file_system(), path, "old"));
  FaultInjectingFileSystem faulty(posix_file_system());
  faulty.fail_call(FsCall::kSyncFolder, 1, EIO);
  auto written = write_file_atomically(faulty, path, "new");
  ASSERT_FALSE(written);
  // The rename has already happened when the folder sync fails, so the call reports failure while
  // the target already holds the new bytes.
  EXPECT_EQ(format_error_chain(written.error()),
            "failed to flush folder " + dir_.string() + ": Input/output error");
  EXPECT_EQ(read_whole_file(posix_file_system(), path).value(), "new");
}

// A crash at every step of an atomic write: after it the file holds the old
// bytes or the new ones, whole, and the new ones once the write returned.
TEST_F(FilesTest, ACrashAtAnyStepLeavesTheOldOrTheNewBytesNeverACutFile) {
  const fs::path path = dir_ / "sync_manifest.json";
  const std::string old_bytes = "{\"old\": true}";
  const std::string new_bytes = "{\"new\": \"a longer text than before\"}";
  // The helper gets three things: a setup that restores a folder with the old file, the write to
  // run on the crashing file system, and a check that is told whether the write returned success.
  const int steps = testkit::crash_at_each_call(
      posix_file_system(),
      [&] {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        ASSERT_TRUE(write_file_atomically(posix_file_system(), path, old_bytes));
      },
      [&](FileSystem& faulty) { return write_file_atomically(faulty, path, new_bytes).has_value(); },
      [&](bool written) {
        const std::string after = read_whole_file(posix_file_system(), path).value();
        if (written) {
          EXPECT_EQ(after, new_bytes);
        } else {
          // A write that did not return may have crashed before or after the rename, so either
          // whole content is accepted here.
          EXPECT_TRUE(after == old_bytes || after == new_bytes) << "holds \"" << after << "\"";
        }
      });
  EXPECT_GE(steps, 6);  // create, write, sync, close, rename, folder sync
}

TEST_F(FilesTest, ReadingAFifoDoesNotWaitForAWriter) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = read_whole_file(posix_file_system(), fifo);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "");
  auto opened = posix_file_system().open_for_reading(fifo, Links::kFollow);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->info().value().type, FileType::kOther);
}

TEST(AtomicWriteTempName, OnlyTheWritersOwnFormCounts) {
  EXPECT_TRUE(is_atomic_write_temp_name("report.docx.tmp-0123456789ab"));
  EXPECT_TRUE(is_atomic_write_temp_name("a.tmp-ffffffffffff"));
  // Rejected names: no mark; nothing before the mark (17 characters is not more than 5 + 12);
  // upper-case digits; 11 digits (again 17 characters); 13 digits (the five characters before the
  // last twelve are "tmp-0", not ".tmp-"); and an underscore in the mark.
  for (const char* name : {"report.docx", ".tmp-0123456789ab", "a.tmp-0123456789AB", "a.tmp-0123456789a",
                           "a.tmp-0123456789abc", "a.tmp_0123456789ab"}) {
    EXPECT_FALSE(is_atomic_write_temp_name(name)) << name;
  }
}

TEST_F(FilesTest, CreateFoldersMakesWhatIsMissingPrivateAndLeavesTheRestAlone) {
  fs::create_directory(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms(0755));
  // The trailing slash names the folder "b". Only "a" and "b" are made, with the default 0700,
  // while the existing "shared" keeps 0755.
  ASSERT_TRUE(create_folders(posix_file_system(), dir_ / "shared" / "a" / "b/"));
  EXPECT_EQ(mode_of(dir_ / "shared"), 0755u);
  EXPECT_EQ(mode_of(dir_ / "shared" / "a"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "shared" / "a" / "b"), 0700u);
  EXPECT_TRUE(create_folders(posix_file_system(), dir_ / "shared" / "a"));
  // An empty path has no filename and an empty parent, so no folder is looked at and the call
  // succeeds.
  EXPECT_TRUE(create_folders(posix_file_system(), fs::path()));

  std::ofstream(dir_ / "plain") << "x";
  struct Case {
    fs::path folder;
    std::string want;
  };
  // When the file's own name is taken the error is EEXIST. A file on the way to a missing folder
  // gives ENOTDIR, because "sub" was already queued as missing when "plain" was found.
  const Case cases[] = {
      {dir_ / "plain", "failed to create folder " + (dir_ / "plain").string() + ": File exists"},
      {dir_ / "plain" / "sub",
       "failed to create folder " + (dir_ / "plain" / "sub").string() + ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto made = create_folders(posix_file_system(), c.folder);
    ASSERT_FALSE(made);
    EXPECT_EQ(format_error_chain(made.error()), c.want);
  }
}

TEST_F(FilesTest, ANamedTemporaryFileIsReplacedByTheNextWrite) {
  const fs::path path = dir_ / "report.docx";
  const fs::path temp = dir_ / ".report.docx.qztmp";
  // The fixed temporary name is first written as a target of its own, standing for what an earlier
  // failed write left behind. The named write removes it before creating its file.
  ASSERT_TRUE(write_file_atomically(posix_file_system(), temp, "left over by a crash"));
  ASSERT_TRUE(write_file_atomically(posix_file_system(), path, "new", AtomicWriteOptions{temp}));
  EXPECT_EQ(read_whole_file(posix_file_system(), path), "new");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(FilesTest, AFailedRenameNamesBothPathsAndKeepsANamedTemporaryFile) {
  // A folder in the target's place cannot be replaced by a file.
  const fs::path path = dir_ / "busy";
  // The folder is not empty, so the temporary file cannot be renamed over it.
  fs::create_directories(path / "inside");
  const fs::path temp = dir_ / ".busy.qztmp";
  auto written = write_file_atomically(posix_file_system(), path, "bytes", AtomicWriteOptions{temp});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "failed to rename " + temp.string() + " → " + path.string());
  ASSERT_NE(written.error().cause(), nullptr);
  EXPECT_EQ(read_whole_file(posix_file_system(), temp), "bytes");

  // A unique temporary file is removed again.
  ASSERT_FALSE(write_file_atomically(posix_file_system(), path, "bytes"));
  // Only "busy" and ".busy.qztmp" remain: the second write's unique temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(FilesTest, AWriteFromPiecesJoinsThemAndAFailedPieceKeepsTheOldFile) {
  const fs::path path = dir_ / "manifest.json";
  ASSERT_TRUE(write_file_atomically_from(posix_file_system(), path, [](const ByteSink& sink) -> Status {
    // The empty piece adds nothing, and the pieces join in order.
    for (std::string_view piece : {"one ", "", "two ", "three"}) QZ_TRY_VOID(sink(piece));
    return {};
  }));
  EXPECT_EQ(read_whole_file(posix_file_system(), path).value(), "one two three");
  EXPECT_EQ(mode_of(path), 0600u);

  // The producer's own failure, after a first piece was written.
  auto failed = write_file_atomically_from(posix_file_system(), path, [](const ByteSink& sink) -> Status {
    QZ_TRY_VOID(sink("half of the new"));
    return fail("the list changed", Error("out of entries"));
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("failed to write tmp file " + path.string() + ".tmp-"));
  ASSERT_NE(failed.error().cause(), nullptr);
  // The producer's error chain is cut to its root cause, "out of entries", under the temporary
  // file's message.
  EXPECT_EQ(failed.error().cause()->message(), "out of entries");

  // A failed append, passed on by the producer: the second piece never went.
  FaultInjectingFileSystem faulty(posix_file_system());
  // The second append fails, so the producer returns after its second piece and never offers the
  // third.
  faulty.fail_call(FsCall::kWrite, 2, ENOSPC);
  int pieces = 0;
  auto full = write_file_atomically_from(faulty, path, [&](const ByteSink& sink) -> Status {
    for (std::string_view piece : {"a", "b", "c"}) {
      ++pieces;
      QZ_TRY_VOID(sink(piece));
    }
    return {};
  });
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().cause()->message(), std::strerror(ENOSPC));
  EXPECT_EQ(pieces, 2);
  EXPECT_EQ(read_whole_file(posix_file_system(), path).value(), "one two three");
  EXPECT_EQ(names(), std::vector<std::string>{"manifest.json"});
}

TEST_F(FilesTest, AFailedTemporaryWriteSaysSo) {
  const fs::path temp = dir_ / "no-such-folder" / ".f.qztmp";
  // The named temporary file sits in a missing folder, so creating it fails and the target is
  // never touched.
  auto written = write_file_atomically(posix_file_system(), dir_ / "f", "x", AtomicWriteOptions{temp});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "failed to write tmp file " + temp.string());
  EXPECT_EQ(format_error_chain(written.error()),
            "failed to write tmp file " + temp.string() + ": No such file or directory");
}

}  // namespace
}  // namespace quenzil::base
