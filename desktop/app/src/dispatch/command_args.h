// Reading a command's arguments from the JSON object the web interface
// sends, by camelCase key, before the command's body runs. Keys a command
// does not take are ignored. Every failure is the one text the page shows:
// "invalid args `<key>` for command `<name>`: <detail>", the detail being
// "command <name> missing required key <key>" for an absent key, or the
// JSON reader's text ("invalid type: string \"true\", expected a boolean").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/settings/user_settings.h"
#include "base/error.h"

namespace quenzil::app {

class CommandArgs {
 public:
  // `args`: the call's argument object, or none; a value that is not an
  // object holds no keys. Both must outlive this reader.
  CommandArgs(std::string_view command, const std::optional<nlohmann::ordered_json>& args);

  // Required: absent is the missing-key error; null is the type error.
  base::Result<std::string> string(std::string_view key) const;
  base::Result<bool> boolean(std::string_view key) const;
  base::Result<std::vector<std::string>> strings(std::string_view key) const;
  base::Result<UserSettings> settings(std::string_view key) const;
  // Optional: absent or null is none.
  base::Result<std::optional<std::string>> optional_string(std::string_view key) const;
  base::Result<std::optional<uint64_t>> optional_u64(std::string_view key) const;

 private:
  // The value under `key`: none when absent (or null and `null_is_absent`).
  const nlohmann::ordered_json* find(std::string_view key, bool null_is_absent) const;
  base::Error invalid(std::string_view key, std::string_view detail) const;
  template <typename T, typename Read>
  base::Result<T> required(std::string_view key, Read read) const;
  template <typename T, typename Read>
  base::Result<std::optional<T>> optional(std::string_view key, Read read) const;

  std::string_view command_;
  const nlohmann::ordered_json* object_;
};

}  // namespace quenzil::app
