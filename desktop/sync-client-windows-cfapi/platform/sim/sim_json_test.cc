/*
 * Pins the exact JSON text of the simulator's reports. The tests cover put_bytes choosing text or
 * hexadecimal, json_line replacing bytes that are not UTF-8, an item's identity shown as text or
 * as hexadecimal, how an answer is named "ack", and the ranges of a data fetch.
 */
#include "sync-client-windows-cfapi/platform/sim/sim_json.h"

#include <gtest/gtest.h>

#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi::platform {
namespace {

TEST(SimJson, BytesAreTextWhenTheyAreUtf8AndHexadecimalOtherwise) {
  nlohmann::ordered_json object;
  put_bytes(object, "text", "héllo");
  // The string is built with an explicit length of 3 so that the zero byte is kept; the "\xff"
  // byte makes it invalid UTF-8.
  put_bytes(object, "raw", std::string("\xff\x00\x01", 3));
  EXPECT_EQ(json_line(object), R"({"text":"héllo","raw_hex":"ff0001"})");
  // A name from the disk that is not UTF-8 still prints.
  EXPECT_EQ(json_line(nlohmann::ordered_json{{"name", "a\xff"}}), "{\"name\":\"a\xEF\xBF\xBD\"}");
}

TEST(SimJson, AnItemShowsItsIdentityAsTextWhenItIsUtf16) {
  SimItemState state;
  state.path = "Docs/a.txt";
  state.placeholder = true;
  // An even-length UTF-16 encoding that decodes back to "r7", so it is shown under "identity".
  state.file_identity = utf16_bytes(u"r7");
  state.in_sync = true;
  state.pin_state = CfPinState::Pinned;
  state.size = 10;
  state.present = {{0, 4}};
  EXPECT_EQ(json_line(item_state_json(state)),
            R"({"path":"Docs/a.txt","dir":false,"placeholder":true,"identity":"r7","in_sync":true,)"
            R"("pin":"pinned","size":10,"present":[[0,4]]})");
  state.file_identity = "abc";  // an odd length is not UTF-16
  // Only the hexadecimal key is checked here.
  EXPECT_EQ(item_state_json(state)["identity_hex"], "616263");
}

TEST(SimJson, AnAnswerIsAnAckOrAnExecute) {
  SimLogEntry ack;
  ack.kind = SimLogEntry::Kind::Execute;
  ack.operation = CfOperationType::AckDelete;
  ack.path = "top.txt";
  ack.transfer_key = 4;
  ack.completion_status = kStatusRefused;
  // ACK_DELETE makes the event "ack". The status prints as eight uppercase hex digits, and the
  // result is zero because it was never set.
  EXPECT_EQ(json_line(log_entry_json(ack)),
            R"({"event":"ack","operation":"ACK_DELETE","path":"top.txt","transfer_key":4,)"
            R"("status":"0xC000CF14","result":"0x00000000"})");
  SimLogEntry fetch;
  fetch.kind = SimLogEntry::Kind::Callback;
  fetch.callback = CfCallbackType::FetchData;
  fetch.path = "a";
  // The offsets are left at their defaults, and the expected [0,...] pairs show those defaults are
  // zero.
  fetch.length = 4096;
  fetch.optional_length = 10'000;
  EXPECT_EQ(log_entry_json(fetch)["required"], nlohmann::ordered_json::parse("[0,4096]"));
  EXPECT_EQ(log_entry_json(fetch)["optional"], nlohmann::ordered_json::parse("[0,10000]"));
}

}  // namespace
}  // namespace quenzil::cfapi::platform
