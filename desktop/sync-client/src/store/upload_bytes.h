// The content of a queued upload: an immutable byte string whose copies
// share one buffer. A queued file may be tens of MiB, and the queue's record
// is copied on its way (the engine's state, the store's picture of its
// tables, a pass's report); sharing keeps every such copy at the cost of a
// pointer, so a queued file is held in memory once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quenzil::store {

class UploadBytes {
 public:
  UploadBytes() = default;
  // Takes the bytes over without copying them; implicit, as for any value.
  UploadBytes(std::vector<uint8_t> bytes);
  UploadBytes(std::initializer_list<uint8_t> bytes) : UploadBytes(std::vector<uint8_t>(bytes)) {}

  size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }
  const uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  std::span<const uint8_t> span() const { return {data(), size()}; }
  operator std::span<const uint8_t>() const { return span(); }
  std::string_view text() const { return {reinterpret_cast<const char*>(data()), size()}; }

  // Equal bytes; two copies of one buffer compare without reading it.
  friend bool operator==(const UploadBytes& a, const UploadBytes& b);

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace quenzil::store
