// The other process of the remoting tests, started by them with a mode:
//   serve <packet file> sta|mta [<limit>=<number>...]
//                                 exports a calculator (its packet written to the file),
//                                 says "ready", and "released" when the object goes; the
//                                 limits (remoting/limits.h, by field name) are set first
//   kinds <packet file>           exports an object with a method for each kind of
//                                 parameter (kinds_interface.h), says "ready"
//   hold <packet file>            unmarshals the calculator, calls it once, says
//                                 "held <HRESULT>" and keeps it until killed
//   call <packet file>            unmarshals and calls once, says "answer <HRESULT>", ends
//   publish <packet file> [<limit>=<number>...]
//                                 serves as "serve ... mta" does, and publishes a class
//                                 object of CLSID_TestCalcClass that makes calculators
//   create                        makes a calculator of CLSID_TestCalcClass (a local
//                                 server's), calls it once, says "answer <HRESULT>", ends
// HRESULTs are written as 8 hexadecimal digits.
#include "../kinds_interface.h"
#include "../remoting_packets.h"
#include "../remoting_test_interfaces.h"

#include "remoting/limits.h"

#include <com/activation.h>
#include <com/remoting/marshal.h>
#include <win32/threads/message_queue.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

void Say(const std::string& text) {
  const std::string line = text + "\n";
  static_cast<void>(::write(STDOUT_FILENO, line.data(), line.size()));
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

// Sets the limits named in `args` ("sendPatience=300" ...); false for any other word.
bool SetLimits(int count, char** args) {
  plat::com::remoting::Limits limits;
  struct Field {
    const char* name;
    void (*set)(plat::com::remoting::Limits&, unsigned long);
  };
  using L = plat::com::remoting::Limits;
  static const Field fields[] = {
      {"sendPatience", [](L& l, unsigned long v) { l.sendPatience = static_cast<DWORD>(v); }},
      {"helloPatience", [](L& l, unsigned long v) { l.helloPatience = static_cast<DWORD>(v); }},
      {"framePatience", [](L& l, unsigned long v) { l.framePatience = static_cast<DWORD>(v); }},
      {"maxFrameBytes", [](L& l, unsigned long v) { l.maxFrameBytes = v; }},
      {"connectionBytes", [](L& l, unsigned long v) { l.connectionBytes = v; }},
      {"processBytes", [](L& l, unsigned long v) { l.processBytes = v; }},
      {"readersPerConnection", [](L& l, unsigned long v) { l.readersPerConnection = v; }},
      {"readersPerProcess", [](L& l, unsigned long v) { l.readersPerProcess = v; }},
      {"apartmentQueue", [](L& l, unsigned long v) { l.apartmentQueue = v; }},
      {"maxPeers", [](L& l, unsigned long v) { l.maxPeers = v; }},
      {"maxGreeting", [](L& l, unsigned long v) { l.maxGreeting = v; }},
      {"maxPeersPerProcess", [](L& l, unsigned long v) { l.maxPeersPerProcess = v; }},
      {"maxGreetingPerProcess", [](L& l, unsigned long v) { l.maxGreetingPerProcess = v; }},
      {"peerBytes", [](L& l, unsigned long v) { l.peerBytes = v; }},
      {"idleLimit", [](L& l, unsigned long v) { l.idleLimit = static_cast<DWORD>(v); }},
  };
  for (int i = 0; i < count; ++i) {
    const std::string arg = args[i];
    const auto equals = arg.find('=');
    const Field* field = nullptr;
    for (const Field& candidate : fields)
      if (arg.compare(0, equals, candidate.name) == 0 && equals == std::strlen(candidate.name)) field = &candidate;
    if (field == nullptr) return false;
    field->set(limits, std::stoul(arg.substr(equals + 1)));
  }
  plat::com::remoting::SetLimits(limits);
  return true;
}

// Makes calculators; lives as long as the process.
class CalcFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* calc = new remotingtest::Calc;
    const HRESULT hr = calc->QueryInterface(iid, object);
    calc->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

[[noreturn]] void Wait() {
  for (;;) ::pause();
}

int Serve(const std::filesystem::path& packet, bool singleThreaded, bool publish) {
  if (FAILED(CoInitializeEx(nullptr, singleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED))) return 2;
  remotingtest::Calc::onDestroyed = [] { Say("released"); };
  auto* calc = new remotingtest::Calc;
  const HRESULT hr =
      remotingtest::MarshalToFile(packet, IID_ITestCalc, static_cast<ITestCalc*>(calc), MSHLFLAGS_NORMAL);
  calc->Release();  // the packet holds it now
  if (FAILED(hr)) return 3;
  static CalcFactory factory;
  DWORD cookie = 0;
  if (publish && FAILED(CoRegisterClassObject(remotingtest::CLSID_TestCalcClass, &factory, CLSCTX_LOCAL_SERVER,
                                              REGCLS_MULTIPLEUSE, &cookie)))
    return 4;
  Say("ready");
  if (!singleThreaded) Wait();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

int ServeKinds(const std::filesystem::path& packet) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  ATL::CComObject<kinds::KindsObject>* object = nullptr;
  if (FAILED(ATL::CComObject<kinds::KindsObject>::CreateInstance(&object))) return 2;
  const ATL::CComPtr<IKinds> held(object);
  if (FAILED(remotingtest::MarshalToFile(packet, IID_IKinds, held, MSHLFLAGS_NORMAL))) return 3;
  Say("ready");
  Wait();
}

// Calls the calculator `obtain` gives once: Add, or Echo of a text of `units` units when
// not 0. Says the call's result, then "took <ms>": from obtaining it to the answer, so that
// a test can bound the serving apart from this program's start.
int Call(HRESULT (*obtain)(const std::filesystem::path& packet, ITestCalc** calc), const std::filesystem::path& packet,
         bool hold, unsigned long units) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  const auto start = std::chrono::steady_clock::now();
  ITestCalc* calc = nullptr;
  HRESULT hr = obtain(packet, &calc);
  if (SUCCEEDED(hr) && units == 0) {
    LONG sum = 0;
    hr = calc->Add(2, 3, &sum);
  } else if (SUCCEEDED(hr)) {
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    std::fill_n(text, units, u'e');
    BSTR echoed = nullptr;
    hr = calc->Echo(text, &echoed);
    if (hr == S_OK && SysStringLen(echoed) != units) hr = E_UNEXPECTED;
    SysFreeString(text);
    SysFreeString(echoed);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  Say((hold ? "held " : "answer ") + Hex(hr));
  Say("took " + std::to_string(took.count()));
  if (hold) Wait();
  if (calc != nullptr) calc->Release();
  return 0;
}

}  // namespace

HRESULT Unmarshalled(const std::filesystem::path& packet, ITestCalc** calc) {
  return remotingtest::UnmarshalFromFile(packet, IID_ITestCalc, reinterpret_cast<void**>(calc));
}

HRESULT Created(const std::filesystem::path&, ITestCalc** calc) {
  return CoCreateInstance(remotingtest::CLSID_TestCalcClass, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc,
                          reinterpret_cast<void**>(calc));
}

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  remotingtest::RegisterTestTables();
  const std::string mode = argv[1];
  if (mode == "create") return Call(&Created, {}, false, 0);
  if (argc < 3) return 1;
  const std::filesystem::path packet = argv[2];
  if (mode == "serve" && argc >= 4) {
    if (!SetLimits(argc - 4, argv + 4)) return 1;
    return Serve(packet, std::strcmp(argv[3], "sta") == 0, false);
  }
  if (mode == "publish") {
    if (!SetLimits(argc - 3, argv + 3)) return 1;
    return Serve(packet, false, true);
  }
  if (mode == "kinds") return ServeKinds(packet);
  if (mode == "hold" || mode == "call")
    return Call(&Unmarshalled, packet, mode == "hold", argc >= 4 ? std::stoul(argv[3]) : 0);
  return 1;
}
