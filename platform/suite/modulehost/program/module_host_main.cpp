// "ModuleHost.exe": one module run until SIGTERM or SIGINT (see module_host.h).
#include <modulehost/module_host.h>

#include <objbase.h>
#include <windows.h>
#include <win32/text/utf.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Say(const std::string& line) {
  std::printf("ModuleHost: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The stop signals are taken here, by sigwait, and by no other thread.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  if (argc < 2) {
    Say("usage: ModuleHost <module library> [--v1] [--name <name>] [--param <name>=<value>]... [--direct <name>]...");
    return 2;
  }
  modulehost::HostOptions options;
  std::vector<std::u16string> direct;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--v1") {
      options.version2 = false;
    } else if (arg == "--name" && hasValue) {
      options.moduleName = plat::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--param" && hasValue) {
      const std::string pair = argv[++i];
      const std::size_t equals = pair.find('=');
      options.parameters.emplace_back(plat::Utf8ToUtf16(pair.substr(0, equals)),
                                      equals == std::string::npos ? u"" : plat::Utf8ToUtf16(pair.substr(equals + 1)));
    } else if (arg == "--direct" && hasValue) {
      direct.push_back(plat::Utf8ToUtf16(argv[++i]));
    } else {
      Say("unknown argument " + arg);
      return 2;
    }
  }

  // The host's thread is in the multithreaded apartment while the module runs.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int exitCode = 0;
  {
    modulehost::ModuleHost host(&Say);
    if (!host.Load(plat::Utf8ToUtf16(argv[1])) || (options.version2 && !host.OpenBus()) || !host.Start(options)) {
      exitCode = 1;
    } else {
      for (const std::u16string& name : direct) host.Direct(name, u"ModuleHost", u"{}");
      Say("running");
      int signal = 0;
      sigwait(&stops, &signal);
      Say(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
      host.Shutdown();
      Say("ended");
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  // The process ends as the maker's host ends it: threads a module left running (a task of
  // an object it used, still under way) end with it, before any library's statics go.
  ExitProcess(static_cast<UINT>(exitCode));
}
