// For the on-demand backend's tests: the engine tests' server on loopback
// and manual clock, an application state on that clock whose shell handle
// records what it is sent, an item index the test seeds, and a backend
// whose read engine talks to the server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/state/app_state.h"
#include "testing/app_state/recording_app_handle.h"
#include "sync-client/src/engine/shared_engine.h"
#include "testing/engine/engine_test_fixture.h"
#include "testing/app_state/test_app_state.h"

namespace quenzil::app::testkit {

class OnDemandTest : public quenzil::testkit::EngineTest {
 protected:
  // The state's clock is the fixture's; it lives as long as the fixture.
  // Notifications read their switches from the data folder: this test's.
  AppState make_state() { return test_app_state(clock_, dir_.file("data"), base::posix_file_system()); }

  // Puts the shell's handle into the state, as the set-up step does.
  void attach_handle() { state_.app_handle_slot->set(handle_); }

  // A record as the index builds them.
  static IndexedItem record(std::string item_id, std::string revision_id, uint64_t size = 0,
                            bool has_local_copy = false) {
    IndexedItem out;
    out.item_id = std::move(item_id);
    out.is_folder = is_folder_revision(revision_id);
    out.revision_id = std::move(revision_id);
    out.size_bytes = size;
    out.updated_at_ms = 1'700'000'000'000;
    out.has_local_copy = has_local_copy;
    return out;
  }
  void seed(std::string_view key, IndexedItem item) { insert_index_item(state_, key, std::move(item)); }

  std::shared_ptr<CfApiBackend> make_backend() {
    return std::make_shared<CfApiBackend>(state_, engine::SharedEngine(memory_engine()));
  }

  // The "state" of every status the state's shell handle was sent, in order.
  std::vector<std::string> published_states() const {
    std::vector<std::string> states;
    for (const auto& payload : handle_->payloads("sync:status_changed")) {
      states.push_back(payload.at("state").get<std::string>());
    }
    return states;
  }

  std::shared_ptr<RecordingAppHandle> handle_ = std::make_shared<RecordingAppHandle>();
  AppState state_ = make_state();
};

}  // namespace quenzil::app::testkit
