#include "activation/class_objects.h"
#include "local_servers/class_access.h"
#include "local_servers/class_channel.h"
#include "remoting/apartment_calls.h"
#include "runtime/apartment.h"
#include "runtime/platform_classes.h"

#include <com/global_interface_table.h>
#include <com/remoting/marshal.h>
#include <com/shell_link.h>
#include <com/stream.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace plat::com {
namespace {

// A local-server class object as other processes reach it: the class channel it is
// published on while the registration is not suspended. Each client gets a reference of
// its own, which ends with the client's last release, so that a server program ends once
// its clients have gone (a reference kept for all clients would hold its module).
struct Publication {
  std::mutex lock;  // orders publishing and withdrawing
  ClassPublication channel;
  std::atomic<bool> live{false};  // published on the channel
  bool publishing = false;         // chosen to publish, under the class table's lock
  PeerRule rule;
  remoting::ObjectApartment apartment;  // of the registering thread
};

struct Registration {
  CLSID clsid;
  IUnknown* object;  // holds a reference
  DWORD context;
  DWORD flags;
  bool suspended;
  bool used;  // a REGCLS_SINGLEUSE registration serves once
  std::shared_ptr<Publication> publication;  // for CLSCTX_LOCAL_SERVER
};

struct ClassTable {
  std::mutex lock;
  std::map<DWORD, Registration> registrations;
  DWORD nextCookie = 1;
};

ClassTable& Table() {
  static ClassTable table;
  return table;
}

ClassObjectGetter PlatformClass(REFCLSID clsid) {
  if (clsid == CLSID_StdGlobalInterfaceTable) return &GlobalInterfaceTableClassObject;
  if (clsid == CLSID_ShellLink) return &ShellLinkClassObject;
  return XmlDocumentClassObjectGetter(clsid);
}

std::atomic<ULONG> gServerReferences{0};

bool UsedUp(const Registration& r) { return r.used && (r.flags & 3) == REGCLS_SINGLEUSE; }

bool Serves(const Registration& r, DWORD context) {
  DWORD served = r.context;
  // A multiple-use local server serves the process's own in-process requests too.
  if ((r.flags & REGCLS_MULTIPLEUSE) && (served & CLSCTX_LOCAL_SERVER)) served |= CLSCTX_INPROC_SERVER;
  return (served & context) != 0 && !r.suspended && !UsedUp(r);
}

// Stops the channel after letting go of the publication's lock: stopping waits for the
// answers in progress, and an answer may withdraw the same publication (a single-use class
// used up, the server process's last reference released while marshalling).
void Withdraw(Publication& publication) {
  std::unique_ptr<LocalServer> server;
  {
    std::lock_guard guard(publication.lock);
    server = publication.channel.Take();
    publication.live = false;
  }
  ClassPublication::Stop(std::move(server));
}

// The bytes written to a stream.
std::vector<std::uint8_t> StreamBytes(IStream* stream) {
  std::vector<std::uint8_t> bytes;
  ULARGE_INTEGER end{};
  if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &end)) ||
      FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)))
    return bytes;
  bytes.resize(static_cast<std::size_t>(end.QuadPart));
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  bytes.resize(read);
  return bytes;
}

// A reference to `object` as `riid` for one client, marshalled on the calling thread.
ClassAnswer MarshalHere(IUnknown* object, REFIID riid) {
  ClassAnswer answer;
  IUnknown* asked = nullptr;
  IStream* stream = nullptr;
  answer.result = object->QueryInterface(riid, reinterpret_cast<void**>(&asked));
  if (SUCCEEDED(answer.result)) answer.result = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (SUCCEEDED(answer.result))
    answer.result = CoMarshalInterface(stream, riid, asked, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
  if (SUCCEEDED(answer.result)) answer.reference = StreamBytes(stream);
  if (stream != nullptr) stream->Release();
  if (asked != nullptr) asked->Release();
  return answer;
}

// How long a class channel waits for a single-threaded apartment to marshal its class
// object (platform time).
constexpr DWORD kApartmentMilliseconds = 10000;

// The same, marshalled in the apartment that registered the class object, so that calls
// into it run there: a single-threaded apartment marshals on its own thread (through its
// message queue); for the multithreaded one the channel's thread joins it meanwhile.
ClassAnswer Marshal(IUnknown* object, REFIID riid, const remoting::ObjectApartment& apartment) {
  if (!apartment.sta) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ClassAnswer answer = MarshalHere(object, riid);
    if (SUCCEEDED(joined)) CoUninitialize();
    return answer;
  }
  struct Outcome {
    std::mutex lock;
    bool abandoned = false;  // the channel stopped waiting: nobody takes the answer
    ClassAnswer answer{CO_E_SERVER_STOPPING, {}};
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Outcome() { CloseHandle(done); }
  };
  auto outcome = std::make_shared<Outcome>();
  object->AddRef();
  remoting::RunInApartment(apartment, [outcome, object, iid = riid](bool run) {
    ClassAnswer answer{CO_E_SERVER_STOPPING, {}};
    bool abandoned = false;
    {
      std::lock_guard guard(outcome->lock);
      abandoned = outcome->abandoned;
    }
    if (run && !abandoned) answer = MarshalHere(object, iid);
    object->Release();
    std::lock_guard guard(outcome->lock);
    // Marshalled too late: the reference would hold the class object for nobody.
    if (outcome->abandoned && SUCCEEDED(answer.result)) ReleaseMarshalled(answer.reference);
    outcome->answer = std::move(answer);
    SetEvent(outcome->done);
  });
  const bool done = WaitForSingleObject(outcome->done, kApartmentMilliseconds) == WAIT_OBJECT_0;
  std::lock_guard guard(outcome->lock);  // the job signals under it: a late answer is seen here
  if (done || WaitForSingleObject(outcome->done, 0) == WAIT_OBJECT_0) return outcome->answer;
  outcome->abandoned = true;
  return {RPC_E_TIMEOUT, {}};
}

// The answer to a client of the class channel of registration `cookie`. A single-use
// registration leaves its channel once it has served.
ClassAnswer AnswerClient(DWORD cookie, REFIID riid) {
  IUnknown* object = nullptr;
  std::shared_ptr<Publication> usedUp;
  remoting::ObjectApartment apartment;
  {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.registrations.find(cookie);
    if (it == table.registrations.end()) return {CO_E_SERVER_STOPPING, {}};
    Registration& r = it->second;
    if (r.suspended || UsedUp(r)) return {CO_E_SERVER_STOPPING, {}};
    r.used = true;
    if (UsedUp(r)) usedUp = r.publication;
    apartment = r.publication->apartment;
    object = r.object;
    object->AddRef();
  }
  if (usedUp) Withdraw(*usedUp);
  ClassAnswer answer = Marshal(object, riid, apartment);
  object->Release();
  return answer;
}

// Publishes registration `cookie` of `clsid` unless it already is: S_OK, or CO_E_OBJISREG
// when another running process publishes the class.
HRESULT Publish(DWORD cookie, REFCLSID clsid, Publication& publication) {
  std::lock_guard guard(publication.lock);
  if (publication.channel.Published()) return S_OK;
  const DWORD error = publication.channel.Publish(clsid, publication.rule, [cookie](REFIID riid) { return AnswerClient(cookie, riid); });
  publication.live = error == ERROR_SUCCESS;
  if (error == ERROR_ALREADY_EXISTS) return CO_E_OBJISREG;
  return HRESULT_FROM_WIN32(error);
}

// Whether another registration of this process publishes `clsid`, or is about to (the
// caller holds the table's lock).
bool PublishedElsewhere(const ClassTable& table, REFCLSID clsid) {
  for (const auto& [cookie, r] : table.registrations)
    if (r.clsid == clsid && r.publication && (r.publication->live || r.publication->publishing)) return true;
  return false;
}

// Publishes a registration chosen under the table's lock (`publishing` set), then clears
// the choice.
HRESULT PublishChosen(DWORD cookie, REFCLSID clsid, Publication& publication) {
  const HRESULT hr = Publish(cookie, clsid, publication);
  std::lock_guard guard(Table().lock);
  publication.publishing = false;
  return hr;
}

// The publications of the registrations `test` picks (the caller holds the table's lock).
template <class Test>
std::vector<std::pair<DWORD, Registration>> Pick(ClassTable& table, Test test) {
  std::vector<std::pair<DWORD, Registration>> picked;
  for (auto& [cookie, r] : table.registrations)
    if (r.publication && test(r)) picked.emplace_back(cookie, r);
  return picked;
}

std::atomic<bool> gPeerRuleSet{false};

}  // namespace

HRESULT FindRegisteredClass(REFCLSID clsid, DWORD context, REFIID riid, void** object) {
  IUnknown* found = nullptr;
  std::shared_ptr<Publication> usedUp;
  {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    for (auto& [cookie, r] : table.registrations) {
      if (r.clsid != clsid || !Serves(r, context)) continue;
      r.used = true;
      if (UsedUp(r)) usedUp = r.publication;
      found = r.object;
      found->AddRef();
      break;
    }
  }
  if (found == nullptr) return S_FALSE;
  if (usedUp) Withdraw(*usedUp);
  const HRESULT hr = found->QueryInterface(riid, object);
  found->Release();
  return hr;
}

HRESULT FindPlatformClass(REFCLSID clsid, REFIID riid, void** object) {
  const ClassObjectGetter getter = PlatformClass(clsid);
  return getter != nullptr ? getter(riid, object) : S_FALSE;
}

}  // namespace plat::com

using namespace plat::com;

HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN object, DWORD context, DWORD flags, LPDWORD cookie) {
  if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  HRESULT hr = CheckInitialized();
  if (FAILED(hr)) return hr;
  std::shared_ptr<Publication> publication;
  if (context & CLSCTX_LOCAL_SERVER) {
    publication = std::make_shared<Publication>();
    publication->rule = ClassPeerRule(clsid);
    publication->apartment = remoting::CurrentObjectApartment();
    // The process's objects serve the peers of the first local-server class it registers.
    if (!gPeerRuleSet.exchange(true)) plat::com::remoting::SetProcessPeerRule(publication->rule);
  }
  const bool suspended = (flags & REGCLS_SUSPENDED) != 0;
  object->AddRef();
  auto& table = Table();
  DWORD id = 0;
  bool publish = false;
  {
    std::lock_guard guard(table.lock);
    id = table.nextCookie++;
    publish = publication && !suspended && !PublishedElsewhere(table, clsid);
    if (publish) publication->publishing = true;
    table.registrations.emplace(id, Registration{clsid, object, context, flags, suspended, false, publication});
  }
  if (publish) hr = PublishChosen(id, clsid, *publication);
  if (FAILED(hr)) {
    CoRevokeClassObject(id);
    return hr;
  }
  *cookie = id;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  Registration gone{};
  {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.registrations.find(cookie);
    if (it == table.registrations.end()) return CO_E_OBJNOTREG;
    gone = it->second;
    table.registrations.erase(it);
  }
  if (gone.publication) Withdraw(*gone.publication);
  gone.object->Release();
  return S_OK;
}

HRESULT CoSuspendClassObjects() {
  std::vector<std::pair<DWORD, Registration>> published;
  {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    for (auto& [cookie, r] : table.registrations) r.suspended = true;
    published = Pick(table, [](const Registration&) { return true; });
  }
  for (auto& [cookie, r] : published) Withdraw(*r.publication);
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  std::vector<std::pair<DWORD, Registration>> resumed;
  {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    for (auto& [cookie, r] : table.registrations) {
      const bool chosen = std::any_of(resumed.begin(), resumed.end(), [&](const auto& c) { return c.second.clsid == r.clsid; });
      if (r.publication && r.suspended && !chosen && !PublishedElsewhere(table, r.clsid)) {
        r.publication->publishing = true;
        resumed.emplace_back(cookie, r);
      }
      r.suspended = false;
    }
  }
  HRESULT result = S_OK;
  for (auto& [cookie, r] : resumed) {
    const HRESULT hr = PublishChosen(cookie, r.clsid, *r.publication);
    if (FAILED(hr)) result = hr;
  }
  return result;
}

ULONG CoAddRefServerProcess() { return ++gServerReferences; }

ULONG CoReleaseServerProcess() {
  ULONG current = gServerReferences.load();
  while (current != 0 && !gServerReferences.compare_exchange_weak(current, current - 1)) {
  }
  if (current == 0) return 0;
  if (current == 1) CoSuspendClassObjects();  // the last reference: no new clients, as at home
  return current - 1;
}
