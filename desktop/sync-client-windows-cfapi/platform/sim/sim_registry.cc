// SimPlatform's registry: keys by path below the current user's hive,
// compared without regard to ASCII case as the real registry compares them.
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"

namespace quenzil::cfapi::platform {

namespace {

// Returned by reg_set_value when the key's folded path is no longer in registry_, as after
// reg_delete_tree removed it.
constexpr Win32Error kErrorKeyDeleted = 1018;

// Lowers only the ASCII letters A to Z and leaves every other unit as it is, so "Software\Quenzil"
// and "SOFTWARE\quenzil" give the same map key.
std::u16string fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

// Without separators at either end; doubled separators are one.
std::u16string key_path(std::u16string_view subkey) {
  // Traced on "\\A\\\\B\\": the leading separator is skipped because out is empty, the doubled one
  // because out already ends in one, and the trailing one is popped, giving "A\\B".
  std::u16string out;
  for (const char16_t c : subkey) {
    if (c == u'\\' && (out.empty() || out.back() == u'\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == u'\\') out.pop_back();
  return out;
}

}  // namespace

std::expected<RegKey, Win32Error> SimPlatform::reg_create_key(std::u16string_view subkey, uint32_t /*options*/,
                                                              uint32_t /*access*/) {
  const std::u16string path = key_path(subkey);
  if (path.empty()) return std::unexpected(kErrorInvalidParameter);
  Lock lock(mutex_);
  // Creating a key creates the keys above it.
  for (std::size_t at = 0; at != std::u16string::npos;) {
    at = path.find(u'\\', at + 1);
    const std::u16string prefix = path.substr(0, at);
    registry_.try_emplace(fold(prefix), RegistryKey{prefix, {}});
  }
  return RegKey{path};
}

Win32Error SimPlatform::reg_set_value(const RegKey& key, std::optional<std::u16string_view> name, RegValueType type,
                                      std::string_view data) {
  // A Dword value must be exactly four bytes; other types take any length, including none.
  if (type == RegValueType::Dword && data.size() != 4) return kErrorInvalidParameter;
  Lock lock(mutex_);
  const auto it = registry_.find(fold(key.path));
  if (it == registry_.end()) return kErrorKeyDeleted;
  // No name means the key's default value, stored under the empty name; a second set replaces the
  // value and the stored spelling.
  const std::u16string value_name(name.value_or(u""));
  it->second.values.insert_or_assign(fold(value_name),
                                     std::pair{value_name, RegValue{type, std::string(data)}});
  return kErrorSuccess;
}

Win32Error SimPlatform::reg_delete_tree(std::u16string_view subkey) {
  const std::u16string path = fold(key_path(subkey));
  if (path.empty()) return kErrorInvalidParameter;
  Lock lock(mutex_);
  const auto removed = std::erase_if(registry_, [&](const auto& entry) {
    // The unit after the prefix must be a separator, so deleting "a\\b" removes "a\\b\\c" but not
    // "a\\bc". The index is in range because the equal case is tested first.
    return entry.first == path || (entry.first.starts_with(path) && entry.first[path.size()] == u'\\');
  });
  return removed == 0 ? kErrorFileNotFound : kErrorSuccess;
}

std::optional<RegValue> SimPlatform::registry_value(std::u16string_view key, std::u16string_view name) const {
  Lock lock(mutex_);
  const auto it = registry_.find(fold(key_path(key)));
  if (it == registry_.end()) return std::nullopt;
  const auto value = it->second.values.find(fold(name));
  if (value == it->second.values.end()) return std::nullopt;
  return value->second.second;
}

std::vector<std::u16string> SimPlatform::registry_keys() const {
  Lock lock(mutex_);
  std::vector<std::u16string> out;
  for (const auto& [folded, key] : registry_) out.push_back(key.path);
  return out;
}

}  // namespace quenzil::cfapi::platform
