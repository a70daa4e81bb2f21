// For tests of the core library's handler slot: once any test of the process has made
// the process's logger, its bridge holds the slot for good. This steps the bridge out
// of the slot for the test's life and puts it back afterwards, so such tests see an
// empty slot whichever tests ran before them in the same process.
#pragma once

#include "shared/logging/fennrock_logger.h"
#include "shared/logging/logging.h"

namespace ptxtest {

class CoreLogBridgeAside {
 public:
  CoreLogBridgeAside() {
    holder_ = ETWLogging::internal::g_processLogging->CreatedHolder();
    if (holder_ != nullptr && holder_->handler != nullptr) {
      bridge_ = holder_->handler;
      Fennrock::UnregisterLoggingHandler(bridge_);
    }
  }
  ~CoreLogBridgeAside() {
    if (bridge_ != nullptr) Fennrock::RegisterLoggingHandler(bridge_);
  }
  CoreLogBridgeAside(const CoreLogBridgeAside&) = delete;
  CoreLogBridgeAside& operator=(const CoreLogBridgeAside&) = delete;

 private:
  ETWLogging::CLoggerHolder* holder_ = nullptr;
  Fennrock::ILoggingHandler* bridge_ = nullptr;
};

}  // namespace ptxtest
