// Blocked inbound packets through the engine library's event handler into the suite's
// report log (the installed stand-in, which decodes and keeps every record), on a machine
// root of its own. One event per packet, as the inbound log raises them, and events of ten
// packets written as one list. Goal: at least 20,000 single-packet events per second.
#include "engine/handler/ptxp_api_impl.h"
#include "engine/suite/qarn_helper.h"
#include "shared/base/init_com.h"

#include <atlbase.h>
#include <atlcom.h>
#include <benchmark/benchmark.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The report-log stand-in installed and registered under a root of its own.
class Machine {
 public:
  Machine() {
    const std::u16string library = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_REPORTLOG_STAND_IN),
                                                           u"C:\\Program Files (x86)\\Halvex\\Karvell", u"HvReportLog.dll");
    reportLog_ = LoadLibraryW(library.c_str());
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(reportLog_, "DllRegisterServer"));
    if (registerServer != nullptr) registerServer();
    ATL::CComObject<CPtxpAPIImpl>* object = nullptr;
    ATL::CComObject<CPtxpAPIImpl>::CreateInstance(&object);
    ATL::CComPtr<IUnknown> handler(object->GetUnknown());
    handler->QueryInterface(IID_IHvFWBlockedIncomingEvent3, reinterpret_cast<void**>(&handler_));
  }
  ~Machine() {
    handler_.Release();
    CQarnHelper::RevokeReportLog();
  }
  IHvFWBlockedIncomingEvent3* Handler() { return handler_; }

 private:
  ptxtest::ScopedMachineRoot root_;
  CInitCom com_;
  HMODULE reportLog_ = nullptr;
  ATL::CComPtr<IHvFWBlockedIncomingEvent3> handler_;
};

std::vector<HVFW_EVENT_BLOCKED3> Packets(int count, std::u16string& path, std::u16string& md5) {
  std::vector<HVFW_EVENT_BLOCKED3> packets(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    HVFW_EVENT_BLOCKED& packet = packets[static_cast<std::size_t>(i)].blockevent2.blockevent;
    const BYTE source[4] = {198, 51, 100, static_cast<BYTE>(i + 1)};
    std::memcpy(&packet.dwSourceIP, source, 4);
    packet.dwSourcePort = 0x3930;       // 12345, network order
    packet.dwDestinationPort = 0xBB01;  // 443
    packet.dwFlags = 6;
    packets[static_cast<std::size_t>(i)].blockevent2.pwszPath = path.data();
    packets[static_cast<std::size_t>(i)].pwszMD5 = md5.data();
  }
  return packets;
}

void BM_BlockedIncomingThroughHandler(benchmark::State& state) {
  Machine machine;
  std::u16string path = u"C:\\Windows\\System32\\svchost.exe";
  std::u16string md5 = u"00112233445566778899AABBCCDDEEFF";
  const int perEvent = static_cast<int>(state.range(0));
  auto packets = Packets(perEvent, path, md5);
  for (auto _ : state) {
    if (machine.Handler()->OnBlockedIncomingEvent3(static_cast<ULONG>(perEvent), packets.data()) != S_OK) {
      state.SkipWithError("the handler failed");
      break;
    }
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * perEvent, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockedIncomingThroughHandler)->Arg(1)->Arg(10)->UseRealTime();

}  // namespace
