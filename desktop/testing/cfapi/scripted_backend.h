// For the provider's tests and benchmarks: a backend that keeps a small
// server tree in memory (items by relative path, the content of every
// revision), answers the provider's operations from it, records every
// call, and can be told to fail the next call of an operation, to hold
// uploads, creations, content reads or listings until released, to answer uploads in a given way, or to keep
// a file's content shorter than its placeholder says.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/rt/mutex.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"

namespace quenzil::testkit {

class ScriptedBackend final : public cfapi::ProviderBackend {
 public:
  // One call as the provider made it. Texts are copied; `revision` is the
  // expected, base or requested revision where the operation takes one.
  struct Call {
    std::string op;    // "list_children", "lookup_item", "open_read", ..., "content_freed", "content_local"
    std::string path;  // the path, folder ("<root>" for none) or item id
    std::optional<std::string> revision;
    std::string other;  // move_item's new path, close_read's outcome, upload's local path, content_local's hash
    uint64_t offset = 0;
    uint64_t length = 0;
    bool is_folder = false;  // create_item
  };

  // Reads a local file as the real backend would: `local` is the full path
  // the provider passes.
  using LocalReader = std::function<base::Result<std::string>(std::string_view local)>;

  explicit ScriptedBackend(LocalReader read_local = {}) : read_local_(std::move(read_local)) {}

  // Items are named by relative path ("/Docs/a.txt"); ids are "id:" and the
  // path unless given.
  void put_file(const std::string& path, std::string content, std::string revision, std::string item_id = {});
  void put_folder(const std::string& path, std::string revision = "d1", std::string item_id = {});
  // Another revision's content, readable by its id (the placeholder may
  // carry an older revision than the item's current one).
  void put_revision(const std::string& path, std::string revision, std::string content);
  // The item's size as listed stays; its content becomes `content`.
  void truncate_content(const std::string& path, std::size_t size);
  void remove(const std::string& path);

  std::optional<cfapi::PlaceholderEntry> item(const std::string& path) const;
  // The content of the item's current revision.
  std::optional<std::string> content(const std::string& path) const;

  // The next call of `op` (after `skip` more that go through) fails with
  // `error`.
  void fail_next(const std::string& op, base::Error error, int skip = 0);
  // The next uploads answer these outcomes instead of comparing content.
  void answer_uploads(std::vector<cfapi::UploadOutcome> outcomes);
  // The next create_item answers "nothing was created".
  void create_nothing_next();
  void set_dehydratable(const std::string& item_id, bool dehydratable);

  // Uploads wait (at most the given time) until released.
  void hold_uploads();
  void release_uploads();
  // Creations wait the same way, once they have read the local file.
  void hold_creations();
  void release_creations();
  // The creation of `path` alone waits, before it answers (a failure
  // fail_next set for it too), until released.
  void hold_creation_of(const std::string& path);
  void release_creation_of(const std::string& path);
  // Content reads (read_range) wait the same way: a fetch that is slow.
  void hold_reads();
  void release_reads();
  // Only the reads of the bytes from `offset` wait, until release_reads.
  void hold_reads_at(uint64_t offset);
  // Listings (list_children) wait the same way: a server slow to list.
  void hold_listings();
  void release_listings();
  // Waits until `count` calls of `op` have been made; false after `bound`.
  bool wait_for_calls(const std::string& op, std::size_t count, std::chrono::milliseconds bound) const;

  std::vector<Call> calls() const;
  std::vector<Call> calls(const std::string& op) const;
  // The sessions open_read opened and close_read has not closed.
  std::size_t open_sessions() const;

  // ProviderBackend
  base::Result<std::vector<cfapi::PlaceholderEntry>> list_children(std::optional<std::string_view> folder) override;
  base::Result<std::optional<cfapi::PlaceholderEntry>> lookup_item(std::string_view path) override;
  base::Result<cfapi::ReadSession> open_read(std::string_view item_id, std::string_view revision_id) override;
  base::Result<std::string> read_range(const cfapi::ReadSession& session, uint64_t offset, uint64_t length) override;
  base::Status close_read(const cfapi::ReadSession& session, std::string_view outcome) override;
  bool can_dehydrate(std::string_view item_id) override;
  base::Status delete_item(std::string_view item_id, std::optional<std::string_view> expected_revision) override;
  base::Status move_item(std::string_view item_id, std::string_view new_path,
                         std::optional<std::string_view> expected_revision) override;
  base::Result<cfapi::UploadOutcome> upload_file(std::string_view item_id, std::string_view local_path,
                                                 std::optional<std::string_view> base_revision) override;
  base::Result<std::optional<std::string>> create_item(std::string_view path, std::optional<std::string_view> local_path,
                                                       bool is_folder) override;
  void item_left(std::string_view path) override;
  void content_freed(std::string_view item_id) override;
  void content_local(std::string_view path, const cfapi::ReadSession& session) override;

 private:
  struct Item {
    cfapi::PlaceholderEntry entry;
    std::map<std::string, std::string> contents;  // by revision
  };

  // Sets one of the hold flags below and wakes the calls waiting on it.
  void set_held(bool ScriptedBackend::*held, bool value) EXCLUDES(mutex_);

  void record(Call call) REQUIRES(mutex_);
  std::optional<base::Error> take_failure(const std::string& op) REQUIRES(mutex_);
  std::map<std::string, Item>::iterator find_by_id(std::string_view item_id) REQUIRES(mutex_);
  std::string next_revision() REQUIRES(mutex_);

  const LocalReader read_local_;
  mutable rt::Mutex mutex_;
  mutable rt::CondVar changed_;
  std::map<std::string, Item> items_ GUARDED_BY(mutex_);  // by path
  std::vector<Call> calls_ GUARDED_BY(mutex_);
  struct Failure {
    base::Error error;
    int skip = 0;
  };
  std::multimap<std::string, Failure> failures_ GUARDED_BY(mutex_);
  std::deque<cfapi::UploadOutcome> upload_answers_ GUARDED_BY(mutex_);
  std::map<std::string, bool> dehydratable_ GUARDED_BY(mutex_);  // by item id
  std::map<std::string, std::string> sessions_ GUARDED_BY(mutex_);  // id to revision
  bool create_nothing_ GUARDED_BY(mutex_) = false;
  bool uploads_held_ GUARDED_BY(mutex_) = false;
  bool creations_held_ GUARDED_BY(mutex_) = false;
  std::set<std::string> creations_held_at_ GUARDED_BY(mutex_);
  bool reads_held_ GUARDED_BY(mutex_) = false;
  std::optional<uint64_t> reads_held_at_ GUARDED_BY(mutex_);
  bool listings_held_ GUARDED_BY(mutex_) = false;
  uint64_t next_session_ GUARDED_BY(mutex_) = 1;
  uint64_t next_revision_ GUARDED_BY(mutex_) = 1;
};

}  // namespace quenzil::testkit
