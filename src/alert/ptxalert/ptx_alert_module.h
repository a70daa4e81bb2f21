// The alert program's COM server module: ATL's out-of-process module with the program's
// type library and AppID, a single-threaded apartment on the main thread, and the start
// and end of the session monitor and of the test-automation hook around the message loop.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <string_view>

inline constexpr char16_t kPtxAlertAppId[] = u"{EBB89BE8-5749-41A9-9075-2882789A91A4}";
inline constexpr UINT kPtxAlertAppIdScript = 101;

class CPtxAlertModule : public ATL::CAtlExeModuleT<CPtxAlertModule> {
 public:
  static void InitLibId();
  static LPCOLESTR GetAppId() { return kPtxAlertAppId; }
  static HRESULT UpdateRegistryAppId(BOOL doRegister);

  // The server run: COM as a single-threaded apartment, the registration switches, else
  // the message loop until the last client has gone. Its HRESULT.
  int WinMain(int showCommand, LPCWSTR commandLine);
  // The session monitor and the test-automation hook, then the class objects registered
  // suspended and resumed under the shutdown monitor.
  HRESULT PreMessageLoop(int showCommand);
  HRESULT PostMessageLoop();

  // What "UnregServer" leaves to the program after the server run: the type library's
  // key and the AppID script.
  static void RemoveTypeLibraryAndAppId();

  // How the alert presenter holds the process: a reference of the module, as the
  // program's objects hold it.
  static ULONG AddPresenterReference();
  static ULONG ReleasePresenterReference();
};

extern CPtxAlertModule _AtlModule;
