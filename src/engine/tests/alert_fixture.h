// The engine as the application-event tests drive it: its thread runs idle (or its real
// main loop), the user's answers to alerts are played by the test (optionally held at a
// gate), the application-reputation service is the stand-in, and the two worker threads
// can be started and are stopped however the test ends.
#pragma once

#include "engine/threads/alert_request.h"
#include "engine/tests/core_fixture.h"
#include "firecore/fire_names.h"
#include "reputation/qxapi_helper.h"
#include "shared/base/init_com.h"

#include <qxapi/stand_in.h>
#include <ptxtest/patience.h>
#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace engine_test {

// Holds the threads that reach it until it is opened; counts who is inside.
class Gate {
 public:
  void Close() {
    std::lock_guard guard(lock_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard guard(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock guard(lock_);
    ++inside_;
    most_ = std::max(most_, inside_);
    changed_.wait_for(guard, ptxtest::kPatience, [this] { return open_; });
    --inside_;
  }
  int Inside() {
    std::lock_guard guard(lock_);
    return inside_;
  }
  int Most() {
    std::lock_guard guard(lock_);
    return most_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
  int inside_ = 0;
  int most_ = 0;
};

class AlertingEngine : public RecordingEngine {
 public:
  // The user's answer (the handler's result and the permission it sets).
  struct Answer {
    HRESULT result = S_OK;
    DWORD permission = PERMISSION_FULL;
  };
  using Answerer = std::function<Answer(const CPtxAlertRequest&)>;

  bool realMainLoop = false;  // false: the thread only waits for its stop event
  Gate alertGate;             // the user takes their time
  Gate settingsGate;          // settings announcements wait here

  void SetAnswerer(Answerer answerer) {
    std::lock_guard guard(lock_);
    answerer_ = std::move(answerer);
  }
  // Each alert the engine was asked about: path and whether an answer was wanted; "sq:"
  // and the remote address for a reputation alert.
  std::vector<std::u16string> Asked() {
    std::lock_guard guard(lock_);
    return asked_;
  }

  HRESULT GetApplicationPermission(CPtxAlertRequest& request) override {
    Answerer answerer;
    {
      std::lock_guard guard(lock_);
      asked_.push_back(request.path + (request.wantsAnswer ? u"" : u" (report)"));
      answerer = answerer_;
    }
    alertGate.Pass();
    const Answer answer = answerer ? answerer(request) : Answer{};
    if (SUCCEEDED(answer.result) && request.wantsAnswer) request.permission = answer.permission;
    return answer.result;
  }
  HRESULT ApplySolviqueAccessLevel(CHvxAppEvent* appEvent) override {
    std::lock_guard guard(lock_);
    asked_.push_back(u"sq:" + FireAddressToString(&appEvent->remoteAddress));
    return S_OK;
  }
  void FireSettingsChanged(ULONG mask) override {
    settingsGate.Pass();
    RecordingEngine::FireSettingsChanged(mask);
  }

 protected:
  void Proc() override {
    if (realMainLoop) {
      CPTXCore::Proc();
      return;
    }
    while (IsRunning()) WaitForSingleObject(StopEvent(), INFINITE);
  }

 private:
  std::mutex lock_;
  Answerer answerer_;
  std::vector<std::u16string> asked_;
};

// COM for the test's thread, the reputation service's stand-in and the engine.
class AlertTest : public ptxtest::MachineTest {
 protected:
  ~AlertTest() override {
    StopThreads();
    if (engineStarted_) engine.Stop();
    CQXAPIHelper::Release(TRUE);
  }

  // The engine's thread idles past its start delay, and the two worker threads run.
  void StartThreads() {
    clock().Advance(std::chrono::seconds(engine.PnpDelay() + 1));
    if (!engineStarted_) engine.Start(nullptr);
    engineStarted_ = true;
    ResetEvent(engine.ThreadsStopEvent());
    engine.ApplicationEvents().Start(engine.ThreadsStopEvent());
    engine.Alerter().Start(engine.ThreadsStopEvent());
    threadsStarted_ = true;
  }
  void StopThreads() {
    if (!threadsStarted_) return;
    threadsStarted_ = false;
    SetEvent(engine.ThreadsStopEvent());
    engine.alertGate.Open();
    engine.settingsGate.Open();
    engine.ApplicationEvents().Stop();
    engine.Alerter().Stop();
  }

  // A program asking to connect to 93.184.216.34:443 from 10.0.0.2:50000, its MD5 made of
  // `seed`; it needs a permission (and no reputation verdict unless asked).
  static CHvxAppEventPtr NewEvent(const std::u16string& path, BYTE seed, ULONGLONG pid, bool inbound = false,
                                  bool needsSq = false) {
    CHvxAppEventPtr appEvent = CHvxAppEventPtr::Adopt(new CHvxAppEvent());
    appEvent->pid = pid;
    appEvent->path = path;
    appEvent->inbound = inbound ? TRUE : FALSE;
    appEvent->md5 = Hash(seed);
    appEvent->md5Text = BytesToHexString(appEvent->md5.data(), 16);
    appEvent->protocol = 6;
    appEvent->remoteAddress = V4(93, 184, 216, 34);
    appEvent->localAddress = V4(10, 0, 0, 2);
    appEvent->remotePort = 443;
    appEvent->localPort = 50000;
    appEvent->needsPermission = TRUE;
    appEvent->needsSqVerdict = needsSq ? TRUE : FALSE;
    if (!needsSq) appEvent->sqVerdict = FW_ACTION_ALLOW;
    return appEvent;
  }

  CInitCom com;  // before the service is registered
  qxapi_stand_in::ScopedQxService qx;
  AlertingEngine engine;

 private:
  bool engineStarted_ = false;
  bool threadsStarted_ = false;
};

// HKLM "<path>", made when missing, with a string value when one is given.
inline void MakeMachineKey(const std::u16string& path, const std::u16string& name = u"",
                           const std::optional<std::u16string>& value = std::nullopt) {
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  if (!value) return;
  const auto bytes = ptxtest::Utf16Bytes(*value + u'\0');
  ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

// With the stand-in core at hand and the helpers that read the log.
using AlertCoreTest = WithCore<AlertTest>;

}  // namespace engine_test
