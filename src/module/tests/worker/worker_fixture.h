// A module object on a bus double, with its dispatch rows replaceable by recorders.
#pragma once

#include "module/tests/module_fixture.h"
#include "module/worker/ptx_module_impl.h"
#include "shared/base/init_com.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <condition_variable>
#include <mutex>

namespace module_test {

// What the replaced rows saw, in order.
class HandledLog {
 public:
  void Add(const std::u16string& name) {
    {
      std::lock_guard guard(lock_);
      names_.push_back(name);
    }
    changed_.notify_all();
  }
  std::vector<std::u16string> Names() {
    std::lock_guard guard(lock_);
    return names_;
  }
  bool AwaitCount(std::size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, ptxtest::kPatience, [&] { return names_.size() >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::u16string> names_;
};

class WorkerTestBase : public ptxtest::MachineTest {
 protected:
  // Base part and initialize on the bus double; initialize's status.
  DWORD Initialize() {
    const DWORD base = module_->baseInitialize(
        u"PtxModule", u"", {}, std::make_shared<Tavin::internal::ModuleManagerShim>(nullptr, nullptr), bus_);
    EXPECT_EQ(base, 0u);
    return module_->initialize();
  }
  // Replaces the row of `name` by a recorder that answers `status`.
  void Record(const std::u16string& name, DWORD status = 0) {
    module_->handlers()[name] = [this, status](const std::shared_ptr<Tavin::Message>& message) {
      handled_.Add(message->name());
      return status;
    };
  }

  CInitCom com_;
  // Before the module: its worker may still record while the module goes.
  HandledLog handled_;
  std::shared_ptr<BusDouble> bus_ = std::make_shared<BusDouble>();
  std::unique_ptr<Tavin::PtxModuleImpl> module_ = std::make_unique<Tavin::PtxModuleImpl>(nullptr);
};

}  // namespace module_test
