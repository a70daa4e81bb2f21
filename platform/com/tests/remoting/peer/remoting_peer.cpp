// The other process of the remoting tests, started by them with a mode:
//   serve <packet file> sta|mta   exports a calculator (its packet written to the file),
//                                 says "ready", and "released" when the object goes
//   kinds <packet file>           exports an object with a method for each kind of
//                                 parameter (kinds_interface.h), says "ready"
//   hold <packet file>            unmarshals the calculator, calls it once, says
//                                 "held <HRESULT>" and keeps it until killed
//   call <packet file>            unmarshals and calls once, says "answer <HRESULT>", ends
// HRESULTs are written as 8 hexadecimal digits.
#include "../kinds_interface.h"
#include "../remoting_packets.h"
#include "../remoting_test_interfaces.h"

#include <com/activation.h>
#include <com/remoting/marshal.h>
#include <win32/threads/message_queue.h>

#include <unistd.h>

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

[[noreturn]] void Wait() {
  for (;;) ::pause();
}

int Serve(const std::filesystem::path& packet, bool singleThreaded) {
  if (FAILED(CoInitializeEx(nullptr, singleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED))) return 2;
  remotingtest::Calc::onDestroyed = [] { Say("released"); };
  auto* calc = new remotingtest::Calc;
  const HRESULT hr =
      remotingtest::MarshalToFile(packet, IID_ITestCalc, static_cast<ITestCalc*>(calc), MSHLFLAGS_NORMAL);
  calc->Release();  // the packet holds it now
  if (FAILED(hr)) return 3;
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

int Call(const std::filesystem::path& packet, bool hold) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  ITestCalc* calc = nullptr;
  HRESULT hr = remotingtest::UnmarshalFromFile(packet, IID_ITestCalc, reinterpret_cast<void**>(&calc));
  if (SUCCEEDED(hr)) {
    LONG sum = 0;
    hr = calc->Add(2, 3, &sum);
  }
  Say((hold ? "held " : "answer ") + Hex(hr));
  if (hold) Wait();
  if (calc != nullptr) calc->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  remotingtest::RegisterTestTables();
  const std::string mode = argv[1];
  const std::filesystem::path packet = argv[2];
  if (mode == "serve" && argc == 4) return Serve(packet, std::strcmp(argv[3], "sta") == 0);
  if (mode == "kinds") return ServeKinds(packet);
  if (mode == "hold" || mode == "call") return Call(packet, mode == "hold");
  return 1;
}
