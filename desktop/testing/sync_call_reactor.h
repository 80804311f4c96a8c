// One call of the test server, on gRPC's generic callback API: reads the
// request message(s) as raw bytes, records them, checks the bearer token,
// applies the method's scripted fault, runs the handler and writes the reply
// bytes. Working on bytes is what lets a fault send anything at all.
// Created by SyncTestServer's generic service, one per call; deletes itself.
#pragma once

#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/rt/mutex.h"
#include "testing/bearer_check.h"
#include "testing/drive_model.h"
#include "testing/fault_script.h"
#include "testing/request_log.h"
#include "testing/sync_method_set.h"

namespace quenzil::testkit {

// What every call of one server shares; owned by the server, outlives calls.
struct CallEnvironment {
  DriveModel& model;
  RequestLog& log;
  FaultScript& faults;
  const BearerCheck& bearer;
  std::size_t chunk_size;
};

class SyncCallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  SyncCallReactor(grpc::GenericCallbackServerContext* context, CallEnvironment& environment);

  void OnReadDone(bool ok) override;
  void OnWriteDone(bool ok) override;
  void OnCancel() override;
  void OnDone() override;

 private:
  // Adds the call to the server's log, whose count of running calls it
  // leaves once it is done.
  void log_request();
  void respond();
  void run();
  void write_next();
  void send_next();

  CallEnvironment& env_;
  std::optional<SyncMethod> method_;
  CallKind kind_ = CallKind::kUnary;
  RecordedRequest record_;
  bool logged_ = false;
  grpc::ByteBuffer incoming_;
  std::optional<ScriptedCall> script_;
  std::vector<std::string> replies_;
  grpc::Status final_status_;
  std::size_t next_reply_ = 0;
  grpc::ByteBuffer outgoing_;

  rt::Mutex delay_mutex_;  // OnCancel runs beside the alarm's setting
  bool cancelled_ = false;
  bool delay_set_ = false;
  bool holding_ GUARDED_BY(delay_mutex_) = false;  // a stalled call waits for its cancel
  grpc::Alarm delay_;
  // One per paced reply message, the last one possibly pending. A deque, so
  // that none moves while set.
  std::deque<grpc::Alarm> pacing_ GUARDED_BY(delay_mutex_);
};

}  // namespace quenzil::testkit
