// What a fetch leaves behind: once the last bytes of a file have come, the
// file is whole on this device, and the backend is told (content_local) so
// that the client records the revision the fetch read, with the server's
// hash of its bytes, as put in step with the server. The fetch callback's
// task asks after every fetch that delivered its range: with several
// fetches of one file, the one that brings the last bytes tells.
//
// The file is only looked at, never opened: a handle of the provider's
// would raise a close notification of its own, to be told apart from a
// program's save. Nor need it be: what is recorded is the server's account
// of the revision, which a later look compares the file's bytes against,
// so a file written since counts as edited.
#pragma once

#include <string_view>

#include "sync-client-windows-cfapi/src/provider_backend.h"
#include "sync-client-windows-cfapi/src/provider_context.h"

namespace quenzil::cfapi {

// `relative` is the file's path under the root, `session` the read that
// just delivered its range. Nothing while bytes of the file are still to
// come.
void tell_if_whole(const ProviderContext& context, std::string_view relative, const ReadSession& session);

}  // namespace quenzil::cfapi
