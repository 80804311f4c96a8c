// The text of a failed sync call: "status: <code name>, message: "<escaped
// message>", details: [<bytes>], metadata: {<response metadata>}". Every
// failed call of SyncServiceClient carries it as its error message, with the
// status itself attached so callers can read the code back.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::protocol {

// "Ok", "Cancelled", ... "Unauthenticated" for the gRPC codes 0 to 16;
// "Unknown" for any other number, as gRPC reads such a code.
std::string_view status_code_name(int code);

std::string grpc_status_text(const base::GrpcStatus& status);

// The error of a failed call: the status text as message, the status attached.
base::Error status_error(base::GrpcStatus status);

// The same for a status the client makes itself (a response too large, none,
// or not decodable): no details, no metadata.
base::Error status_error(int code, std::string message);

}  // namespace quenzil::protocol
