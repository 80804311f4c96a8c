#include "sync-client/src/store/snapshot_diff.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "sync-client/src/store/pending_mutation_json.h"

namespace quenzil::store {
namespace {

std::vector<std::string> without_repeats(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// `old_rows` and `new_rows` in table order; `same(old, new)` says whether a
// kept row already holds the new values.
template <typename OldRows, typename NewRows, typename OldId, typename NewId, typename Same>
OrderedRowsPlan plan_ordered(const OldRows& old_rows, const NewRows& new_rows, OldId old_id,
                             NewId new_id, Same same) {
  OrderedRowsPlan plan;
  std::unordered_set<std::string_view> new_ids;
  for (const auto& row : new_rows) new_ids.insert(new_id(row));
  std::vector<size_t> surviving;  // old rows whose id is still wanted, in table order
  for (size_t i = 0; i < old_rows.size(); ++i) {
    if (new_ids.contains(old_id(old_rows[i]))) surviving.push_back(i);
  }
  size_t kept = 0;
  while (kept < surviving.size() && kept < new_rows.size() &&
         old_id(old_rows[surviving[kept]]) == new_id(new_rows[kept])) {
    ++kept;
  }
  plan.kept_old.assign(surviving.begin(), surviving.begin() + static_cast<ptrdiff_t>(kept));
  plan.kept = kept;
  std::vector<bool> keep(old_rows.size(), false);
  for (size_t i : plan.kept_old) keep[i] = true;
  for (size_t i = 0; i < old_rows.size(); ++i) {
    if (!keep[i]) plan.deletes.emplace_back(old_id(old_rows[i]));
  }
  for (size_t i = 0; i < kept; ++i) {
    if (!same(old_rows[plan.kept_old[i]], new_rows[i])) plan.updates.push_back(i);
  }
  return plan;
}

// A record whose id belongs to an unreadable row replaces that row.
template <typename Records>
void replace_unreadable(OrderedRowsPlan& plan, const Records& records,
                        const std::set<std::string, std::less<>>& unreadable) {
  if (unreadable.empty()) return;
  for (size_t i = plan.insert_from(); i < records.size(); ++i) {
    if (unreadable.contains(records[i].mutation_id)) {
      plan.deletes.push_back(records[i].mutation_id);
      plan.replaced_unreadable.push_back(records[i].mutation_id);
    }
  }
}

template <typename Record>
bool same_record(const ImageRow<Record>& row, const Record& record) {
  return row.record && *row.record == record;
}

// The plan for a list changed by `edits` alone: the first rows taken, the
// rows of the records added at the end inserted, the records now first that
// may have changed compared with their rows. Absent when the rows do not fit the edits (the
// list is then compared whole).
template <typename Record>
std::optional<OrderedRowsPlan> plan_edited_records(const std::deque<ImageRow<Record>>& old_rows,
                                                   const std::vector<Record>& records, const ListEdits& edits) {
  const size_t taken = edits.taken_from_front;
  if (taken > old_rows.size() || old_rows.size() - taken + edits.added_at_end != records.size()) {
    return std::nullopt;
  }
  const size_t kept = old_rows.size() - taken;
  // Both ends of the kept run are where the edits say.
  if (kept > 0 && (old_rows[taken].mutation_id != records.front().mutation_id ||
                   old_rows.back().mutation_id != records[kept - 1].mutation_id)) {
    return std::nullopt;
  }
  OrderedRowsPlan plan;
  plan.kept_tail_from = taken;
  plan.kept = kept;
  for (size_t i = 0; i < taken; ++i) plan.deletes.push_back(old_rows[i].mutation_id);
  const size_t compared = std::min(kept, std::max<size_t>(edits.changed_at_front, 1));
  for (size_t i = 0; i < compared; ++i) {
    if (!same_record(old_rows[taken + i], records[i])) plan.updates.push_back(i);
  }
  return plan;
}

template <typename Record>
OrderedRowsPlan plan_records(const std::deque<ImageRow<Record>>& old_rows,
                             const std::vector<Record>& records,
                             const std::set<std::string, std::less<>>& unreadable, bool full,
                             const ListEdits* edits) {
  auto old_id = [](const ImageRow<Record>& row) -> std::string_view { return row.mutation_id; };
  auto new_id = [](const Record& record) -> std::string_view { return record.mutation_id; };
  OrderedRowsPlan plan;
  std::optional<OrderedRowsPlan> edited;
  if (!full && edits != nullptr) edited = plan_edited_records(old_rows, records, *edits);
  if (edited) {
    plan = std::move(*edited);
  } else if (full) {
    for (const auto& row : old_rows) plan.deletes.push_back(row.mutation_id);
  } else {
    plan = plan_ordered(old_rows, records, old_id, new_id, same_record<Record>);
  }
  replace_unreadable(plan, records, unreadable);
  return plan;
}

OrderedRowsPlan plan_spaces(const std::vector<std::string>& old_ids,
                            const std::vector<std::string>& new_ids, bool full) {
  if (full) {
    OrderedRowsPlan plan;
    plan.deletes = old_ids;
    return plan;
  }
  auto id = [](const std::string& space_id) -> std::string_view { return space_id; };
  return plan_ordered(old_ids, new_ids, id, id,
                      [](const std::string&, const std::string&) { return true; });
}

// Every entry, then every row whose id is not a key, as a full save does.
ItemsPlan plan_all_items(const SnapshotImage& image, const LocalSyncState& state) {
  ItemsPlan plan;
  std::set<std::string_view> present;
  image.items.for_each_id([&](std::string_view id) { present.insert(id); });
  for (const auto& [key, entry] : state.items) {
    plan.add_upsert(entry, item_row_digest(entry));
    present.insert(entry.item_id);
    if (key != entry.item_id) plan.keys_differ_from_ids = true;
  }
  for (std::string_view id : present) {
    if (!state.items.contains(std::string(id))) plan.deletes.emplace_back(id);
  }
  return plan;
}

ItemsPlan plan_items(const SnapshotImage& image, const LocalSyncState& state) {
  ItemsPlan plan;
  size_t rows_kept = 0;  // rows whose id is a key
  for (const auto& [key, entry] : state.items) {
    if (key != entry.item_id) return plan_all_items(image, state);
    const ItemRowDigest digest = item_row_digest(entry);
    const SavedItemRows::Match match = image.items.compare(key, digest);
    if (match != SavedItemRows::Match::Absent) ++rows_kept;
    if (match != SavedItemRows::Match::Same) plan.add_upsert(entry, digest);
  }
  // Only when some row has no entry are the rows looked up in the state.
  if (rows_kept == image.items.size()) return plan;
  image.items.for_each_id([&](std::string_view id) {
    if (!state.items.contains(std::string(id))) plan.deletes.emplace_back(id);
  });
  std::sort(plan.deletes.begin(), plan.deletes.end());
  return plan;
}

// plan_items over the keys that may have changed; a key whose entry carries
// another id sends the whole map through plan_items, as that case needs.
ItemsPlan plan_changed_items(const SnapshotImage& image, const LocalSyncState& state,
                             const std::set<std::string>& changed_items) {
  ItemsPlan plan;
  for (const std::string& key : changed_items) {
    auto entry = state.items.find(key);
    if (entry == state.items.end()) {
      if (image.items.contains(key)) plan.deletes.push_back(key);
      continue;
    }
    if (entry->second.item_id != key) return plan_items(image, state);
    const ItemRowDigest digest = item_row_digest(entry->second);
    if (!image.items.matches(key, digest)) plan.add_upsert(entry->second, digest);
  }
  return plan;
}

// Every upload the state's changes hold, by id; the queue's first, then the
// failed list's (an id in both keeps the queue's).
std::map<std::string_view, const UploadBytes*> wanted_contents(const LocalSyncState& state) {
  std::map<std::string_view, const UploadBytes*> wanted;
  auto add = [&](const auto& records) {
    for (const auto& record : records) {
      if (const UploadBytes* bytes = pending_mutation_content(record.mutation)) {
        wanted.try_emplace(record.mutation_id, bytes);
      }
    }
  };
  add(state.pending_mutations);
  add(state.failed_mutations);
  return wanted;
}

ContentsPlan plan_contents(const SnapshotImage& image, const LocalSyncState& state, bool full) {
  ContentsPlan plan;
  const auto wanted = wanted_contents(state);
  for (const auto& [id, bytes] : wanted) {
    const auto stored = image.contents.find(id);
    const bool same = !full && stored != image.contents.end() && stored->second && *stored->second == *bytes;
    if (!same) plan.writes.emplace_back(std::string(id), bytes);
  }
  // Content the engine stored for an upload is the store's own
  // (upload_content.h): an image read before the upload's record was saved
  // lists it as held by nothing, yet it must stay.
  std::set<std::string_view> stored;
  const auto add_stored = [&](const auto& records) {
    for (const auto& record : records) {
      if (holds_stored_content(record.mutation)) stored.insert(record.mutation_id);
    }
  };
  add_stored(state.pending_mutations);
  add_stored(state.failed_mutations);
  for (const auto& [id, bytes] : image.contents) {
    if (wanted.contains(id) || stored.contains(id)) continue;
    // A change the load could not read may be one of ours from a later
    // version: what it holds stays with it.
    if (image.unreadable_pending.contains(id) || image.unreadable_failed.contains(id)) continue;
    plan.deletes.push_back(id);
  }
  return plan;
}

// True when no record that a save after `edits` must look at holds its
// content in memory (the records added, the records first in each list that
// may have changed) and the image keeps no content: the contents then need
// nothing written or dropped. Records taken off the front held none, or the image would keep it.
bool edits_leave_contents_alone(const SnapshotImage& image, const LocalSyncState& state, const QueueEdits& edits) {
  if (!image.contents.empty()) return false;
  const auto none_held = [](const auto& records, const ListEdits& list) {
    if (list.added_at_end > records.size()) return false;
    const size_t front = std::min(records.size(), std::max<size_t>(list.changed_at_front, 1));
    for (size_t i = 0; i < front; ++i) {
      if (pending_mutation_content(records[i].mutation) != nullptr) return false;
    }
    for (size_t i = records.size() - list.added_at_end; i < records.size(); ++i) {
      if (pending_mutation_content(records[i].mutation) != nullptr) return false;
    }
    return true;
  };
  return none_held(state.pending_mutations, edits.pending) && none_held(state.failed_mutations, edits.failed);
}

SnapshotPlan plan(const SnapshotImage& image, const LocalSyncState& state, bool full,
                  const std::set<std::string>* changed_items, const QueueEdits* edits = nullptr) {
  SnapshotPlan out;
  out.write_cursor = full || image.cursor != state.cursor;
  out.space_ids = without_repeats(state.selected_space_ids);
  out.spaces = plan_spaces(image.space_ids, out.space_ids, full);
  out.items = full            ? plan_all_items(image, state)
              : changed_items ? plan_changed_items(image, state, *changed_items)
                              : plan_items(image, state);
  out.pending = plan_records(image.pending, state.pending_mutations, image.unreadable_pending, full,
                             edits ? &edits->pending : nullptr);
  out.failed = plan_records(image.failed, state.failed_mutations, image.unreadable_failed, full,
                            edits ? &edits->failed : nullptr);
  const bool contents_alone = !full && edits != nullptr && out.pending.kept_tail_from &&
                              out.failed.kept_tail_from && edits_leave_contents_alone(image, state, *edits);
  if (!contents_alone) out.contents = plan_contents(image, state, full);
  return out;
}

bool rows_plan_is_empty(const OrderedRowsPlan& plan, size_t new_count) {
  return plan.deletes.empty() && plan.updates.empty() && plan.insert_from() == new_count;
}

template <typename Record>
void apply_rows(std::deque<ImageRow<Record>>& rows, const OrderedRowsPlan& plan,
                const std::vector<Record>& records, std::set<std::string, std::less<>>& unreadable) {
  for (const std::string& id : plan.replaced_unreadable) unreadable.erase(id);
  if (plan.kept_tail_from) {
    // The rows before the kept run go, the run stays where it is.
    rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(*plan.kept_tail_from));
    for (size_t i : plan.updates) rows[i] = {records[i].mutation_id, records[i]};
    for (size_t i = plan.insert_from(); i < records.size(); ++i) rows.push_back({records[i].mutation_id, records[i]});
    return;
  }
  std::deque<ImageRow<Record>> next;
  size_t update = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const bool updated = update < plan.updates.size() && plan.updates[update] == i;
    if (i < plan.insert_from() && !updated) {
      next.push_back(std::move(rows[plan.old_row(i)]));
    } else {
      next.push_back({records[i].mutation_id, records[i]});
    }
    if (updated) ++update;
  }
  rows = std::move(next);
}

}  // namespace

SnapshotPlan plan_changes(const SnapshotImage& image, const LocalSyncState& state) {
  return plan(image, state, false, nullptr);
}

SnapshotPlan plan_changes(const SnapshotImage& image, const LocalSyncState& state,
                          const std::set<std::string>& changed_items) {
  return plan(image, state, false, &changed_items);
}

SnapshotPlan plan_changes(const SnapshotImage& image, const LocalSyncState& state,
                          const std::set<std::string>& changed_items, const QueueEdits& queue_edits) {
  return plan(image, state, false, &changed_items, &queue_edits);
}

SnapshotPlan plan_full_rewrite(const SnapshotImage& image, const LocalSyncState& state) {
  return plan(image, state, true, nullptr);
}

bool plan_is_empty(const SnapshotPlan& plan, const LocalSyncState& state) {
  return !plan.write_cursor && rows_plan_is_empty(plan.spaces, plan.space_ids.size()) &&
         plan.items.upserts.empty() && plan.items.deletes.empty() &&
         rows_plan_is_empty(plan.pending, state.pending_mutations.size()) &&
         rows_plan_is_empty(plan.failed, state.failed_mutations.size()) && plan.contents.writes.empty() &&
         plan.contents.deletes.empty();
}

bool apply_plan(SnapshotImage& image, const SnapshotPlan& plan, const LocalSyncState& state) {
  if (plan.items.keys_differ_from_ids) return false;
  image.cursor = state.cursor;
  image.space_ids = plan.space_ids;
  for (size_t i = 0; i < plan.items.upserts.size(); ++i) {
    image.items.insert_or_assign(plan.items.upserts[i]->item_id, plan.items.upsert_digests[i]);
  }
  for (const std::string& id : plan.items.deletes) image.items.erase(id);
  apply_rows(image.pending, plan.pending, state.pending_mutations, image.unreadable_pending);
  apply_rows(image.failed, plan.failed, state.failed_mutations, image.unreadable_failed);
  for (const auto& [id, bytes] : plan.contents.writes) image.contents.insert_or_assign(id, *bytes);
  for (const std::string& id : plan.contents.deletes) image.contents.erase(id);
  return true;
}

}  // namespace quenzil::store
