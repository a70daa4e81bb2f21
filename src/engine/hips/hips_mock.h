// CHipsMock: an in-process host-intrusion-prevention engine for automated tests. The
// engine's test mode puts its get-interface and release in place of the bridge's load and
// unload hooks. It takes the bridge's configuration (only the event callback counts) and,
// on the harness's command 19, raises a canned detection event that carries the two names
// the command gives.
//
// One simulator exists at a time: each get-interface starts a fresh one (stopping and
// deleting an earlier one), the release stops and deletes it. Its thread fetches the
// harness's requests; the bridge's callback is called on that thread.
#pragma once

#include "shared/util/ptx_thread.h"

#include <oaidl.h>
#include <trevk/trevk.h>
#include <windows.h>

#include <atomic>
#include <string>

class CMockRequest;

class CHipsMock final : public Trevk::Control, public CPtxThread {
 public:
  static constexpr INT kResponseLoaded = 1;
  static constexpr INT kResponseReleased = 2;
  static constexpr INT kResponseCommandReceived = 3;
  static constexpr LONG kCommandDetection = 19;
  static constexpr LONG kCommandEnd = 31;
  // Between looks for a request the thread waits this long for its stop or wake event.
  static constexpr DWORD kPollMs = 1000;

  // The bridge's hooks: a fresh simulator with its thread running, response 1; the
  // simulator stopped and deleted, response 2.
  static DWORD GetInterface(Trevk::Control** control);
  static void ReleaseInterface(Trevk::Control** control);

  // The canned detection event with the two names in place, escaped for XML.
  static std::u16string DetectionEvent(const std::u16string& signatureName, const std::u16string& processName);

  CHipsMock();
  ~CHipsMock() override;

 protected:
  void Proc() override;

 private:
  // Runs one request; the command number (0 without one).
  LONG RunRequest(const VARIANT& request);
  // The control's operations: the configuration's callback kept; nothing.
  static int ApplyConfiguration(const Trevk::Configuration* configuration);
  static void Uninitialize() {}
  void RaiseDetection(const CMockRequest& request);

  std::atomic<Trevk::EventCallback> m_callback{nullptr};
  // Used by the simulator's thread only.
  std::u16string m_signatureName;
  std::u16string m_processName;
};
