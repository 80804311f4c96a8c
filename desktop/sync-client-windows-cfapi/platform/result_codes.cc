/*
 * Gives each of the service's result codes a readable text. hresult_hex prints a code as eight
 * upper-case hexadecimal digits, and hresult_text puts a message from a fixed table before that.
 * hresult_error wraps the same text as an error.
 */
#include "sync-client-windows-cfapi/platform/result_codes.h"

#include <fmt/format.h>

#include <string_view>

namespace quenzil::cfapi::platform {

namespace {

struct CodeText {
  HResult code;
  std::string_view text;
};

// Searched in order for the exact code. A code that is not listed here is printed in hexadecimal
// alone.
constexpr CodeText kTexts[] = {
    {kHrFail, "The operation failed."},
    {kHrFileNotFound, "The file does not exist."},
    {kHrPathNotFound, "The path does not exist."},
    {kHrAccessDenied, "Access was refused."},
    {kHrSharingViolation, "The file is open in another program."},
    {kHrInvalidArgument, "An argument is not valid."},
    {kHrInvalidName, "The name is not a valid file name."},
    {kHrDirNotEmpty, "The folder is not empty."},
    {kHrBusy, "The item is busy."},
    {kHrAlreadyExists, "An item with that name already exists."},
    {kHrProviderNotRunning, "The sync provider is not connected."},
    {kHrNotInSync, "The file is not in sync."},
    {kHrNotACloudFile, "The item is not a placeholder."},
    {kHrPinned, "The file is pinned."},
    {kHrInvalidRequest, "The request is not valid."},
    {kHrCloudOperationFailed, "The provider did not deliver the data."},
    {kHrSyncRootNotRegistered, "The path is not under a registered sync root."},
    {kHrNotFound, "Nothing was found."},
};

}  // namespace

std::string hresult_hex(HResult code) {
  // The cast to unsigned makes a negative HResult such as kHrFail print as its 32-bit pattern,
  // "0x80004005", with no minus sign.
  return fmt::format("0x{:08X}", static_cast<uint32_t>(code));
}

std::string hresult_text(HResult code) {
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) return fmt::format("{} ({})", entry.text, hresult_hex(code));
  }
  return hresult_hex(code);
}

base::Error hresult_error(HResult code) { return base::Error(hresult_text(code)); }

}  // namespace quenzil::cfapi::platform
