/*
 * Simulates the intrusion-prevention engine for the test harness. GetInterface makes a CHipsMock,
 * starts its thread and keeps it in g_mock, and ReleaseInterface takes it out again and destroys
 * it; each sends the harness a response. The bridge's configuration arrives through the static
 * ApplyConfiguration, which stores the event callback in whichever simulator g_mock holds. The
 * thread polls the harness for requests. On the detection command, DetectionEvent fills the
 * template with the two escaped names and hands the text to the callback.
 */
#include "engine/hips/hips_mock.h"

#include "shared/util/service_ut_helper.h"
#include "firecore/simulator/mock_request.h"
#include "shared/logging/logging.h"

#include <atlbase.h>

#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace {

constexpr WCHAR kHipsMockFile[] = u"HipsMock.cpp";
// These are the two placeholders DetectionEvent cuts out of the template, and the signature slot
// comes first in it.
constexpr std::u16string_view kSignatureSlot = u"%signature%";
constexpr std::u16string_view kProcessSlot = u"%processname%";

// The detection the simulator raises: tabs between the elements, the names in the slots.
constexpr std::u16string_view kDetectionTemplate =
    u"<Event>\t<!-- Level=High, Reaction=Prevent -->\t"
    u"<EventData SignatureID=\"6012\" SignatureName=\"%signature%\" SeverityLevel=\"4\" Reaction=\"3\" "
    u"ProcessUserName=\"TESTLAB\\tester\" Process=\"%processname%\" IncidentTime=\"2011-03-17 15:46:20\" "
    u"AllowEx=\"False\" SigRuleClass=\"Buffer_Overflow\" ProcessId=\"2084\" Session=\"0\" "
    u"SigRuleDirective=\"invalid_call,call_return_to_api\"/>\t"
    u"<Params>\t"
    u"<Param name=\"Workstation Name\" allowex=\"True\">TESTLAB-WS01</Param>\t"
    u"<Param name=\"Subject Distinguished Name\" allowex=\"False\">CN=Test Publisher</Param>\t"
    u"<Param name=\"Subject Organization Name\" allowex=\"False\">Test Publisher</Param>\t"
    u"<Param name=\"Executable Description\" allowex=\"False\">Test Application</Param>\t"
    u"<Param name=\"Executable Fingerprint\" allowex=\"False\">0123456789ABCDEF0123456789ABCDEF</Param>\t"
    u"<Param name=\"API Name\" allowex=\"True\">LoadLibraryW</Param>\t"
    u"<Param name=\"target_bytes\" allowex=\"True\">"
    u"8B FF 55 8B EC 83 EC 10 53 56 57 8B 7D 08 33 DB-85 FF 74 2A 8B 45 0C 85 C0 74 23 6A 00 50 57 E8</Param>\t"
    u"<Param name=\"Caller Path\" allowex=\"False\">C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL</Param>\t"
    u"<Param name=\"Caller Distinguished Name\" allowex=\"False\">CN=Test Windows Publisher</Param>\t"
    u"<Param name=\"Caller Organization Name\" allowex=\"False\">Test Windows Publisher</Param>\t"
    u"<Param name=\"Caller Fingerprint\" allowex=\"False\">FEDCBA9876543210FEDCBA9876543210</Param>\t"
    u"<Param name=\"Caller Description\" allowex=\"False\">Windows NT BASE API Client DLL</Param>\t"
    u"</Params>\t</Event>";

// Appends text with the five XML special characters replaced by entities, so a name cannot close
// the attribute it sits in; for example a"b becomes a&quot;b.
void AppendEscaped(std::u16string& out, const std::u16string& text) {
  for (const char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out += c; break;
    }
  }
}

// The one simulator, made and released on the engine's thread; its configuration comes
// from the same thread.
std::mutex g_mockLock;
std::unique_ptr<CHipsMock> g_mock;  // guarded by g_mockLock

void Respond(INT id, std::initializer_list<const VARIANT*> values) { CPTXServiceUTHelper::SendResponse(id, values); }

}  // namespace

std::u16string CHipsMock::DetectionEvent(const std::u16string& signatureName, const std::u16string& processName) {
  // Both finds succeed because the template holds each slot once, and the subtraction below relies
  // on the signature slot preceding the process slot.
  const std::size_t signatureAt = kDetectionTemplate.find(kSignatureSlot);
  const std::size_t processAt = kDetectionTemplate.find(kProcessSlot);
  std::u16string text(kDetectionTemplate.substr(0, signatureAt));
  AppendEscaped(text, signatureName);
  const std::size_t between = signatureAt + kSignatureSlot.size();
  text += kDetectionTemplate.substr(between, processAt - between);
  AppendEscaped(text, processName);
  text += kDetectionTemplate.substr(processAt + kProcessSlot.size());
  return text;
}

DWORD CHipsMock::GetInterface(Trevk::Control** control) {
  if (control == nullptr) return ERROR_INVALID_PARAMETER;
  *control = nullptr;
  // An earlier simulator goes first, so that only one thread asks the harness.
  std::unique_ptr<CHipsMock> earlier;
  {
    // The earlier simulator is moved out under the lock and destroyed after it, so its
    // destructor's Stop runs without g_mockLock held.
    std::lock_guard guard(g_mockLock);
    earlier = std::move(g_mock);
  }
  earlier.reset();
  // With nothrow new, a failed allocation returns ERROR_NOT_ENOUGH_MEMORY with *control still
  // null.
  std::unique_ptr<CHipsMock> fresh(new (std::nothrow) CHipsMock);
  if (!fresh) return ERROR_NOT_ENOUGH_MEMORY;
  // The thread runs before the simulator is published in g_mock, so an ApplyConfiguration arriving
  // before that finds no simulator and keeps no callback.
  fresh->Start(nullptr);
  *control = fresh.get();
  {
    std::lock_guard guard(g_mockLock);
    g_mock = std::move(fresh);
  }
  Respond(kResponseLoaded, {});
  return ERROR_SUCCESS;
}

void CHipsMock::ReleaseInterface(Trevk::Control** control) {
  if (control != nullptr) *control = nullptr;
  // The harness hears of the release before the simulator is destroyed; released is destroyed when
  // the function returns, after the lock is gone.
  Respond(kResponseReleased, {});
  std::unique_ptr<CHipsMock> released;
  {
    std::lock_guard guard(g_mockLock);
    released = std::move(g_mock);
  }
}

CHipsMock::CHipsMock() : Trevk::Control{&CHipsMock::ApplyConfiguration, &CHipsMock::Uninitialize}, CPtxThread(u"") {}

CHipsMock::~CHipsMock() { Stop(); }

int CHipsMock::ApplyConfiguration(const Trevk::Configuration* configuration) {
  if (configuration == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard guard(g_mockLock);
  // The operation is static, so the callback goes to the simulator g_mock holds; with none held it
  // is dropped and 0 is still returned.
  if (g_mock) g_mock->m_callback = configuration->callback;
  return 0;
}

void CHipsMock::Proc() {
  while (IsRunning()) {
    const HANDLE events[2] = {StopEvent(), WakeEvent()};
    // The stop event or a failed wait ends the thread, while a wake or a kPollMs timeout goes on
    // to look for a request.
    const DWORD wait = WaitForMultipleObjects(2, events, FALSE, kPollMs);
    if (wait != WAIT_OBJECT_0 + 1 && wait != WAIT_TIMEOUT) return;
    ATL::CComVariant request;
    // A failed fetch or an empty request goes straight back to waiting.
    if (FAILED(CPTXServiceUTHelper::GetRequest(&request)) || request.vt == VT_EMPTY) continue;
    if (RunRequest(request) == kCommandEnd) return;
  }
}

LONG CHipsMock::RunRequest(const VARIANT& request) {
  static constexpr MockRequestLog kLog{kHipsMockFile, u"CHipsMock::RunRequest",
                                       u"[HipsMock] Request without a command skipped"};
  // Response 3 acknowledges each command, but only command 19 does anything here; the rest are
  // received and ignored.
  return RunMockRequest(request, kLog, kResponseCommandReceived, Respond, [this](LONG command, const CMockRequest& elements) {
    if (command == kCommandDetection) RaiseDetection(elements);
  });
}

void CHipsMock::RaiseDetection(const CMockRequest& elements) {
  std::u16string signatureName;
  std::u16string processName;
  // Element 1 is the signature name and element 2 the process name; if either cannot be read,
  // nothing is raised and the earlier names stay.
  if (!elements.GetText(1, signatureName) || !elements.GetText(2, processName)) {
    ETW_LOG(4, kHipsMockFile, u"CHipsMock::RaiseDetection",
            u"[HipsMock] Command %d ignored: a name is missing or invalid", kCommandDetection);
    return;
  }
  m_signatureName = std::move(signatureName);
  m_processName = std::move(processName);
  const std::u16string text = DetectionEvent(m_signatureName, m_processName);
  // The callback is loaded once, atomically, and null means no configuration has arrived; the
  // event text lives only for the call.
  if (const Trevk::EventCallback callback = m_callback.load()) callback(Trevk::kDetectionEvent, text.c_str());
}
