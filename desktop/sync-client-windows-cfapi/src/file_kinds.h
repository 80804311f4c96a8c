// What an item on disk is, read from its basic information: the provider's
// close, rename and Recycle Bin handling tell files, folders and
// placeholders apart with these. A link (name surrogate) is none of them.
#pragma once

#include "sync-client-windows-cfapi/platform/cf_placeholders.h"
#include "sync-client-windows-cfapi/platform/file_handle.h"

namespace quenzil::cfapi {

inline bool is_folder(const platform::FileBasicInfo& info) {
  return (info.file_attributes & platform::kFileAttributeDirectory) != 0 && !info.name_surrogate;
}

// A file with bytes of its own: neither a folder nor a link to something else.
inline bool is_regular_file(const platform::FileBasicInfo& info) {
  return (info.file_attributes & platform::kFileAttributeDirectory) == 0 && !info.name_surrogate;
}

// A placeholder, file or folder, not a plain item.
inline bool is_placeholder(const platform::FileBasicInfo& info) {
  return (info.file_attributes & platform::kFileAttributeReparsePoint) != 0 && !info.name_surrogate;
}

}  // namespace quenzil::cfapi
