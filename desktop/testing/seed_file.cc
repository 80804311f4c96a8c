/*
 * Parses seed JSON without exceptions and builds the drive through DriveModel in a fixed order:
 * spaces, folders, files, then read-only marks, then the space selection. Each step stops at the
 * first error, and load_seed and load_seed_file wrap it with context, so the chain names the seed
 * or the file. The field helpers give defaults for missing optional keys and fail on a wrong type.
 */
#include "testing/seed_file.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"

namespace quenzil::testkit {
namespace {

using nlohmann::json;

// The object's keys must all be in `allowed`.
base::Status check_keys(const json& object, std::string_view what,
                        std::initializer_list<std::string_view> allowed) {
  // A non-object entry fails here, before any field is read, so the helpers below only ever search
  // objects.
  if (!object.is_object()) return base::fail(std::string(what) + " must be an object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (auto name : allowed) known = known || key == name;
    if (!known) return base::fail("unknown key \"" + key + "\" in " + std::string(what));
  }
  return {};
}

base::Result<std::string> text_field(const json& object, const char* key, bool required,
                                     std::string_view what) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return base::fail(std::string(what) + " needs \"" + key + "\"");
    // A missing optional text is empty; load_items passes that on in the options, and the test
    // shows an empty mime_type coming back as "application/octet-stream".
    return std::string();
  }
  if (!it->is_string()) return base::fail("\"" + std::string(key) + "\" must be a string");
  return it->get<std::string>();
}

base::Result<bool> flag_field(const json& object, const char* key) {
  auto it = object.find(key);
  // A missing flag counts as false.
  if (it == object.end()) return false;
  if (!it->is_boolean()) return base::fail("\"" + std::string(key) + "\" must be true or false");
  return it->get<bool>();
}

base::Result<const json*> list_field(const json& root, const char* key) {
  // A missing list yields a pointer to this static empty array, so callers loop over nothing with
  // no null check and the pointer stays valid after the call.
  static const json kEmpty = json::array();
  auto it = root.find(key);
  if (it == root.end()) return &kEmpty;
  if (!it->is_array()) return base::fail("\"" + std::string(key) + "\" must be a list");
  return &*it;
}

struct SplitPath {
  std::string parent;  // "/Team/Docs"
  std::string name;
};

base::Result<SplitPath> split_path(std::string path) {
  while (path.starts_with('/')) path.erase(0, 1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return base::fail("path \"" + path + "\" does not start with a space's name");
  }
  return SplitPath{"/" + path.substr(0, slash), path.substr(slash + 1)};
}

// Folders and files: "path", "id", "read_only", and for files the content.
base::Status load_items(DriveModel& model, const json& root, bool files,
                        std::vector<std::string>& read_only_ids) {
  const char* what = files ? "a file" : "a folder";
  QZ_TRY(const json* list, list_field(root, files ? "files" : "folders"));
  for (const auto& entry : *list) {
    if (files) {
      QZ_TRY_VOID(check_keys(entry, what, {"path", "id", "read_only", "content", "mime_type"}));
    } else {
      QZ_TRY_VOID(check_keys(entry, what, {"path", "id", "read_only"}));
    }
    QZ_TRY(std::string path, text_field(entry, "path", true, what));
    QZ_TRY(SplitPath split, split_path(path));
    NewItemOptions options;
    QZ_TRY(options.item_id, text_field(entry, "id", false, what));
    QZ_TRY(bool read_only, flag_field(entry, "read_only"));
    // The parent is found by path, so it must be a space or an item already made: a folder earlier
    // in the list, or any folder for a file.
    std::optional<SyncItem> parent = model.item_at_path(split.parent);
    if (!parent) return base::fail("no folder \"" + split.parent + "\" for \"" + path + "\"");
    base::Result<SyncItem> item;
    if (files) {
      QZ_TRY(std::string content, text_field(entry, "content", false, what));
      QZ_TRY(options.mime_type, text_field(entry, "mime_type", false, what));
      item = model.put_file(parent->item_id, split.name, std::move(content), options);
    } else {
      item = model.create_folder(parent->item_id, split.name, options);
    }
    if (!item) return base::fail("cannot seed \"" + path + "\"", item.error());
    // Read-only ids are only collected here, so items later in the lists can still be placed below
    // them.
    if (read_only) read_only_ids.push_back(item->item_id);
  }
  return {};
}

base::Status load_seed_json(DriveModel& model, const json& root) {
  QZ_TRY_VOID(check_keys(root, "the seed", {"spaces", "folders", "files", "selected_spaces"}));
  std::vector<std::string> read_only_ids;
  QZ_TRY(const json* spaces, list_field(root, "spaces"));
  for (const auto& entry : *spaces) {
    QZ_TRY_VOID(check_keys(entry, "a space", {"name", "id", "read_only"}));
    QZ_TRY(std::string name, text_field(entry, "name", true, "a space"));
    NewItemOptions options;
    QZ_TRY(options.item_id, text_field(entry, "id", false, "a space"));
    QZ_TRY(bool read_only, flag_field(entry, "read_only"));
    auto space = model.add_space(name, options);
    if (!space) return base::fail("cannot seed space \"" + name + "\"", space.error());
    if (read_only) read_only_ids.push_back(space->item_id);
  }
  QZ_TRY_VOID(load_items(model, root, false, read_only_ids));
  QZ_TRY_VOID(load_items(model, root, true, read_only_ids));
  // Last, so that nothing seeded below a read-only folder is refused.
  for (const auto& id : read_only_ids) QZ_TRY_VOID(model.set_read_only(id, true));
  // The selection changes only when the key is present; an empty list is passed to
  // set_selected_spaces as it is.
  if (root.contains("selected_spaces")) {
    QZ_TRY(const json* ids, list_field(root, "selected_spaces"));
    std::vector<std::string> selection;
    for (const auto& id : *ids) {
      // Non-string ids fail before the model sees any; an unknown id is left to
      // set_selected_spaces, which the test expects to fail with "space not found".
      if (!id.is_string()) return base::fail("\"selected_spaces\" holds space ids");
      selection.push_back(id.get<std::string>());
    }
    QZ_TRY_VOID(model.set_selected_spaces(selection));
  }
  return {};
}

}  // namespace

base::Status load_seed(DriveModel& model, std::string_view json_text) {
  // With exceptions off, bad JSON comes back as a discarded value instead of a throw.
  json root = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return base::fail("invalid seed: not valid JSON");
  auto loaded = load_seed_json(model, root);
  if (!loaded) return base::fail("invalid seed", std::move(loaded).error());
  return {};
}

base::Status load_seed_file(DriveModel& model, const std::filesystem::path& path) {
  QZ_TRY(std::string text, base::read_whole_file(base::posix_file_system(), path));
  auto loaded = load_seed(model, text);
  // Only parse and build errors get this prefix; a read failure leaves through QZ_TRY above with
  // read_whole_file's own error.
  if (!loaded) return base::fail("seed file " + path.string(), std::move(loaded).error());
  return {};
}

}  // namespace quenzil::testkit
