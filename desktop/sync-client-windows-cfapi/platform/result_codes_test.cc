/*
 * Checks that the codes the provider compares by value keep their numbers, and that their texts
 * take the documented form.
 */
#include "sync-client-windows-cfapi/platform/result_codes.h"

#include <gtest/gtest.h>

namespace quenzil::cfapi::platform {
namespace {

TEST(ResultCodes, TheCodesTheProviderComparesHaveTheirValues) {
  EXPECT_EQ(static_cast<uint32_t>(kHrAlreadyExists), 0x800700B7u);
  EXPECT_EQ(static_cast<uint32_t>(kHrNotACloudFile), 0x80070178u);
  EXPECT_EQ(static_cast<uint32_t>(kHrSyncRootNotRegistered), 0x80070186u);
  EXPECT_EQ(static_cast<uint32_t>(kHrAccessDenied), 0x80070005u);
  EXPECT_EQ(static_cast<uint32_t>(kStatusTransferFailed), 0xC000CF12u);
  EXPECT_EQ(static_cast<uint32_t>(kStatusRefused), 0xC000CF14u);
  // Zero stays zero instead of becoming 0x80070000.
  EXPECT_EQ(hresult_from_win32(0), 0);
}

TEST(ResultCodes, TextIsTheMessageThenTheCodeOrTheCodeAlone) {
  EXPECT_EQ(hresult_text(kHrAccessDenied), "Access was refused. (0x80070005)");
  // This code is not in the message table, so only the hexadecimal form comes back.
  EXPECT_EQ(hresult_text(static_cast<HResult>(0x8000FFFF)), "0x8000FFFF");
  // Small codes are padded with zeros to eight digits.
  EXPECT_EQ(hresult_hex(0x2A), "0x0000002A");
  EXPECT_EQ(hresult_error(kHrAlreadyExists).message(),
            "An item with that name already exists. (0x800700B7)");
}

}  // namespace
}  // namespace quenzil::cfapi::platform
