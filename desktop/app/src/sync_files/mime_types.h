// The MIME type the client sends with an upload, chosen by file extension
// from its own table. Local change handling and the on-demand backend's
// uploads call it.
#pragma once

#include <string_view>

namespace quenzil::app {

// By the extension of `path`'s file name (the text after its last ".",
// ASCII case ignored); "application/octet-stream" for no file name, no
// extension, a name whose only dot leads, or an extension not in the table.
std::string_view mime_type_for(std::string_view path);

}  // namespace quenzil::app
