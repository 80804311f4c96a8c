// The text type of the item map's ids, paths and revision ids: 16 bytes where
// std::string takes 32. A text of up to 15 bytes is held inline; a longer one
// in one heap block of exactly its length, with no terminating NUL. The item
// map holds four of them per known item (the key and three fields), which in
// a large folder is much of what the engine keeps in memory.
//
// It reads like a const std::string: it converts to std::string_view and to
// std::string, compares with any text, and joins with "+". Changing it means
// assigning a whole new text.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

namespace quenzil::store {

class ItemText {
 public:
  static constexpr std::size_t kInlineCapacity = 15;

  ItemText() noexcept = default;
  ItemText(std::string_view text);  // NOLINT: implicit, like std::string's
  ItemText(const char* text) : ItemText(std::string_view(text)) {}  // NOLINT
  ItemText(const std::string& text) : ItemText(std::string_view(text)) {}  // NOLINT
  ItemText(const ItemText& other) : ItemText(other.view()) {}
  ItemText(ItemText&& other) noexcept;
  ItemText& operator=(const ItemText& other);
  ItemText& operator=(ItemText&& other) noexcept;
  ~ItemText();

  const char* data() const noexcept;
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  operator std::string() const { return str(); }                 // NOLINT

  char operator[](std::size_t at) const noexcept { return data()[at]; }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }
  std::size_t find(std::string_view part, std::size_t from = 0) const noexcept { return view().find(part, from); }
  std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
  std::size_t rfind(char c, std::size_t from = std::string_view::npos) const noexcept {
    return view().rfind(c, from);
  }
  // A copy, as std::string::substr gives.
  std::string substr(std::size_t from, std::size_t count = std::string_view::npos) const {
    return std::string(view().substr(from, count));
  }

  // Against any text (a std::string, a view, a literal, another ItemText).
  // Templates, so that no overload needs a conversion another one would not.
  template <typename Text>
    requires std::is_convertible_v<const Text&, std::string_view>
  friend bool operator==(const ItemText& a, const Text& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <typename Text>
    requires std::is_convertible_v<const Text&, std::string_view>
  friend std::strong_ordering operator<=>(const ItemText& a, const Text& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  template <typename Text>
    requires std::is_convertible_v<const Text&, std::string_view>
  friend std::string operator+(const ItemText& a, const Text& b) {
    return join(a.view(), std::string_view(b));
  }
  template <typename Text>
    requires std::is_convertible_v<const Text&, std::string_view>
  friend std::string operator+(const Text& a, const ItemText& b) {
    return join(std::string_view(a), b.view());
  }
  friend std::string operator+(const ItemText& a, const ItemText& b) { return join(a.view(), b.view()); }
  friend std::ostream& operator<<(std::ostream& out, const ItemText& text);

 private:
  // Byte 15 says which form the bytes hold: 0..15 is the length of an inline
  // text in bytes 0..14; kHeapTag marks a heap text, whose block address is in
  // bytes 0..7 and whose length is in the other seven bytes of the second word.
  static constexpr unsigned char kHeapTag = 0xFF;

  static std::string join(std::string_view a, std::string_view b);
  bool on_heap() const noexcept { return bytes_[kInlineCapacity] == kHeapTag; }
  void release() noexcept;

  alignas(8) unsigned char bytes_[16] = {};
};

}  // namespace quenzil::store
