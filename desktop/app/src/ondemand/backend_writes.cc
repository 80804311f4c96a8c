// CfApiBackend's writes made in the file manager. Until they are sent to
// the server, each one is refused, so the provider refuses the change in the
// file manager and nothing local drifts away from the server unnoticed.
#include <fmt/format.h>

#include "app/src/ondemand/cfapi_backend.h"

namespace quenzil::app {
namespace {

base::Error not_sent(std::string_view what) {
  return base::Error(fmt::format("{} made in the file manager are not sent to the server yet", what));
}

}  // namespace

base::Status CfApiBackend::delete_item(std::string_view, std::optional<std::string_view>) {
  return std::unexpected(not_sent("deletes"));
}

base::Status CfApiBackend::move_item(std::string_view, std::string_view,
                                     std::optional<std::string_view>) {
  return std::unexpected(not_sent("moves and renames"));
}

base::Result<cfapi::UploadOutcome> CfApiBackend::upload_file(std::string_view, std::string_view,
                                                             std::optional<std::string_view>) {
  return std::unexpected(not_sent("edits"));
}

base::Result<std::optional<std::string>> CfApiBackend::create_item(std::string_view,
                                                                   std::optional<std::string_view>,
                                                                   bool) {
  return std::unexpected(not_sent("new files and folders"));
}

}  // namespace quenzil::app
