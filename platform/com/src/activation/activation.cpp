#include "activation/bounded_activation.h"
#include "activation/class_objects.h"
#include "activation/registry_text.h"
#include "activation/server_libraries.h"
#include "local_servers/class_channel.h"
#include "runtime/apartment.h"

#include <com/activation.h>
#include <win32/channels/local_channel.h>
#include <win32/kernel/detached_process.h>
#include <win32/kernel/waitable.h>
#include <win32/text/casefold.h>
#include <win32/threads/thread.h>

#include <map>
#include <mutex>
#include <string>

namespace plat::com {
namespace {

std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + BracedGuid(clsid); }

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The in-process server of another class registered under the same AppID.
std::optional<std::u16string> LibraryOfAppId(const std::u16string& appId) {
  for (const std::u16string& name : RegistrySubKeys(HKEY_CLASSES_ROOT, u"CLSID")) {
    const std::u16string key = u"CLSID\\" + name;
    const auto other = RegistryText(HKEY_CLASSES_ROOT, key, u"AppID");
    if (!other || !EqualsNoCase(*other, appId)) continue;
    if (auto library = RegistryText(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr)) return library;
  }
  return {};
}

// A local server's classes loaded in-process: the library "X.dll" beside the program
// "X.exe", the library of a service's AppID, or the class's own in-process server when
// its AppID runs it in a surrogate ("DllSurrogate").
HRESULT FromLocalServer(REFCLSID clsid, REFIID riid, void** object, bool* registered) {
  const std::u16string key = ClassKey(clsid);
  const auto program = RegistryText(HKEY_CLASSES_ROOT, key + u"\\LocalServer32", nullptr);
  const auto appId = RegistryText(HKEY_CLASSES_ROOT, key, u"AppID");
  const bool service =
      appId && RegistryText(HKEY_CLASSES_ROOT, u"AppID\\" + *appId, u"LocalService").has_value();
  const bool surrogate =
      appId && RegistryText(HKEY_CLASSES_ROOT, u"AppID\\" + *appId, u"DllSurrogate").has_value();
  if (!program && !service && !surrogate) return REGDB_E_CLASSNOTREG;
  *registered = true;
  std::optional<std::u16string> library;
  if (program) {
    std::u16string path = ProgramOf(*program);
    const auto dot = path.find_last_of(u'.');
    if (dot != std::u16string::npos && EqualsNoCase(path.substr(dot), u".exe")) {
      path.replace(dot, std::u16string::npos, u".dll");
      if (FileExists(path)) library = path;
    }
  }
  if (!library && service) library = LibraryOfAppId(*appId);
  if (!library && surrogate) library = RegistryText(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr);
  if (!library) return CO_E_SERVER_EXEC_FAILURE;
  return ClassObjectFromLibrary(*library, clsid, riid, object);
}

// A local server's program starts with "-Embedding" after its own arguments.
std::optional<pid_t> StartServerProgram(std::u16string_view commandLine) {
  static const std::string kEmbedding[] = {"-Embedding"};
  return StartDetachedProgram(commandLine, kEmbedding);
}

// Nobody the client may trust publishes the class: nobody listens on its channel, or the
// listener is not its registered server (who is then never asked).
bool NoTrustedPublisher(HRESULT hr) { return hr == S_FALSE || hr == CO_E_WRONG_SERVER_IDENTITY; }

// The failure of a started server that never published the class: another process held
// its channel, or the server failed.
HRESULT Unpublished(HRESULT last) {
  return last == CO_E_WRONG_SERVER_IDENTITY ? CO_E_WRONG_SERVER_IDENTITY : CO_E_SERVER_EXEC_FAILURE;
}

// How long a started server has to publish its class (platform time), and how often
// the class channel is looked at meanwhile.
constexpr std::uint64_t kStartNanos = 30ULL * 1000 * 1000 * 1000;
constexpr DWORD kLookMilliseconds = 20;

// Waits until the started `server` publishes the class, then asks it for the class
// object; CO_E_SERVER_EXEC_FAILURE when it does not within the time (CO_E_WRONG_SERVER_IDENTITY
// while another process holds the class's channel), MK_E_EXCEEDEDDEADLINE when the
// caller's `bound` came first. A server that ends
// without publishing the class is started once more within the time: a program of several
// classes, started twice at once, can lose each class to the other start and end.
HRESULT AwaitStartedServer(REFCLSID clsid, REFIID riid, void** object, const std::u16string& commandLine,
                           pid_t server, std::optional<std::uint64_t> bound) {
  auto life = ProcessStartTime(static_cast<DWORD>(server));
  const std::uint64_t limit = NowNanos() + kStartNanos;
  const bool boundFirst = bound && *bound < limit;
  const std::uint64_t deadline = boundFirst ? *bound : limit;
  bool startedAgain = false;
  for (;;) {
    const bool ended = !life || ProcessStartTime(static_cast<DWORD>(server)) != life;
    const HRESULT hr = RequestClassObject(clsid, riid, object, deadline);
    if (!NoTrustedPublisher(hr)) return hr;
    if (NowNanos() >= deadline) return boundFirst ? MK_E_EXCEEDEDDEADLINE : Unpublished(hr);
    if (ended && startedAgain) return Unpublished(hr);
    if (ended) {
      startedAgain = true;
      const auto again = StartServerProgram(commandLine);
      if (!again) return CO_E_SERVER_EXEC_FAILURE;
      server = *again;
      life = ProcessStartTime(static_cast<DWORD>(server));
      continue;
    }
    Sleep(kLookMilliseconds);
  }
}

// The lock held while `clsid`'s program is started: one start of a class at a time in
// this process (the starts of other classes go on meanwhile).
std::mutex& StartLock(REFCLSID clsid) {
  static std::mutex lock;
  static std::map<std::string, std::mutex> locks;  // never erased: a node per class
  std::lock_guard guard(lock);
  return locks[ClassChannelName(clsid)];
}

// The class object of a local server: from the process that publishes the class, else
// from the LocalServer32 program started for it, else from the server's library loaded
// in-process when its program cannot be started. A process on the class's channel that
// is not its registered server counts as none. E_ACCESSDENIED for a program that root
// must not run (others may write it or its folder): neither it nor a library beside it
// is used.
HRESULT FromLocalServerProcess(REFCLSID clsid, REFIID riid, void** object, bool* registered,
                               std::optional<std::uint64_t> bound) {
  HRESULT hr = RequestClassObject(clsid, riid, object, bound);
  if (!NoTrustedPublisher(hr)) return hr;
  const auto commandLine = RegistryText(HKEY_CLASSES_ROOT, ClassKey(clsid) + u"\\LocalServer32", nullptr);
  const auto program = commandLine ? RunnableProgram(*commandLine) : std::nullopt;
  if (program) {
    *registered = true;
    if (!RootMayRun(*program)) return E_ACCESSDENIED;
    std::lock_guard guard(StartLock(clsid));
    hr = RequestClassObject(clsid, riid, object, bound);  // started meanwhile by another thread
    if (!NoTrustedPublisher(hr)) return hr;
    if (bound && NowNanos() >= *bound) return MK_E_EXCEEDEDDEADLINE;
    const auto server = StartServerProgram(*commandLine);
    return server ? AwaitStartedServer(clsid, riid, object, *commandLine, *server, bound) : CO_E_SERVER_EXEC_FAILURE;
  }
  return FromLocalServer(clsid, riid, object, registered);
}

HRESULT FromRegistry(REFCLSID clsid, DWORD context, REFIID riid, void** object, std::optional<std::uint64_t> bound) {
  RegistryKey key;
  const bool classKey = key.Open(HKEY_CLASSES_ROOT, ClassKey(clsid)) == ERROR_SUCCESS;
  bool registered = false;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (classKey && (context & CLSCTX_INPROC_SERVER)) {
    if (const auto library = RegistryText(HKEY_CLASSES_ROOT, ClassKey(clsid) + u"\\InprocServer32", nullptr)) {
      registered = true;
      hr = ClassObjectFromLibrary(*library, clsid, riid, object);
      if (SUCCEEDED(hr)) return hr;
    }
  }
  if (context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) {
    // A class without keys of its own has no registered server: a process that publishes
    // it is refused (and noted), as nobody would be trusted with it.
    if (!classKey) {
      const HRESULT published = RequestClassObject(clsid, riid, object, bound);
      return !NoTrustedPublisher(published) ? published : REGDB_E_CLASSNOTREG;
    }
    bool local = false;
    const HRESULT localResult = FromLocalServerProcess(clsid, riid, object, &local, bound);
    if (local || !registered) hr = localResult;
  }
  return hr;
}

}  // namespace

HRESULT GetClassObjectBefore(REFCLSID clsid, DWORD context, REFIID riid, void** object,
                             std::optional<std::uint64_t> deadline) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  HRESULT hr = CheckInitialized();
  if (FAILED(hr)) return hr;
  if ((context & CLSCTX_ALL) == 0) return E_INVALIDARG;
  hr = FindPlatformClass(clsid, riid, object);
  if (hr != S_FALSE) return hr;
  hr = FindRegisteredClass(clsid, context, riid, object);
  if (hr != S_FALSE) return hr;
  return FromRegistry(clsid, context, riid, object, deadline);
}

}  // namespace plat::com

using namespace plat::com;

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO*, REFIID riid, LPVOID* object) {
  return GetClassObjectBefore(clsid, context, riid, object, std::nullopt);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, object);
  factory->Release();
  return hr;
}
