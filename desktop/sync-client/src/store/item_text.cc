/*
 * Holds a text in 16 bytes in one of two forms: inline, with the bytes at the front and the length
 * in byte 15, or on the heap, with the block address in the first word and a seven-byte length
 * plus a tag in the second. The constructor picks the form by size. data() and size() read back
 * whichever form on_heap() reports. release() frees a heap block and zeroes all 16 bytes, which
 * leaves the empty inline text. Moves copy the bytes and zero the source, so a heap block has
 * exactly one owner at a time.
 */
#include "sync-client/src/store/item_text.h"

#include <bit>
#include <cstring>
#include <ostream>

namespace quenzil::store {
namespace {

static_assert(sizeof(ItemText) == 16);
static_assert(sizeof(char*) == 8, "a heap text keeps its block address in the first word");

// The second word of a heap text: its length in seven bytes, the tag in the
// byte that lands at offset 15.
constexpr std::uint64_t kItemTextLengthMask = (std::uint64_t{1} << 56) - 1;

// On little-endian the length takes the low 56 bits and the tag the top byte. On big-endian the
// length is shifted up eight bits and the tag sits in the low byte. Either way the tag lands at
// offset 15, where on_heap() looks.
std::uint64_t item_text_length_word(std::uint64_t length, unsigned char tag) {
  if constexpr (std::endian::native == std::endian::little) {
    return (length & kItemTextLengthMask) | (std::uint64_t{tag} << 56);
  } else {
    return ((length & kItemTextLengthMask) << 8) | tag;
  }
}

// Inverse of item_text_length_word: it drops the tag byte and keeps the 56-bit length.
std::size_t item_text_length_of(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(word & kItemTextLengthMask);
  } else {
    return static_cast<std::size_t>(word >> 8);
  }
}

}  // namespace

ItemText::ItemText(std::string_view text) {
  // A text of exactly 15 bytes still fits inline, since a length byte of 15 can never equal
  // kHeapTag.
  if (text.size() <= kInlineCapacity) {
    std::memcpy(bytes_, text.data(), text.size());
    bytes_[kInlineCapacity] = static_cast<unsigned char>(text.size());
    return;
  }
  // The block is exactly the text's length with no room for a NUL, so readers must go by size().
  char* block = new char[text.size()];
  std::memcpy(block, text.data(), text.size());
  const std::uint64_t word = item_text_length_word(text.size(), kHeapTag);
  std::memcpy(bytes_, &block, sizeof block);
  std::memcpy(bytes_ + 8, &word, sizeof word);
}

ItemText::ItemText(ItemText&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  std::memset(other.bytes_, 0, sizeof other.bytes_);
}

ItemText& ItemText::operator=(const ItemText& other) {
  // Builds a temporary copy and then move-assigns it. The move assignment releases the old block,
  // so this path needs no release of its own.
  if (this != &other) *this = ItemText(other);
  return *this;
}

ItemText& ItemText::operator=(ItemText&& other) noexcept {
  if (this != &other) {
    // Frees this object's own block before taking over the source's bytes; without this step the
    // old block would be lost.
    release();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memset(other.bytes_, 0, sizeof other.bytes_);
  }
  return *this;
}

ItemText::~ItemText() { release(); }

void ItemText::release() noexcept {
  if (on_heap()) {
    char* block = nullptr;
    std::memcpy(&block, bytes_, sizeof block);
    delete[] block;
  }
  // Zeroing sets byte 15 to 0, which reads as the empty inline text. A second release, or the
  // destructor after a move, then frees nothing.
  std::memset(bytes_, 0, sizeof bytes_);
}

const char* ItemText::data() const noexcept {
  if (!on_heap()) return reinterpret_cast<const char*>(bytes_);
  const char* block = nullptr;
  std::memcpy(&block, bytes_, sizeof block);
  return block;
}

std::size_t ItemText::size() const noexcept {
  if (!on_heap()) return bytes_[kInlineCapacity];
  std::uint64_t word = 0;
  std::memcpy(&word, bytes_ + 8, sizeof word);
  return item_text_length_of(word);
}

std::string ItemText::join(std::string_view a, std::string_view b) {
  std::string joined;
  joined.reserve(a.size() + b.size());
  joined.append(a).append(b);
  return joined;
}

std::ostream& operator<<(std::ostream& out, const ItemText& text) { return out << text.view(); }

}  // namespace quenzil::store
