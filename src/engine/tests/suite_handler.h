#pragma once

#include "idl/hvfw_events.h"
#include "reputation/solvique.h"
#include "shared/settings/ptx_settings_defs.h"

#include <ptxtest/patience.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace engine_test {

// The suite's event handler as the broker hands it out: answers every application prompt
// with full access (holding it open while a test wants), records the settings masks with
// their time and the service's start and stop.
class SuiteHandler final : public IHvFWNetworkApplicationEvent, public IHvFWSettingsEvent, public IHvFWServiceEvent {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid == IID_IUnknown || riid == IID_IHvFWNetworkApplicationEvent) {
      *result = static_cast<IHvFWNetworkApplicationEvent*>(this);
    } else if (riid == IID_IHvFWSettingsEvent) {
      *result = static_cast<IHvFWSettingsEvent*>(this);
    } else if (riid == IID_IHvFWServiceEvent) {
      *result = static_cast<IHvFWServiceEvent*>(this);
    } else {
      return *result = nullptr, E_NOINTERFACE;
    }
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnApplicationEvent(USHORT, HVFW_APPLICATION* application,
                                  IHvFWNetworkApplicationEventAction* action) override {
    {
      std::lock_guard guard(lock_);
      prompts_.push_back(application->pwszPath != nullptr ? application->pwszPath : u"");
    }
    if (holdPrompts) {
      ++promptsOpen;
      closed_.wait_for(ptxtest::kPatience);  // real time: the test pumps the platform's clock
      --promptsOpen;
    }
    action->SetApplicationPermission(PERMISSION_FULL, nullptr);
    return S_OK;
  }
  STDMETHODIMP OnSettingsChanged(ULONG mask) override {
    std::lock_guard guard(lock_);
    masks_.push_back({mask, SolviqueNow()});
    return S_OK;
  }
  STDMETHODIMP OnServiceStarted() override { return ++started, S_OK; }
  STDMETHODIMP OnServiceStopped() override { return ++stopped, S_OK; }

  std::vector<std::u16string> Prompts() {
    std::lock_guard guard(lock_);
    return prompts_;
  }
  struct Announcement {
    ULONG mask;
    LONGLONG time;  // seconds since 1970, the platform's clock
  };
  std::vector<Announcement> Masks() {
    std::lock_guard guard(lock_);
    return masks_;
  }
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  // While set, a prompt stays open until ClosePrompts.
  std::atomic<bool> holdPrompts{false};
  std::atomic<int> promptsOpen{0};
  void ClosePrompts() {
    if (!closing_.exchange(true)) close_.set_value();
  }

 private:
  std::atomic<bool> closing_{false};
  std::promise<void> close_;
  std::shared_future<void> closed_{close_.get_future().share()};
  std::mutex lock_;
  std::vector<std::u16string> prompts_;
  std::vector<Announcement> masks_;
};

}  // namespace engine_test
