// The on-demand file service's own result codes: 32-bit HRESULTs for its
// calls, NTSTATUS values for the completion status of an answer, Win32 error
// numbers for the registry. The provider compares them by value and turns
// them into error texts here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/error.h"

namespace quenzil::cfapi::platform {

using HResult = int32_t;
using NtStatus = int32_t;
using Win32Error = uint32_t;

// The value of a service call, or the HRESULT it failed with.
template <typename T>
using HrResult = std::expected<T, HResult>;
using HrStatus = HrResult<void>;

constexpr HResult hresult_from_win32(Win32Error code) {
  return code == 0 ? 0 : static_cast<HResult>(0x80070000u | (code & 0xFFFFu));
}

inline constexpr HResult kSOk = 0;
inline constexpr HResult kHrFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kHrFileNotFound = hresult_from_win32(2);
inline constexpr HResult kHrPathNotFound = hresult_from_win32(3);
inline constexpr HResult kHrAccessDenied = hresult_from_win32(5);      // 0x80070005
inline constexpr HResult kHrSharingViolation = hresult_from_win32(32);  // the file is in use
inline constexpr HResult kHrInvalidArgument = hresult_from_win32(87);
inline constexpr HResult kHrInvalidName = hresult_from_win32(123);
inline constexpr HResult kHrDirNotEmpty = hresult_from_win32(145);
inline constexpr HResult kHrBusy = hresult_from_win32(170);
inline constexpr HResult kHrAlreadyExists = hresult_from_win32(183);  // 0x800700B7
inline constexpr HResult kHrProviderNotRunning = hresult_from_win32(362);
inline constexpr HResult kHrNotInSync = hresult_from_win32(375);
inline constexpr HResult kHrNotACloudFile = hresult_from_win32(376);  // 0x80070178
inline constexpr HResult kHrPinned = hresult_from_win32(377);
// A request the service does not know (an unknown or spent key, an answer
// of the wrong kind) or an operation that is not valid in the item's state.
inline constexpr HResult kHrInvalidRequest = hresult_from_win32(380);
inline constexpr HResult kHrCloudOperationFailed = hresult_from_win32(389);
// The path is not a registered sync root, or not under one: 0x80070186.
inline constexpr HResult kHrSyncRootNotRegistered = hresult_from_win32(390);
inline constexpr HResult kHrNotFound = hresult_from_win32(1168);

// Completion statuses of the answers to the service's requests.
inline constexpr NtStatus kStatusSuccess = 0;
// Fails a byte range of a fetch, or a whole folder listing.
inline constexpr NtStatus kStatusTransferFailed = static_cast<NtStatus>(0xC000CF12);
// Refuses a delete, a rename or a dehydration.
inline constexpr NtStatus kStatusRefused = static_cast<NtStatus>(0xC000CF14);

inline constexpr Win32Error kErrorSuccess = 0;
inline constexpr Win32Error kErrorFileNotFound = 2;
inline constexpr Win32Error kErrorInvalidParameter = 87;

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_hex(HResult code);

// The service's message for `code` followed by " (0xHHHHHHHH)", or the
// hexadecimal form alone for a code without a message.
std::string hresult_text(HResult code);

// An error whose message is hresult_text(code): the cause the provider puts
// under its own message when a service call fails.
base::Error hresult_error(HResult code);

}  // namespace quenzil::cfapi::platform
