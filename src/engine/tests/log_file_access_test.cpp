// The event logs' access: each record is written to its batch and raised to the suite's
// handler, and the handler is called without the log's mutex held.
#include "engine/events/log_file_access.h"
#include "shared/base/init_com.h"

#include <eventbroker/stand_in.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace engine_test {
namespace {

// Whether another thread can take `mutex` now (it lets it go again at once).
bool FreeForOthers(HANDLE mutex) {
  return std::async(std::launch::async, [mutex] {
           if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return false;
           ReleaseMutex(mutex);
           return true;
         }).get();
}

// A handler of the inbound and outbound blocked events that looks, while it is called,
// whether the log's mutex is free for other writers.
class ProbingHandler final : public IHvFWBlockedIncomingEvent3, public IHvFWBlockedOutgoingEvent {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid == IID_IUnknown || riid == __uuidof(IHvFWBlockedIncomingEvent3)) {
      *result = static_cast<IHvFWBlockedIncomingEvent3*>(this);
    } else if (riid == __uuidof(IHvFWBlockedOutgoingEvent)) {
      *result = static_cast<IHvFWBlockedOutgoingEvent*>(this);
    } else {
      return *result = nullptr, E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  STDMETHODIMP_(ULONG) Release() override { return --references; }  // lives on the test's stack
  STDMETHODIMP OnBlockedIncomingEvent3(ULONG, HVFW_EVENT_BLOCKED3*) override { return Probe(); }
  STDMETHODIMP OnBlockedOutgoingEvent(HVFW_BLOCKED_APPLICATION*) override { return Probe(); }

  HANDLE mutex = nullptr;
  std::atomic<ULONG> references{1};
  std::atomic<int> calls{0};
  std::atomic<int> callsWithTheLogFree{0};

 private:
  HRESULT Probe() {
    ++calls;
    if (FreeForOthers(mutex)) ++callsWithTheLogFree;
    return S_OK;
  }
};

class LogFileAccess : public ptxtest::MachineTest {
 protected:
  CInitCom com;
  ProbingHandler handler;  // outlives the broker and the logs, which hold references
  eventbroker_stand_in::ScopedEventBroker broker;
};

TEST_F(LogFileAccess, HandlersAreCalledWithoutTheLogsMutexAndTheRecordIsWritten) {
  broker.SetHandler(u"{F8C46E6E-FB7F-41e6-91D8-8383D072B027}", static_cast<IHvFWBlockedIncomingEvent3*>(&handler));
  broker.SetHandler(u"{28A69DCA-188E-4b07-9642-CCCC37159903}", static_cast<IHvFWBlockedOutgoingEvent*>(&handler));
  {
    CLogFileAccessInbound inbound;
    handler.mutex = inbound.Mutex();
    FireCoreTrafficEvent record;
    record.reason = 1;
    record.source = MakeFireAddress(4, {203, 0, 113, 9});
    record.destination = MakeFireAddress(4, {10, 0, 0, 2});
    EXPECT_EQ(inbound.AddEvent(record), TRUE);
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(handler.callsWithTheLogFree, 1);
    EXPECT_EQ(inbound.PendingCount(), 1u);
    inbound.ResetEventHandlers(TRUE);
  }
  {
    CLogFileAccessOutbound outbound;
    handler.mutex = outbound.Mutex();
    BlockedAppEntry record;
    record.path = u"C:\\Apps\\mail.exe";
    record.direction = 2;  // outbound
    EXPECT_EQ(outbound.AddEvent(record, 1000, TRUE, 0), TRUE);
    EXPECT_EQ(handler.calls, 2);
    EXPECT_EQ(handler.callsWithTheLogFree, 2);
    EXPECT_EQ(outbound.PendingCount(), 1u);
    outbound.ResetEventHandlers(TRUE);
  }
  broker.SetHandler(u"{F8C46E6E-FB7F-41e6-91D8-8383D072B027}", nullptr);
  broker.SetHandler(u"{28A69DCA-188E-4b07-9642-CCCC37159903}", nullptr);
}

}  // namespace
}  // namespace engine_test
