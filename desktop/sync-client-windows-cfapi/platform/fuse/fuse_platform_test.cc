// The FUSE service under the machine's own programs: the provider on a real
// mount with a scripted server, and ls, stat, cat, cp, mv, rm, find, du,
// setfattr and getfattr doing what a user does.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/sha256.h"
#include "sync-client-windows-cfapi/platform/fuse/saved_model.h"
#include "sync-client-windows-cfapi/src/placeholder_records.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/sync_root.h"
#include "testing/cfapi/fuse_provider_fixture.h"
#include "testing/file_wait.h"

namespace quenzil::cfapi::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testkit::ProcessResult;

class FusePlatformTest : public testkit::FuseProviderFixture {
 protected:
  // The server's tree: "Docs/report.txt" (17 bytes) and "big.bin" (300 KiB
  // of a pattern), "Other" empty.
  void put_tree() {
    backend_->put_folder("/Docs");
    backend_->put_folder("/Other");
    backend_->put_file("/Docs/report.txt", "quarterly numbers", "r1");
    backend_->put_file("/big.bin", big_content(), "r2");
  }

  // The service again with `settings`, the server's tree and the provider.
  void start_with(const FuseOptions& settings) {
    platform_.reset();
    platform_.emplace(settings);
    put_tree();
    start_provider();
  }

  static std::string big_content() {
    std::string out(300 * 1024, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return out;
  }

  // "<size> <blocks>" of the item as stat shows it.
  std::string size_and_blocks(std::string_view relative) {
    const ProcessResult result = run("stat", {"-c", "%s %b", at(relative)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
  }

  // Reads the first 4 KiB of the file, as a program that looks at its start.
  void read_start(std::string_view relative) {
    const int fd = ::open(at(relative).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char bytes[4096];
    EXPECT_EQ(::pread(fd, bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
    ::close(fd);
  }

  // st_blocks as `stat -c %b` asks for it: statx of the blocks alone, which
  // the kernel answers from the attributes it keeps. `fresh` asks the
  // service whatever the kernel keeps, and the kernel keeps its answer.
  uint64_t blocks(std::string_view relative, bool fresh = false) {
    struct statx out {};
    const int flags = fresh ? AT_STATX_FORCE_SYNC : AT_STATX_SYNC_AS_STAT;
    EXPECT_EQ(::statx(AT_FDCWD, at(relative).c_str(), flags, STATX_BLOCKS, &out), 0) << std::strerror(errno);
    return out.stx_blocks;
  }

  std::string attribute(std::string_view relative, const std::string& name) {
    const ProcessResult result = run("getfattr", {"--only-values", "-n", name, at(relative)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }
};

TEST_F(FusePlatformTest, LsShowsTheServerTreeWithRealSizesAndCatReadsTheServerBytes) {
  put_tree();
  start_provider();

  const ProcessResult listed = run("ls", {"-l", root().string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("Docs"));
  EXPECT_THAT(listed.out, HasSubstr(std::to_string(300 * 1024) + " "));
  // Nothing of the big file is on the disk yet.
  EXPECT_EQ(size_and_blocks("big.bin"), "307200 0");
  EXPECT_EQ(attribute("big.bin", "user.quenzil.state"), "cloud");

  const ProcessResult read = run("cat", {at("Docs/report.txt")});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "quarterly numbers");
  EXPECT_EQ(attribute("Docs/report.txt", "user.quenzil.state"), "synced");

  const ProcessResult big = run("cat", {at("big.bin")});
  ASSERT_EQ(big.exit_code, 0) << big.err;
  EXPECT_TRUE(big.out == big_content());
  // Now it is: du sees what is on the disk.
  const ProcessResult used = run("du", {"-k", at("big.bin")});
  ASSERT_EQ(used.exit_code, 0) << used.err;
  EXPECT_GE(std::stoul(used.out), 300u);
  EXPECT_EQ(callbacks(CfCallbackType::FetchPlaceholders, ""), 1u);
  // The big file's start, asked for as cat opened it, and the rest, at
  // cat's first read beyond that start.
  EXPECT_EQ(callbacks(CfCallbackType::FetchData, "big.bin"), 2u);
}

TEST_F(FusePlatformTest, AReaderThatSeeksToTheEndGetsItsBytesAndNoByteIsFetchedTwice) {
  put_tree();
  start_provider();
  ASSERT_EQ(run("ls", {root().string()}).exit_code, 0);
  const std::string content = big_content();
  const ProcessResult tail = run("tail", {"-c", "1000", at("big.bin")});
  ASSERT_EQ(tail.exit_code, 0) << tail.err;
  EXPECT_TRUE(tail.out == content.substr(content.size() - 1000));
  // Then all of it: what the first fetch brought is not asked for again.
  const ProcessResult whole = run("cat", {at("big.bin")});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_TRUE(whole.out == content);
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(transferred("big.bin").total, content.size());
  EXPECT_EQ(transferred("big.bin").distinct, content.size());
  EXPECT_EQ(attribute("big.bin", "user.quenzil.state"), "synced");
}

TEST_F(FusePlatformTest, CopiesOutOfTheRootAndIntoIt) {
  put_tree();
  start_provider();
  const std::filesystem::path outside = dir_.path() / "outside.bin";
  ASSERT_EQ(run("cp", {at("big.bin"), outside.string()}).exit_code, 0);
  EXPECT_TRUE(*read_file(outside.string()) == big_content());

  std::ofstream(dir_.path() / "mine.txt") << "made on this computer";
  const ProcessResult copied = run("cp", {(dir_.path() / "mine.txt").string(), at("Docs/mine.txt")});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  ASSERT_TRUE(backend_->wait_for_calls("create_item", 1, std::chrono::seconds(20)));
  ASSERT_TRUE(quiesce());
  const auto created = backend_->calls("create_item");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].path, "/Docs/mine.txt");
  EXPECT_EQ(backend_->content("/Docs/mine.txt"), "made on this computer");
  EXPECT_EQ(attribute("Docs/mine.txt", "user.quenzil.state"), "synced");
}

TEST_F(FusePlatformTest, AnEditorsSaveThroughATemporaryFileUploadsTheNewContent) {
  put_tree();
  start_provider();
  ASSERT_EQ(run("cat", {at("Docs/report.txt")}).exit_code, 0);
  const ProcessResult edited = run("sh", {"-c", "cd '" + at("Docs") +
                                                    "' && printf 'revised numbers' > .report.txt.tmp && "
                                                    "mv .report.txt.tmp report.txt"});
  ASSERT_EQ(edited.exit_code, 0) << edited.err;
  ASSERT_TRUE(backend_->wait_for_calls("upload_file", 1, std::chrono::seconds(20)));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(backend_->content("/Docs/report.txt"), "revised numbers");
  const auto uploads = backend_->calls("upload_file");
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.front().revision, "r1");
  EXPECT_EQ(*read_file(at("Docs/report.txt")), "revised numbers");
}

// The kernel opens a file by the node it looked up until it hears that the
// name is another's: a program that opens a file replaced meanwhile (here a
// colleague deleted it and put a new one of that name; the service's
// message that has the kernel forget the old name is held back) reaches the
// old file's node. It opens the file at that path now, as it would once the
// kernel knew, and never finds nothing there.
TEST_F(FusePlatformTest, AProgramThatOpensAFileReplacedBeforeTheKernelKnowsOpensTheNewOne) {
  FuseOptions held_back = options();
  held_back.invalidation_delay = std::chrono::hours(1);
  start_with(held_back);
  // The kernel looks the file up (no program has it open, which would keep
  // the service from deleting it).
  ASSERT_EQ(run("stat", {at("Docs/report.txt")}).exit_code, 0);

  backend_->remove("/Docs/report.txt");
  backend_->put_file("/Docs/report.txt", "annual numbers", "r3", "id:report-2");
  const auto removed = provider_->placeholders().remove_deleted_placeholder(at("Docs/report.txt"), "Docs/report.txt");
  ASSERT_TRUE(removed) << removed.error().message();
  ASSERT_EQ(*removed, PlaceholderRemoval::Removed);
  const auto entry = backend_->item("/Docs/report.txt");
  ASSERT_TRUE(entry);
  const auto created = provider_->placeholders().create_placeholders(at("Docs"), std::vector{*entry}, {});
  ASSERT_TRUE(created) << created.error().message();

  const ProcessResult read = run("cat", {at("Docs/report.txt")});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "annual numbers");
}

TEST_F(FusePlatformTest, MovesWithinAndAcrossFoldersReachTheServer) {
  put_tree();
  start_provider();
  ASSERT_EQ(run("mv", {at("Docs/report.txt"), at("Docs/renamed.txt")}).exit_code, 0);
  ASSERT_EQ(run("mv", {at("Docs/renamed.txt"), at("Other/")}).exit_code, 0);
  ASSERT_TRUE(quiesce());
  const auto moves = backend_->calls("move_item");
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].other, "/Docs/renamed.txt");
  EXPECT_EQ(moves[1].other, "/Other/renamed.txt");
  EXPECT_EQ(*read_file(at("Other/renamed.txt")), "quarterly numbers");
  EXPECT_FALSE(std::filesystem::exists(at("Docs/report.txt")));
}

TEST_F(FusePlatformTest, RemovingATreeDeletesOnTheServerAndARefusalKeepsTheItem) {
  put_tree();
  backend_->put_file("/Other/keep.txt", "kept", "r3");
  start_provider();
  backend_->fail_next("delete_item", base::Error("the server refused"));
  const ProcessResult refused = run("rm", {at("Other/keep.txt")});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_THAT(refused.err, HasSubstr("Permission denied"));
  EXPECT_EQ(*read_file(at("Other/keep.txt")), "kept");

  const ProcessResult removed = run("rm", {"-r", at("Docs")});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  ASSERT_TRUE(quiesce());
  EXPECT_FALSE(backend_->item("/Docs/report.txt"));
  EXPECT_FALSE(backend_->item("/Docs"));
  EXPECT_FALSE(std::filesystem::exists(at("Docs")));
}

TEST_F(FusePlatformTest, FindListsEverythingAndDuCountsOnlyWhatIsLocal) {
  put_tree();
  start_provider();
  const ProcessResult found = run("find", {root().string()});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_THAT(found.out, HasSubstr(at("Docs/report.txt")));
  EXPECT_THAT(found.out, HasSubstr(at("Other")));
  const ProcessResult used = run("du", {"-sk", root().string()});
  ASSERT_EQ(used.exit_code, 0) << used.err;
  EXPECT_LT(std::stoul(used.out), 100u);
}

TEST_F(FusePlatformTest, PinAndFreeUpSpaceThroughExtendedAttributes) {
  put_tree();
  start_provider();
  ASSERT_EQ(run("setfattr", {"-n", "user.quenzil.pin", "-v", "pinned", at("big.bin")}).exit_code, 0);
  EXPECT_EQ(attribute("big.bin", "user.quenzil.pin"), "pinned");
  EXPECT_EQ(attribute("big.bin", "user.quenzil.state"), "synced");
  EXPECT_THAT(size_and_blocks("big.bin"), Not(HasSubstr(" 0")));

  const ProcessResult freed = run("setfattr", {"-n", "user.quenzil.pin", "-v", "unpinned", at("big.bin")});
  ASSERT_EQ(freed.exit_code, 0) << freed.err;
  EXPECT_EQ(size_and_blocks("big.bin"), "307200 0");
  EXPECT_EQ(attribute("big.bin", "user.quenzil.state"), "cloud");
  EXPECT_EQ(callbacks(CfCallbackType::NotifyDehydrate, "big.bin"), 1u);
  // Fetched again when read.
  const ProcessResult again = run("cat", {at("big.bin")});
  ASSERT_EQ(again.exit_code, 0);
  EXPECT_TRUE(again.out == big_content());

  const ProcessResult read_only = run("setfattr", {"-n", "user.quenzil.state", "-v", "local", at("big.bin")});
  EXPECT_NE(read_only.exit_code, 0);
  const ProcessResult listed = run("getfattr", {"-d", "-m", "user.", at("big.bin")});
  EXPECT_THAT(listed.out, HasSubstr("user.quenzil.pin"));
  EXPECT_THAT(listed.out, HasSubstr("user.quenzil.state"));
}

// What a program's request changes of a file's bytes on the disk shows in
// the next stat once the request is answered, though the kernel keeps the
// attributes it was told before and the service's messages that tell it
// to forget them are held back here: a file manager's "free up space"
// shows the space given back at once.
TEST_F(FusePlatformTest, WhatARequestChangesOfTheBytesOnTheDiskShowsInStatOnceItIsAnswered) {
  FuseOptions held_back = options();
  held_back.invalidation_delay = std::chrono::hours(1);
  start_with(held_back);
  const uint64_t all_blocks = big_content().size() / 512;
  const auto set_pin = [&](const char* value) {
    const ProcessResult set = run("setfattr", {"-n", "user.quenzil.pin", "-v", value, at("big.bin")});
    EXPECT_EQ(set.exit_code, 0) << set.err;
  };
  int writer = -1;
  struct Case {
    const char* request;
    std::function<void()> make;
    bool local_after;
  };
  const Case cases[] = {
      {"pin", [&] { set_pin("pinned"); }, true},
      {"free up space", [&] { set_pin("unpinned"); }, false},
      // Fetched whole before the open is answered.
      {"open for writing", [&] { writer = ::open(at("big.bin").c_str(), O_WRONLY | O_CLOEXEC); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const uint64_t before = blocks("big.bin", true);
    ASSERT_EQ(before >= all_blocks, !c.local_after) << before;
    c.make();
    if (c.local_after) {
      EXPECT_GE(blocks("big.bin"), all_blocks);
    } else {
      EXPECT_EQ(blocks("big.bin"), 0u);
    }
  }
  ASSERT_GE(writer, 0) << std::strerror(errno);
  ::close(writer);
}

// The kernel keeps names and attributes for long, so what changes them
// other than through it must reach it: a hydration no program's read made
// (the web interface's "hydrate") shows in stat soon all the same.
TEST_F(FusePlatformTest, AHydrationNoProgramMadeShowsInStatSoon) {
  put_tree();
  start_provider();
  ASSERT_EQ(size_and_blocks("big.bin"), "307200 0");
  const auto hydrated = provider_->placeholders().hydrate_placeholder(at("big.bin"), "big.bin");
  ASSERT_TRUE(hydrated) << hydrated.error().message();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string shown = size_and_blocks("big.bin");
  while (shown == "307200 0" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shown = size_and_blocks("big.bin");
  }
  EXPECT_NE(shown, "307200 0");
  EXPECT_EQ(attribute("big.bin", "user.quenzil.state"), "synced");
}

// A file read whole stays in the kernel's page cache from one opening to
// the next, as a plain file's does; what changes its bytes must reach the
// next reader all the same. After the free-up, the server's bytes change
// under the same revision: only a cached page could still show the old
// ones.
TEST_F(FusePlatformTest, TheNextReaderSeesANewRevisionAndNothingOfAFreedCopy) {
  put_tree();
  start_provider();
  const auto cat_big = [&] {
    const ProcessResult read = run("cat", {at("big.bin")});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
  };
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(cat_big() == big_content());

  std::string next = big_content();
  std::reverse(next.begin(), next.end());
  backend_->put_file("/big.bin", next, "r3");
  const auto entry = backend_->lookup_item("/big.bin");
  ASSERT_TRUE(entry && *entry);
  const auto refreshed = provider_->placeholders().refresh_placeholder(at("big.bin"), "big.bin", **entry);
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  ASSERT_EQ(*refreshed, PlaceholderRefresh::Updated);
  EXPECT_TRUE(cat_big() == next);

  std::string last = next;
  std::rotate(last.begin(), last.begin() + 4096, last.end());
  backend_->put_file("/big.bin", last, "r3");
  const ProcessResult freed = run("setfattr", {"-n", "user.quenzil.pin", "-v", "unpinned", at("big.bin")});
  ASSERT_EQ(freed.exit_code, 0) << freed.err;
  EXPECT_TRUE(cat_big() == last);
}

// A program that still has a file and a folder of the mount open when the
// service stops keeps its descriptors (the mount goes lazily); no release
// will come for them, so the service lets go of its side itself. Without
// that, the leak check at the end of the run finds what it kept.
TEST_F(FusePlatformTest, WhatAProgramStillHasOpenWhenTheServiceStopsIsLetGo) {
  put_tree();
  start_provider();
  const int file = ::open(at("Docs/report.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const int folder = ::open(at("Docs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  char bytes[32];
  EXPECT_EQ(::read(file, bytes, sizeof bytes), 17);
  stop_service();
  EXPECT_EQ(mounts_of_ours_at(root()), 0);
  ::close(file);
  ::close(folder);
}

// Only the user namespace is kept: a security label or an access list is
// unsupported on the mount, which `ls -l` takes as a reason to stop asking
// for every other file; a user attribute that is not the service's is
// merely absent.
TEST_F(FusePlatformTest, AttributesOutsideTheUserNamespaceAreUnsupported) {
  put_tree();
  start_provider();
  for (const char* name : {"security.selinux", "system.posix_acl_access"}) {
    const ProcessResult got = run("getfattr", {"-n", name, at("Docs/report.txt")});
    EXPECT_NE(got.exit_code, 0) << name;
    EXPECT_THAT(got.err, HasSubstr("Operation not supported")) << name;
  }
  const ProcessResult absent = run("getfattr", {"-n", "user.other", at("Docs/report.txt")});
  EXPECT_NE(absent.exit_code, 0);
  EXPECT_THAT(absent.err, HasSubstr("No such attribute"));
}

// The kernel gives a FUSE mount 128 KiB of read-ahead; as root the
// service raises its mount's to the 1 MiB a read request may carry.
TEST_F(FusePlatformTest, AsRootTheMountReadsAheadAsFarAsOneRequestGoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may change a mount's read-ahead";
  start_provider();
  struct stat st {};
  ASSERT_EQ(::stat(root().c_str(), &st), 0);
  const std::string setting = "/sys/class/bdi/" + std::to_string(major(st.st_dev)) + ":" +
                              std::to_string(minor(st.st_dev)) + "/read_ahead_kb";
  EXPECT_EQ(read_file(setting).value_or(""), "1024\n");
}

TEST_F(FusePlatformTest, TwoReadersOfOneCloudFileShareItsFetches) {
  put_tree();
  start_provider();
  ASSERT_EQ(run("ls", {root().string()}).exit_code, 0);
  backend_->hold_reads();
  const auto first = start("sha256sum", {at("big.bin")});
  ASSERT_TRUE(wait_for_callback(CfCallbackType::FetchData, "big.bin"));
  const auto second = start("sha256sum", {at("big.bin")});
  backend_->release_reads();
  EXPECT_EQ(first->wait_exit(std::chrono::seconds(60)), 0);
  EXPECT_EQ(second->wait_exit(std::chrono::seconds(60)), 0);
  // Each once for both: the start the first opening asked for, which the
  // second opening and both first reads joined, and the rest.
  EXPECT_EQ(callbacks(CfCallbackType::FetchData, "big.bin"), 2u);
  EXPECT_EQ(backend_->calls("open_read").size(), 2u);
}

// A program that opens a cloud file to read it has the provider at work
// on its start before its first read comes, which joins that fetch: the
// start and no more, in one call to the server.
TEST_F(FusePlatformTest, AnOpeningFetchesTheStartOfACloudFileAndTheFirstReadJoinsIt) {
  put_tree();
  start_provider();
  ASSERT_EQ(run("ls", {root().string()}).exit_code, 0);
  backend_->hold_reads();
  const int fd = ::open(at("big.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // No read yet.
  EXPECT_TRUE(wait_for_callback(CfCallbackType::FetchData, "big.bin"));
  backend_->release_reads();
  std::string bytes(64 * 1024, '\0');
  EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  EXPECT_TRUE(bytes == big_content().substr(0, bytes.size()));
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(callbacks(CfCallbackType::FetchData, "big.bin"), 1u);
  EXPECT_EQ(backend_->calls("open_read").size(), 1u);
  EXPECT_EQ(transferred("big.bin").total, 128u * 1024);
  EXPECT_EQ(transferred("big.bin").distinct, 128u * 1024);
}

// A program that opens a cloud file and reads elsewhere does not wait for
// the start its opening fetches; once it lets go, the provider hears that
// no one waits for that start any more.
TEST_F(FusePlatformTest, AReaderElsewhereDoesNotWaitForTheStartItsOpeningFetches) {
  put_tree();
  start_provider();
  ASSERT_EQ(run("ls", {root().string()}).exit_code, 0);
  backend_->hold_reads_at(0);
  const int fd = ::open(at("big.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  constexpr std::size_t kAt = 200 * 1024;
  std::string bytes(4096, '\0');
  EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), kAt), static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(bytes == big_content().substr(kAt, bytes.size()));
  ::close(fd);
  EXPECT_TRUE(wait_for_callback(CfCallbackType::CancelFetchData, "big.bin"));
  backend_->release_reads();
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(transferred("big.bin").total, transferred("big.bin").distinct);
}

// A program's first read is answered by the thread that brought its
// bytes: it never waits for one of the service's threads that wait for the
// provider, which requests the provider is slow to answer may all hold.
TEST_F(FusePlatformTest, AFirstReadIsAnsweredWhenItsBytesComeWhileEveryWaitingThreadIsTaken) {
  FuseOptions one_waiter = options();
  one_waiter.waiting_threads = 1;
  start_with(one_waiter);
  ASSERT_EQ(run("ls", {at("Docs")}).exit_code, 0);
  backend_->hold_listings();
  const auto lister = start("ls", {at("Other")});
  ASSERT_TRUE(backend_->wait_for_calls("list_children", 3, std::chrono::seconds(20)));

  const auto reader = start("sha256sum", {at("Docs/report.txt")});
  const std::optional<std::string> digest = reader->first_line(std::chrono::seconds(15));
  ASSERT_TRUE(digest.has_value()) << "the read waited for the listing";
  EXPECT_EQ(digest->substr(0, 64), base::sha256_hex("quarterly numbers"));
  EXPECT_EQ(reader->wait_exit(std::chrono::seconds(15)), 0);
  EXPECT_FALSE(lister->wait_exit(std::chrono::milliseconds(0))) << "the listing was not held";
  backend_->release_listings();
  EXPECT_EQ(lister->wait_exit(std::chrono::seconds(60)), 0);
}

// The app's service reads for the life of a session: its log keeps only
// the newest entries, however much was read.
TEST_F(FusePlatformTest, TheServiceAsTheAppBuildsItKeepsNoMoreLogThanItsBound) {
  platform_.reset();
  FuseOptions as_the_app = options();
  as_the_app.log_kept = FuseOptions{}.log_kept;
  ASSERT_TRUE(as_the_app.log_kept.has_value());
  const std::size_t bound = *as_the_app.log_kept;
  platform_.emplace(as_the_app);
  // Twice as many 64 KiB pieces as the log keeps entries.
  std::string content(2 * bound * 64 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i / 4096 + i) % 26);
  backend_->put_file("/large.bin", content, "r1");
  start_provider();

  const ProcessResult read = run("sha256sum", {at("large.bin")});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out.substr(0, 64), base::sha256_hex(content));
  ASSERT_TRUE(quiesce());
  EXPECT_GT(platform_->logged(), 2 * bound);
  const auto kept = platform_->log();
  EXPECT_LE(kept.size(), bound);
  // What is kept is the newest: the last piece's transfer among it.
  EXPECT_TRUE(std::ranges::any_of(kept, [&](const SimLogEntry& entry) {
    return entry.kind == SimLogEntry::Kind::Execute && entry.operation == CfOperationType::TransferData &&
           static_cast<uint64_t>(entry.offset + entry.length) == content.size();
  }));
}

TEST_F(FusePlatformTest, AnInterruptedReaderCancelsItsFetch) {
  put_tree();
  start_provider();
  ASSERT_EQ(run("ls", {root().string()}).exit_code, 0);
  backend_->hold_reads();
  const auto reader = start("cat", {at("big.bin")});
  ASSERT_TRUE(wait_for_callback(CfCallbackType::FetchData, "big.bin"));
  reader->signal(SIGKILL);
  EXPECT_FALSE(reader->wait_exit(std::chrono::seconds(60)));  // killed, not exited
  EXPECT_TRUE(wait_for_callback(CfCallbackType::CancelFetchData, "big.bin"));
  backend_->release_reads();
}

TEST_F(FusePlatformTest, ARestartKeepsTheFetchedBytesAndThePins) {
  put_tree();
  // The server sends only the first 100 KiB of the big file this time: a
  // reader of its start gets its bytes, the rest of the fetch fails.
  backend_->truncate_content("/big.bin", 100 * 1024);
  start_provider();
  ASSERT_NO_FATAL_FAILURE(read_start("big.bin"));
  ASSERT_EQ(run("cat", {at("Docs/report.txt")}).exit_code, 0);
  ASSERT_EQ(run("setfattr", {"-n", "user.quenzil.pin", "-v", "pinned", at("Docs")}).exit_code, 0);
  ASSERT_TRUE(quiesce());
  EXPECT_EQ(attribute("big.bin", "user.quenzil.state"), "partial");
  stop_service();

  // Unmounted, the folder holds what is local with its real bytes, and
  // nothing whose bytes are not all there.
  EXPECT_EQ(*read_file(at("Docs/report.txt")), "quarterly numbers");
  EXPECT_FALSE(std::filesystem::exists(at("big.bin")));

  backend_->put_revision("/big.bin", "r2", big_content());
  const std::size_t reads_before = backend_->calls("read_range").size();
  platform_.emplace(options());
  start_provider();
  EXPECT_EQ(attribute("Docs/report.txt", "user.quenzil.pin"), "pinned");
  EXPECT_EQ(attribute("Docs/report.txt", "user.quenzil.state"), "synced");
  EXPECT_EQ(attribute("big.bin", "user.quenzil.state"), "partial");
  const ProcessResult again = run("sha256sum", {at("big.bin")});
  ASSERT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out.substr(0, 64), base::sha256_hex(big_content()));
  ASSERT_TRUE(quiesce());
  // The bytes fetched before were not asked for again.
  const auto reads = backend_->calls("read_range");
  ASSERT_GT(reads.size(), reads_before);
  for (std::size_t i = reads_before; i < reads.size(); ++i) EXPECT_GE(reads[i].offset, 100u * 1024);
}

// At the next start the service tells what it holds of every file it
// saved: a file read whole, one read in part whose folder nobody listed
// again yet, and one never read.
TEST_F(FusePlatformTest, AfterARestartTheHeldBytesOfEveryFileAreKnownBeforeAnyListing) {
  put_tree();
  backend_->put_file("/cloud.txt", "never read", "r3");
  backend_->truncate_content("/big.bin", 100 * 1024);
  start_provider();
  ASSERT_NO_FATAL_FAILURE(read_start("big.bin"));
  ASSERT_EQ(run("cat", {at("Docs/report.txt")}).exit_code, 0);
  ASSERT_TRUE(std::filesystem::exists(at("cloud.txt")));
  ASSERT_TRUE(quiesce());
  restart();

  std::vector<std::string> held;
  for (const FusePlatform::HeldFile& file : platform_->held_files(root())) {
    held.push_back(file.path + " " + revision_of_identity(file.identity) + " " + std::to_string(file.present) + "/" +
                   std::to_string(file.size));
  }
  std::sort(held.begin(), held.end());
  EXPECT_THAT(held, ::testing::ElementsAre("Docs/report.txt r1 17/17", "big.bin r2 102400/307200",
                                           "cloud.txt r3 0/10"));
  EXPECT_THAT(platform_->held_files(dir_.path() / "elsewhere"), ::testing::IsEmpty());
}

// A file read whole moves into the folder, and the model is saved soon
// after, not at the next interval: a crash right after the read finds the
// file known, as the placeholder it is, not a plain file of unknown bytes.
TEST_F(FusePlatformTest, AFileReadWholeIsSavedWithoutWaitingForTheInterval) {
  FuseOptions hourly = options();
  hourly.save_interval = std::chrono::hours(1);
  start_with(hourly);
  ASSERT_EQ(run("cat", {at("Docs/report.txt")}).exit_code, 0);

  const std::filesystem::path model =
      hourly.store_dir / base::sha256_hex(std::filesystem::canonical(root()).string()).substr(0, 16) / "model.json";
  ASSERT_TRUE(testkit::await_text(model, "Docs/report.txt")) << "no model saved within the wait";
  const auto saved = load_model(model);
  ASSERT_TRUE(saved) << base::format_error_chain(saved.error());
  const auto report = std::find_if(saved->items.begin(), saved->items.end(),
                                    [](const SavedItem& item) { return item.path == "Docs/report.txt"; });
  ASSERT_NE(report, saved->items.end());
  EXPECT_FALSE(report->backing) << "saved as not all local";
  EXPECT_EQ(report->size, 17u);
  EXPECT_TRUE(report->item.in_sync);
}

// A run that ended before it saved what it had made leaves the server's
// folders as plain folders, which programs may walk before the provider is
// there. Once it is, the listings it owes make them listed on demand, and
// the server's files in them show: the names the kernel was told meanwhile
// do not stand in the way.
TEST_F(FusePlatformTest, FoldersALostModelLeftPlainShowTheServerFilesInThem) {
  backend_->put_folder("/Docs");
  backend_->put_folder("/Docs/Inner");
  backend_->put_file("/Docs/Inner/report.txt", "quarterly numbers", "r1");
  start_provider();
  ASSERT_EQ(run("cat", {at("Docs/Inner/report.txt")}).exit_code, 0);
  stop_service();
  const std::filesystem::path model =
      options().store_dir / base::sha256_hex(std::filesystem::canonical(root()).string()).substr(0, 16) / "model.json";
  ASSERT_TRUE(std::filesystem::remove(model));

  backend_->put_file("/Docs/Inner/new.txt", "made on the server", "r2");
  platform_.emplace(options());
  // Mounted, no provider yet: the folders are what is on the disk.
  ASSERT_TRUE(register_sync_root_cf(*platform_, testkit::test_provider_config(root())));
  ASSERT_TRUE(platform_->mounted(root()));
  const ProcessResult early = run("stat", {"-c", "%F", at("Docs/Inner"), at("Docs/Inner/report.txt")});
  ASSERT_EQ(early.exit_code, 0) << early.err;
  EXPECT_EQ(early.out, "directory\nregular file\n");
  start_provider();

  const ProcessResult read = run("cat", {at("Docs/Inner/new.txt")});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "made on the server");
  const ProcessResult listed = run("ls", {at("Docs/Inner")});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "new.txt\nreport.txt\n");
  EXPECT_EQ(*read_file(at("Docs/Inner/report.txt")), "quarterly numbers");
}

TEST_F(FusePlatformTest, AReaderGetsAnErrorWhenTheProviderDoesNotAnswerInTime) {
  start_with(options(std::chrono::seconds(2)));
  ASSERT_EQ(run("ls", {root().string()}).exit_code, 0);
  backend_->hold_reads();
  const ProcessResult read = run("cat", {at("big.bin")});
  EXPECT_NE(read.exit_code, 0);
  EXPECT_THAT(read.err, HasSubstr("Input/output error"));
  backend_->release_reads();
  ASSERT_TRUE(quiesce());
  // The oracle saw the request go unanswered; that was this test's doing.
  EXPECT_THAT(platform_->violations(), ::testing::Contains(HasSubstr("was not answered within")));
  platform_->clear_violations();
}

}  // namespace
}  // namespace quenzil::cfapi::platform
