// The bytes the randomized sync test writes: every version a user writes is
// told apart by its content alone, which starts with a line naming the
// version, so a file found anywhere after a run says which write made it.
// Used by the world when it plays an operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenzil::testkit::mirror {

// Version `version` as a whole file of `size` bytes (at least its first
// line: "v<version>\n"), the rest printable text made from the version.
std::string version_content(uint64_t version, uint64_t size);

// `before` with version `version`'s line added at the end.
std::string appended_content(std::string_view before, uint64_t version);

}  // namespace quenzil::testkit::mirror
