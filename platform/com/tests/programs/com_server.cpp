// "ComServer.exe [--quick] [--idle] [--ends-first] [--watch <pid>] -Embedding": a local
// server program that COM starts from its class's LocalServer32 command line. It serves
// TestAdder through ATL's server module and ends once its last client has gone, or when
// none came (--quick: 1.5 s after, instead of 5 s; time enough for the activation that
// started it to reach it on a loaded machine). --idle: it never registers its class.
// --ends-first: the first one started on the machine root ends at once without
// registering (as one whose classes another start took). --watch: it ends at once when
// that process (its test) has ended, so that it never outlives its test. While it runs,
// the file "ComServer.<pid>" in the machine root tells its test its process id.
#include "com_server.h"

#include <atlcom.h>
#include <com/no_late_binding.h>
#include <win32/files/machine.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

class CServerModule : public ATL::CAtlExeModuleT<CServerModule> {};

}  // namespace

CServerModule _AtlModule;

namespace {

class ATL_NO_VTABLE CTestAdder : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                 public ATL::CComCoClass<CTestAdder, &CLSID_TestAdder>,
                                 public plat::com::WithoutTypeInfo<IDispatch, E_NOTIMPL> {
 public:
  DECLARE_NO_REGISTRY()

  BEGIN_COM_MAP(CTestAdder)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    if (result == nullptr) return E_POINTER;
    VariantInit(result);
    result->vt = VT_I4;
    if (id == kProcessId) {
      result->lVal = static_cast<LONG>(::getpid());
      return S_OK;
    }
    if (id != kAdd) return DISP_E_MEMBERNOTFOUND;
    if (params == nullptr || params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
    if (params->rgvarg[0].vt != VT_I4 || params->rgvarg[1].vt != VT_I4) return DISP_E_TYPEMISMATCH;
    result->lVal = params->rgvarg[0].lVal + params->rgvarg[1].lVal;
    return S_OK;
  }
};

OBJECT_ENTRY_AUTO(CLSID_TestAdder, CTestAdder)

// Ends this program as soon as `watched` has ended.
void Watch(pid_t watched) {
  std::thread([watched] {
    while (::kill(watched, 0) == 0 || errno == EPERM) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::_exit(3);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::u16string commandLine;
  bool quick = false;
  bool idle = false;
  bool endsFirst = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--quick") quick = true;
    if (argument == "--idle") idle = true;
    if (argument == "--ends-first") endsFirst = true;
    if (argument == "--watch" && i + 1 < argc) Watch(static_cast<pid_t>(std::atoi(argv[++i])));
    commandLine += std::u16string(argument.begin(), argument.end()) + u" ";
  }
  const std::filesystem::path first = plat::MachineRoot() / "ComServer-first.ended";
  if (endsFirst && !std::filesystem::exists(first)) {
    std::ofstream(first).put('\n');
    return 0;
  }
  const std::filesystem::path running = plat::MachineRoot() / ("ComServer." + std::to_string(::getpid()));
  std::ofstream(running).put('\n');
  int code = 0;
  if (idle) {
    for (;;) ::pause();
  } else {
    if (quick) {
      _AtlModule.m_dwTimeOut = 1500;
      _AtlModule.m_dwPause = 0;
    }
    code = _AtlModule.WinMain(0, commandLine.c_str());
  }
  std::filesystem::remove(running);
  return code;
}
