// "ScriptHost CLASS [STATEMENT...]": the home platform's script host as a person runs it
// from a command line on a machine root (PTX_ROOT). It creates the class CLASS (a ProgID
// such as "FwCShim.FirewallSettings", or a CLSID in braces) for scripting, as "obj", and
// runs the statements on it through IDispatch (statements.h, script_run.h), printing each
// with its outcome. Exit code 0 when all ran, 1 when the class could not be created or a
// statement failed, 2 for a statement that cannot be read.
#include "script_run.h"
#include "statements.h"

#include <objbase.h>
#include <win32/text/utf.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CLASS [STATEMENT...]  (CLASS: a ProgID or {CLSID})\n", argv[0]);
    return 2;
  }
  std::vector<scripthost::Statement> statements;
  for (int i = 2; i < argc; ++i) {
    std::string error;
    auto statement = scripthost::ParseStatement(argv[i], error);
    if (!statement) {
      std::fprintf(stderr, "ScriptHost: %s\n", error.c_str());
      return 2;
    }
    statements.push_back(std::move(*statement));
  }

  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com)) {
    std::printf("ScriptHost: COM cannot start: %s\n", scripthost::ResultText(com).c_str());
    return 1;
  }
  bool ran = false;
  {
    const std::u16string name = plat::Utf8ToUtf16(argv[1]);
    CLSID clsid{};
    HRESULT hr = name.starts_with(u"{") ? CLSIDFromString(name.c_str(), &clsid) : CLSIDFromProgID(name.c_str(), &clsid);
    ATL::CComPtr<IDispatch> object;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
      std::printf("ScriptHost: %s cannot be created for scripting: %s\n", argv[1], scripthost::ResultText(hr).c_str());
    } else {
      scripthost::ScriptRun run(object, stdout);
      ran = run.Run(statements);
    }
  }
  CoUninitialize();
  return ran ? 0 : 1;
}
