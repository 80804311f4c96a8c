// The item index with 100,000 files in 1,000 folders: listing a folder and
// finding an item by id, against the same queries answered by a walk of the
// whole map (goal: at least 100x faster); and a rebuild from the engine's
// items, against filling a plain std::map with the same keys and records
// (goal: at most 3x its time), both of an index that already holds them all
// and of an empty one, as after the first sync. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/src/index/item_index.h"
#include "summary_reporter.h"

namespace {

using namespace quenzil;

constexpr int kFiles = 100'000;
constexpr int kFolders = 1'000;

using Items = store::ItemMap;

// Ids that bear no relation to paths, as the server's UUIDs.
std::string item_id(uint32_t n) { return fmt::format("item-{:08x}-{:06}", n * 2654435761u, n); }

Items make_items() {
  Items items;
  for (int f = 0; f < kFolders; ++f) {
    store::LocalItemState folder;
    folder.item_id = item_id(static_cast<uint32_t>(kFiles + f));
    folder.path = fmt::format("Team/folder-{:03}", f);
    items.emplace(folder.item_id, folder);
  }
  for (int i = 0; i < kFiles; ++i) {
    store::LocalItemState file;
    file.item_id = item_id(static_cast<uint32_t>(i));
    file.path = fmt::format("Team/folder-{:03}/document-{:06}.txt", i % kFolders, i);
    file.revision_id = fmt::format("rev-{:06}", i);
    file.size_bytes = static_cast<uint64_t>(i) * 41;
    file.updated_at_ms = 1'690'000'000'000 + i;
    items.emplace(file.item_id, file);
  }
  return items;
}

app::IndexedItem record_of(const store::LocalItemState& item) {
  return app::IndexedItem{item.item_id, item.revision_id, item.size_bytes, item.updated_at_ms,
                          app::is_folder_revision(item.revision_id), false};
}

// The queries as a walk of every entry, as a map without secondary maps
// would have to answer them.
struct WalkedIndex {
  std::unordered_map<std::string, app::IndexedItem> entries;

  std::vector<app::IndexEntry> children_of_folder(const std::string& folder) const {
    const std::string prefix = folder + "/";
    std::unordered_map<std::string, app::IndexedItem> result;
    for (const auto& [key, record] : entries) {
      if (!key.starts_with(prefix)) continue;
      const std::string_view rest = std::string_view(key).substr(prefix.size());
      const size_t slash = rest.find('/');
      if (slash != std::string_view::npos) {
        std::string child = prefix + std::string(rest.substr(0, slash));
        if (!result.contains(child)) result.emplace(child, app::synthetic_folder_entry(child));
      } else if (!rest.empty()) {
        result.insert_or_assign(key, record);
      }
    }
    return {result.begin(), result.end()};
  }

  std::optional<app::IndexedItem> find_item_by_id(std::string_view id) const {
    for (const auto& [key, record] : entries) {
      if (record.item_id == id) return record;
    }
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Items items = make_items();
  app::ItemIndex index;
  index.rebuild_item_index(items);
  WalkedIndex walked;
  for (const auto& [id, item] : items) walked.entries.emplace(item.path, record_of(item));
  std::vector<std::string> folders;
  for (int f = 0; f < kFolders; ++f) folders.push_back(fmt::format("Team/folder-{:03}", f));
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < kFiles; i += 97) ids.push_back(item_id(i));

  // Each iteration asks about the next folder or id in turn.
  const auto register_lookup = [](const char* name, auto query) {
    benchmark::RegisterBenchmark(name, [query](benchmark::State& bench) {
      size_t next = 0;
      for (auto _ : bench) query(bench, next++);
    })->Unit(benchmark::kMicrosecond);
  };
  const auto children_query = [&](const auto& source) {
    return [&folders, source = &source](benchmark::State& bench, size_t next) {
      const auto children = source->children_of_folder(folders[next % folders.size()]);
      if (children.size() != kFiles / kFolders) bench.SkipWithError("wrong number of children");
      benchmark::DoNotOptimize(children);
    };
  };
  const auto id_query = [&](const auto& source) {
    return [&ids, source = &source](benchmark::State& bench, size_t next) {
      const auto found = source->find_item_by_id(ids[next % ids.size()]);
      if (!found) bench.SkipWithError("not found");
      benchmark::DoNotOptimize(found);
    };
  };
  register_lookup("children_of_folder", children_query(index));
  register_lookup("children_of_folder_by_walk", children_query(walked));
  register_lookup("find_item_by_id", id_query(index));
  register_lookup("find_item_by_id_by_walk", id_query(walked));
  benchmark::RegisterBenchmark("rebuild_item_index", [&](benchmark::State& bench) {
    for (auto _ : bench) index.rebuild_item_index(items);
    if (index.count_index_items().files != kFiles) bench.SkipWithError("wrong file count");
  })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("rebuild_empty_item_index", [&](benchmark::State& bench) {
    for (auto _ : bench) {
      app::ItemIndex empty;
      empty.rebuild_item_index(items);
      if (empty.count_index_items().files != kFiles) bench.SkipWithError("wrong file count");
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("fill_std_map", [&](benchmark::State& bench) {
    for (auto _ : bench) {
      std::map<std::string, app::IndexedItem> map;
      for (const auto& [id, item] : items) {
        if (!item.deleted) map.insert_or_assign(item.path, record_of(item));
      }
      benchmark::DoNotOptimize(map);
    }
  })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

  bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* name, const char* baseline) {
    const double ours = reporter.seconds(name);
    const double theirs = reporter.seconds(baseline);
    return ours > 0 && theirs > 0 ? theirs / ours : 0.0;
  };
  std::printf("\n%d files in %d folders:\n", kFiles, kFolders);
  std::printf("  children_of_folder: %.0fx faster than a walk of the map (goal: 100x)\n",
              ratio("children_of_folder", "children_of_folder_by_walk"));
  std::printf("  find_item_by_id: %.0fx faster than a walk of the map (goal: 100x)\n",
              ratio("find_item_by_id", "find_item_by_id_by_walk"));
  const double rebuild = ratio("fill_std_map", "rebuild_item_index");
  std::printf("  rebuild_item_index: %.2fx the time of filling a std::map (goal: at most 3x)\n",
              rebuild);
  std::printf("  rebuild_item_index of an empty index: %.2fx the time of filling a std::map (goal: at most 3x)\n",
              ratio("fill_std_map", "rebuild_empty_item_index"));
  benchmark::Shutdown();
  return 0;
}
