// Local servers across processes: a class object registered for local-server use is
// published on its class channel, activation reaches it from another process or starts
// the class's LocalServer32 program, and the class's AppID decides who is served.
#include "local_servers/class_access.h"
#include "local_servers/class_channel.h"
#include "programs/com_server.h"
#include "test_interfaces.h"

#include <com/moniker.h>
#include <ptxtest/build_file.h>
#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/other_user.h>
#include <ptxtest/own_server.h>
#include <ptxtest/patience.h>
#include <ptxtest/services.h>
#include <ptxtest/subreaper.h>
#include <win32/files/path.h>
#include <win32/kernel/detached_process.h>
#include <win32/kernel/waitable.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const std::u16string kAppId = u"{50585450-0007-0000-0000-0000000000A5}";
const std::u16string kClassKey = u"CLSID\\{50585450-0007-0000-0000-0000000000C5}";
const CLSID kPublishedClass = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000C6");
const std::string kEmbedding[] = {"-Embedding"};

LONG Call(IDispatch* object, DISPID member, std::vector<LONG> arguments = {}) {
  std::vector<VARIANT> values(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {  // the last argument first
    values[arguments.size() - 1 - i].vt = VT_I4;
    values[arguments.size() - 1 - i].lVal = arguments[i];
  }
  DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(values.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(object->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  return result.vt == VT_I4 ? result.lVal : -1;
}

// An access entry for S-1-<authority>-<sub-authority>..., allowing unless its type says.
struct AccountEntry {
  BYTE authority;
  std::vector<DWORD> subAuthorities;
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
};
using Accounts = std::vector<AccountEntry>;

// A self-relative security descriptor whose DACL allows (or denies) `rights`
// (COM_RIGHTS_EXECUTE unless said) to the accounts given, in order.
std::vector<BYTE> AccessPermission(const Accounts& accounts, DWORD rights = 1) {
  std::vector<BYTE> acl(512);
  EXPECT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION));
  DWORD index = 0;
  for (const auto& [authority, subAuthorities, type] : accounts) {
    SID_IDENTIFIER_AUTHORITY id{{0, 0, 0, 0, 0, authority}};
    std::vector<DWORD> sub = subAuthorities;
    sub.resize(8);
    PSID sid = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&id, static_cast<BYTE>(subAuthorities.size()), sub[0], sub[1], sub[2],
                                         sub[3], sub[4], sub[5], sub[6], sub[7], &sid));
    EXPECT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, rights, sid));
    FreeSid(sid);
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(reinterpret_cast<PACL>(acl.data()), index++, &ace));
    static_cast<BYTE*>(ace)[0] = type;  // the entry's type: its header's first byte
  }
  ACL_SIZE_INFORMATION size{};
  GetAclInformation(reinterpret_cast<PACL>(acl.data()), &size, sizeof size, AclSizeInformation);
  acl.resize(size.AclBytesInUse);
  acl[2] = static_cast<BYTE>(acl.size());  // the ACL's own size: what it uses
  acl[3] = static_cast<BYTE>(acl.size() >> 8);
  std::vector<BYTE> descriptor{SECURITY_DESCRIPTOR_REVISION, 0, SE_DACL_PRESENT, SE_SELF_RELATIVE >> 8,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
  descriptor.insert(descriptor.end(), acl.begin(), acl.end());
  return descriptor;
}

// A class object registered for local-server use until Revoke or however the test ends: a
// registration left behind by a test that ended early keeps the later tests'
// registrations of its class from being published (and may name an object that is gone).
class Registered {
 public:
  Registered(REFCLSID clsid, IUnknown* object)
      : result_(CoRegisterClassObject(clsid, object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_)) {}
  ~Registered() { Revoke(); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

  HRESULT result() const { return result_; }
  HRESULT Revoke() { return CoRevokeClassObject(std::exchange(cookie_, 0)); }

 private:
  DWORD cookie_ = 0;
  HRESULT result_;
};

class LocalServers : public ptxtest::MachineTest {
 protected:
  // Installs the server program as the class's LocalServer32, with `switches`; its
  // command line.
  std::u16string InstallServer(const std::string& switches) {
    const auto folder = HostPath("C/Program Files/Test Servers");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ptxtest::BuildFile(PTX_COM_SERVER), folder / "ComServer.exe");
    const std::string line = "\"C:\\Program Files\\Test Servers\\ComServer.exe\" " + switches + " --watch " +
                             std::to_string(::getpid());
    SetClassesText(kClassKey + u"\\LocalServer32", nullptr, std::u16string(line.begin(), line.end()));
    SetClassesText(kClassKey, u"AppID", kAppId);
    return std::u16string(line.begin(), line.end());
  }

  void SetAccessPermission(const std::vector<BYTE>& descriptor) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (u"AppID\\" + kAppId).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"AccessPermission", 0, REG_BINARY, descriptor.data(), static_cast<DWORD>(descriptor.size()));
    RegCloseKey(key);
  }

  // The servers started on this machine root that still run.
  std::vector<pid_t> Servers() const {
    std::vector<pid_t> servers;
    for (const auto& entry : std::filesystem::directory_iterator(root())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ComServer.")) servers.push_back(static_cast<pid_t>(std::stoi(name.substr(10))));
    }
    return servers;
  }

  // Whether `server` ends by itself (within kPatience).
  static bool Ends(pid_t server) { return ptxtest::Subreaper::Ends(server); }

  HRESULT Create(ATL::CComPtr<IDispatch>& object, DWORD context = CLSCTX_LOCAL_SERVER) {
    return CoCreateInstance(CLSID_TestAdder, nullptr, context, IID_IDispatch, reinterpret_cast<void**>(&object));
  }

  // Servers that COM starts are nobody's children: this process adopts them, so that it
  // can see them end, and ends those that still run.
  ptxtest::Subreaper adopted_;
  ComScope com_;
};

TEST_F(LocalServers, ActivationStartsTheProgramWhichEndsWhenItsLastClientHasGone) {
  InstallServer("--quick");
  plat::SetClock(nullptr);  // the program runs in real time: so do its waits here
  ATL::CComPtr<IDispatch> first;
  ASSERT_EQ(Create(first, CLSCTX_ALL), S_OK);  // no in-process server: the program's
  EXPECT_EQ(Call(first, kAdd, {20, 22}), 42);
  const pid_t server = Call(first, kProcessId);
  EXPECT_NE(server, ::getpid());
  EXPECT_EQ(Servers(), std::vector<pid_t>{server});

  // A second client reaches the running program, and the session moniker does too.
  ATL::CComPtr<IDispatch> second;
  ASSERT_EQ(Create(second), S_OK);
  EXPECT_EQ(Call(second, kProcessId), server);
  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetObject(u"Session:Console!clsid:50585450-0007-0000-0000-0000000000C5", nullptr, IID_IClassFactory,
                        reinterpret_cast<void**>(&factory)),
            S_OK);
  factory.Release();
  EXPECT_EQ(Call(second, kProcessId), server);

  first.Release();
  EXPECT_EQ(Call(second, kAdd, {1, 2}), 3);  // still served for the other client
  second.Release();
  EXPECT_TRUE(Ends(server));
  plat::SetClock(&clock());
}

// A program started twice at once for two of its classes can lose each class to the
// other start and end; activation starts it once more within its time.
TEST_F(LocalServers, ActivationStartsTheProgramAgainWhenTheStartedOneEndedWithoutTheClass) {
  InstallServer("--quick --ends-first");
  plat::SetClock(nullptr);
  ATL::CComPtr<IDispatch> object;
  EXPECT_EQ(Create(object), S_OK);
  plat::SetClock(&clock());
}

// A server started for root runs as root: a program that another user could replace (it,
// or its folder, writable by group or others) is not started.
TEST_F(LocalServers, RootStartsNoProgramThatOthersCouldReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a process running as root refuses such programs";
  using std::filesystem::perms;
  const auto folder = HostPath("C/Program Files/Test Servers");
  for (const auto& [path, writable] : {std::pair{std::string("ComServer.exe"), perms::group_write},
                                       std::pair{std::string(), perms::others_write}}) {
    InstallServer("--quick");
    std::filesystem::permissions(folder / path, writable, std::filesystem::perm_options::add);
    ATL::CComPtr<IDispatch> object;
    EXPECT_EQ(Create(object), E_ACCESSDENIED) << (path.empty() ? "folder" : path);
    EXPECT_TRUE(Servers().empty());
    std::filesystem::remove_all(folder);
  }
}

// A class object that counts the times anyone asks it for anything.
class SquattingClassObject final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    ++asked;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** object) override {
    ++asked;
    *object = nullptr;
    return E_FAIL;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  std::atomic<int> asked{0};
};

// The lines of the machine's log that name a refused publisher.
std::size_t RefusedPublishersNoted() {
  std::ifstream log(plat::MachineRoot() / "platform" / "system.log");
  std::size_t count = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find("is not the class's registered server") != std::string::npos) ++count;
  return count;
}

// Another program of the user that took the class's channel while the registered program
// did not run is never asked: the client starts the registered program, which cannot take
// the channel while the other holds it, and is refused (noted once). Once the channel is
// free, the registered program serves the class.
TEST_F(LocalServers, OnlyTheRegisteredProgramIsTrustedWithItsClass) {
  InstallServer("--quick");
  plat::SetClock(nullptr);  // the program runs in real time: so do its waits here
  SquattingClassObject squatter;
  {
    // Bound as the engine binds the alert program: the registered program, started twice,
    // may take longer than the bind's deadline on a loaded machine. The client is forked
    // before the squatter's channel has a thread that could hold a lock the child needs.
    ptxtest::ChildProcess client([&](const ptxtest::ChildProcess::Link& link) {
      link.AwaitGo();
      WCHAR clsid[39];
      StringFromGUID2(CLSID_TestAdder, clsid, 39);
      BIND_OPTS2 options{};
      options.cbStruct = sizeof options;
      options.dwClassContext = CLSCTX_LOCAL_SERVER;
      options.dwTickCountDeadline = GetTickCount() + 5000;
      IDispatch* object = nullptr;
      link.Tell(static_cast<DWORD>(CoGetObject((std::u16string(u"new:") + clsid).c_str(), &options, IID_IDispatch,
                                               reinterpret_cast<void**>(&object))));
      link.Ready();
    });
    const Registered registration(CLSID_TestAdder, &squatter);  // the squatter lives on this stack
    ASSERT_EQ(registration.result(), S_OK);
    client.Go();
    const auto told = client.Next();
    ASSERT_TRUE(told.has_value());
    EXPECT_TRUE(*told == static_cast<DWORD>(CO_E_WRONG_SERVER_IDENTITY) ||
                *told == static_cast<DWORD>(MK_E_EXCEEDEDDEADLINE))
        << std::hex << *told;
    EXPECT_EQ(squatter.asked, 0) << "the other program was asked for the class";
    EXPECT_EQ(RefusedPublishersNoted(), 1u);
  }

  ATL::CComPtr<IDispatch> object;
  ASSERT_EQ(Create(object), S_OK);
  EXPECT_NE(Call(object, kProcessId), ::getpid());
  object.Release();
  plat::SetClock(&clock());
}

// Records the status of the installed service `name` as the service control manager's
// state file holds it, naming `process` (a record from before start times were kept:
// the id alone).
void RecordServiceProcess(const std::u16string& name, DWORD state, pid_t process) {
  std::filesystem::create_directories(plat::MachineRoot() / "platform");
  std::ofstream(plat::MachineRoot() / "platform" / "services.state")
      << "# heading\n"
      << std::string(name.begin(), name.end()) << "\t16 " << state << " 0 0 0 0 0 " << process << "\t\n";
}

// A class of a service may be published by the process the service control manager
// records as running the service. A stopped service names no process, whatever id its
// record kept: that id may be another process's by now.
TEST_F(LocalServers, AServicesClassIsTrustedOnlyToTheProcessRunningTheService) {
  const std::u16string service = u"PublishingSvc";
  ptxtest::InstallService(service);  // its program is another's
  SetClassesText(u"CLSID\\{50585450-0007-0000-0000-0000000000C6}", u"AppID", kAppId);  // kPublishedClass
  SetClassesText(u"AppID\\" + kAppId, u"LocalService", service);
  const struct {
    const char* what;
    DWORD state;
    pid_t process;
    HRESULT expected;
  } cases[] = {
      {"the running service's process", SERVICE_RUNNING, ::getpid(), S_OK},
      {"the process a stopped service's record still names", SERVICE_STOPPED, ::getpid(),
       CO_E_WRONG_SERVER_IDENTITY},
      {"another process than the one running the service", SERVICE_RUNNING, ::getppid(),
       CO_E_WRONG_SERVER_IDENTITY},
  };
  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kPublishedClass, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordServiceProcess(service, c.state, c.process);
    IClassFactory* asked = nullptr;
    EXPECT_EQ(plat::com::RequestClassObject(kPublishedClass, IID_IClassFactory, reinterpret_cast<void**>(&asked)),
              c.expected);
    if (asked != nullptr) asked->Release();
  }
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

// Makes the calling process (single-threaded: a forked child) a mount namespace of its
// own, and of a user namespace of its own where the system asks for one, that passes no
// mount on to others. False when the system allows neither.
bool MountsOfItsOwn() {
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  const auto write = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return written;
  };
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
    // The same user and group inside as outside.
    if (!write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") ||
        !write("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1"))
      return false;
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A client matches the registered program by the file the publisher runs as the system
// knows it: the same file system and the same number there. A copy of the program that
// has the same number on another file system is not the registered program.
TEST_F(LocalServers, TheRegisteredProgramIsTheSameFileOnTheSameFileSystem) {
  // Two file systems of their own in the publisher's mount namespace: the first file of
  // each gets the same number.
  const auto running = HostPath("C/Program Files/Running");
  const auto elsewhere = HostPath("C/Program Files/Elsewhere");
  std::filesystem::create_directories(running);
  std::filesystem::create_directories(elsewhere);
  const std::filesystem::path program = ptxtest::BuildFile(PTX_COM_SERVER);
  ptxtest::ChildProcess publisher([&](const ptxtest::ChildProcess::Link& link) {
    if (!MountsOfItsOwn()) {
      link.Tell(0);
      link.Ready();
    }
    struct stat copies[2] = {};
    for (int i = 0; i < 2; ++i) {
      const auto folder = i == 0 ? running : elsewhere;
      std::error_code error;
      if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
          !std::filesystem::copy_file(program, folder / "ComServer.exe", error) ||
          ::stat((folder / "ComServer.exe").c_str(), &copies[i]) != 0) {
        link.Tell(0);
        link.Ready();
      }
    }
    link.Tell(copies[0].st_ino == copies[1].st_ino && copies[0].st_dev != copies[1].st_dev ? 1 : 2);
    // Runs the first copy (its own machine root given: the test's is no variable).
    std::vector<std::string> environment{"PTX_ROOT=" + plat::MachineRoot().string()};
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (std::string_view(*entry).substr(0, 9) != "PTX_ROOT=") environment.emplace_back(*entry);
    std::vector<char*> variables;
    for (auto& entry : environment) variables.push_back(entry.data());
    variables.push_back(nullptr);
    std::string executable = (running / "ComServer.exe").string();
    std::string watched = std::to_string(::getppid());
    char watch[] = "--watch";
    char embedding[] = "-Embedding";
    char* arguments[] = {executable.data(), watch, watched.data(), embedding, nullptr};
    ::execve(executable.c_str(), arguments, variables.data());
  });
  const auto made = publisher.Next();
  ASSERT_TRUE(made);
  if (*made == 0) GTEST_SKIP() << "this system gives a process no mount namespace of its own";
  ASSERT_EQ(*made, DWORD{1}) << "the first files of two new file systems have different numbers";
  plat::SetClock(nullptr);  // the program runs in real time: so do its waits here
  ASSERT_TRUE(ptxtest::Eventually([] {
    return std::filesystem::exists(plat::LocalChannelFolder() / plat::com::ClassChannelName(CLSID_TestAdder));
  })) << "the program publishes its class";

  // Each copy as the publisher's namespace shows it.
  const std::filesystem::path seen = "/proc/" + std::to_string(publisher.Id()) + "/root";
  const struct {
    const char* what;
    std::filesystem::path registered;
    HRESULT expected;
  } cases[] = {
      {"the copy on another file system", seen / elsewhere.relative_path() / "ComServer.exe",
       CO_E_WRONG_SERVER_IDENTITY},
      {"the copy it runs", seen / running.relative_path() / "ComServer.exe", S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetClassesText(kClassKey + u"\\LocalServer32", nullptr, u"\"" + plat::WindowsPathOf(c.registered) + u"\"");
    IClassFactory* asked = nullptr;
    EXPECT_EQ(plat::com::RequestClassObject(CLSID_TestAdder, IID_IClassFactory, reinterpret_cast<void**>(&asked)),
              c.expected);
    if (asked != nullptr) asked->Release();
  }
  publisher.End();
  plat::SetClock(&clock());
}

// A program whose client gave up before reaching it still ends after its idle time.
TEST_F(LocalServers, AStartedProgramThatNoClientReachesEnds) {
  const std::u16string commandLine = InstallServer("--quick");
  plat::SetClock(nullptr);
  const auto server = plat::StartDetachedProgram(commandLine, kEmbedding);
  ASSERT_TRUE(server);
  EXPECT_TRUE(Ends(*server));
  plat::SetClock(&clock());
}

// A program that cannot run is reported so even when the caller has its standard streams
// closed (where the start's own descriptors would land otherwise).
TEST_F(LocalServers, AProgramThatCannotRunIsNotReportedStartedWithoutStandardStreams) {
  const auto folder = HostPath("C/Program Files/Test Servers");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "Broken.exe") << "neither a program nor a script\n";
  std::filesystem::permissions(folder / "Broken.exe", std::filesystem::perms::owner_all);
  ptxtest::ChildProcess child([](const ptxtest::ChildProcess::Link& link) {
    for (int fd = 0; fd <= 2; ++fd) ::close(fd);
    link.Tell(plat::StartDetachedProgram(u"\"C:\\Program Files\\Test Servers\\Broken.exe\"", kEmbedding) ? 1 : 0);
    link.Ready();
  });
  EXPECT_EQ(child.Next(), DWORD{0});
  child.End();
}

// Two threads registering one class at once: one publishes it, the other serves in this
// process; neither registration fails.
TEST_F(LocalServers, TwoThreadsRegisteringOneClassBothSucceed) {
  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  for (int round = 0; round < 20; ++round) {
    std::latch start(2);
    auto registering = [&] {
      ComScope com;
      start.arrive_and_wait();
      DWORD cookie = 0;
      const HRESULT hr = CoRegisterClassObject(kPublishedClass, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      return std::make_pair(hr, cookie);
    };
    auto first = std::async(std::launch::async, registering);
    auto second = std::async(std::launch::async, registering);
    const auto registered = {first.get(), second.get()};  // both, before either is revoked
    for (const auto& [hr, cookie] : registered) {
      EXPECT_EQ(hr, S_OK) << "round " << round;
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
      }
    }
  }
}

TEST_F(LocalServers, AProgramThatNeverRegistersFailsTheActivationWhenTheTimeIsUp) {
  InstallServer("--idle");
  // Whole seconds: the activation's 30 s run out in 30 turns of the pump, however few turns
  // a loaded machine gives it (in steps of 5 ms they took 6,000, each a yield that a busy
  // core answers with a whole time slice of someone else's).
  ptxtest::ClockPump pump(clock(), std::chrono::seconds(1));
  ATL::CComPtr<IDispatch> object;
  EXPECT_EQ(Create(object), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(object, nullptr);
}

// A session moniker's bind waits for the program no longer than its options' deadline on
// the platform clock, not the activation's own 30 s.
TEST_F(LocalServers, ABindWaitsForTheProgramOnlyUntilItsOptionsDeadline) {
  InstallServer("--idle");
  WCHAR clsid[39];
  StringFromGUID2(CLSID_TestAdder, clsid, 39);
  const std::u16string name = std::u16string(u"Session:Console!new:") + clsid;
  auto bind = [&](DWORD deadline) {
    BIND_OPTS2 options{};
    options.cbStruct = sizeof options;
    options.dwClassContext = CLSCTX_LOCAL_SERVER;
    options.dwTickCountDeadline = deadline;
    ATL::CComPtr<IDispatch> object;
    const HRESULT hr = CoGetObject(name.c_str(), &options, IID_IDispatch, reinterpret_cast<void**>(&object));
    EXPECT_EQ(object, nullptr);
    return hr;
  };
  // Past already: no program is started for it.
  EXPECT_EQ(bind(GetTickCount() - 1), MK_E_EXCEEDEDDEADLINE);
  EXPECT_TRUE(Servers().empty());

  const ULONGLONG before = GetTickCount64();
  {
    ptxtest::ClockPump pump(clock(), std::chrono::seconds(1));
    EXPECT_EQ(bind(GetTickCount() + 5000), MK_E_EXCEEDEDDEADLINE);
  }
  EXPECT_GE(GetTickCount64() - before, 5000u);
}

// The bytes of a request for `clsid`'s class object as `riid` on its class channel.
std::vector<std::uint8_t> ClassRequest(REFCLSID clsid, REFIID riid) {
  std::vector<std::uint8_t> request{'P', 'X', 'C', 'O', 1, 0, 0, 0};
  for (const GUID* guid : {&clsid, &riid}) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(guid);  // little-endian, as on the wire
    request.insert(request.end(), bytes, bytes + sizeof(GUID));
  }
  return request;
}

// A client that leaves without taking the class object it was sent (it gave up waiting)
// holds nothing in the server: the program still ends once its last client has gone.
TEST_F(LocalServers, AClassObjectSentToAClientThatLeftDoesNotKeepTheProgram) {
  InstallServer("--quick");
  plat::SetClock(nullptr);
  ATL::CComPtr<IDispatch> object;
  ASSERT_EQ(Create(object), S_OK);
  const pid_t server = Call(object, kProcessId);
  {
    const auto channel = plat::LocalConnection::Connect(plat::com::ClassChannelName(CLSID_TestAdder),
                                                        plat::ChannelKind::kMessages, plat::DeadlineAfter(10000));
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->Send(ClassRequest(CLSID_TestAdder, IID_IClassFactory), plat::DeadlineAfter(10000)));
    std::vector<std::uint8_t> reply(4096);
    const auto got = channel->Receive(reply, plat::DeadlineAfter(10000));
    ASSERT_TRUE(got && *got > 12u);  // the reply holds a marshalled class object
  }  // gone without unmarshalling it
  object.Release();
  EXPECT_TRUE(Ends(server));
  plat::SetClock(&clock());
}

struct Permission {
  const char* name;
  Accounts accounts;
  bool refusesThisUser;
};

class AccessPermissions : public LocalServers, public ::testing::WithParamInterface<Permission> {};

TEST_P(AccessPermissions, DecideWhichPeersTheClassServes) {
  InstallServer("");  // its idle time outlasts the test: it still runs when looked at
  SetAccessPermission(AccessPermission(GetParam().accounts));
  plat::SetClock(nullptr);
  ATL::CComPtr<IDispatch> object;
  const HRESULT hr = Create(object);
  plat::SetClock(&clock());
  EXPECT_EQ(hr, GetParam().refusesThisUser ? E_ACCESSDENIED : S_OK);
  EXPECT_EQ(Servers().size(), 1u);  // the program runs: a refused peer is refused by its class channel
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessPermissions,
    ::testing::Values(Permission{"OnlyLocalSystem", {{5, {18}}}, ::getuid() != 0},
                      Permission{"Nobody", {}, true},
                      Permission{"AdministratorsAndSelf", {{5, {32, 544}}, {5, {10}}}, false},
                      Permission{"Everyone", {{1, {0}}}, false}),
    [](const ::testing::TestParamInfo<Permission>& info) { return info.param.name; });

enum class Shape { kWhole, kCut, kWithoutDacl };
constexpr BYTE kDeny = ACCESS_DENIED_ACE_TYPE;

struct PeerCase {
  const char* name;
  Accounts accounts;
  DWORD rights;
  Shape shape;
  uid_t peer;
  bool allowed;
};

class AccessPermissionRules : public ::testing::TestWithParam<PeerCase> {};

TEST_P(AccessPermissionRules, NameThePeersByTheirUser) {
  constexpr uid_t kServer = 1000;  // the server's own user
  const PeerCase& c = GetParam();
  std::vector<BYTE> descriptor = AccessPermission(c.accounts, c.rights);
  if (c.shape == Shape::kCut) descriptor.pop_back();
  if (c.shape == Shape::kWithoutDacl) descriptor[2] = 0;  // SE_DACL_PRESENT off
  const plat::PeerRule rule = plat::com::AccessPermissionRule(descriptor, kServer);
  EXPECT_EQ(rule(plat::PeerCredentials{1, c.peer, c.peer}), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessPermissionRules,
    ::testing::Values(PeerCase{"SystemIsRoot", {{5, {18}}}, 1, Shape::kWhole, 0, true},
                      PeerCase{"SystemIsNoOtherUser", {{5, {18}}}, 1, Shape::kWhole, 1000, false},
                      PeerCase{"AdministratorsAreRoot", {{5, {32, 544}}}, 1, Shape::kWhole, 0, true},
                      PeerCase{"SelfIsTheServersUser", {{5, {10}}}, 1, Shape::kWhole, 1000, true},
                      PeerCase{"SelfIsNotRoot", {{5, {10}}}, 1, Shape::kWhole, 0, false},
                      PeerCase{"InteractiveIsAnyUser", {{5, {4}}}, 1, Shape::kWhole, 4321, true},
                      PeerCase{"AuthenticatedUsersAreAnyUser", {{5, {11}}}, 1, Shape::kWhole, 4321, true},
                      PeerCase{"UsersGroupNamesNobodyHere", {{5, {32, 545}}}, 1, Shape::kWhole, 4321, false},
                      PeerCase{"RightsWithoutExecuteAllowNothing", {{1, {0}}}, 2, Shape::kWhole, 4321, false},
                      PeerCase{"NoDaclAllowsEveryone", {}, 1, Shape::kWithoutDacl, 4321, true},
                      PeerCase{"ACutDescriptorAllowsNobody", {{1, {0}}}, 1, Shape::kCut, 0, false},
                      PeerCase{"GenericExecuteIsExecute", {{1, {0}}}, GENERIC_EXECUTE, Shape::kWhole, 4321, true},
                      PeerCase{"GenericAllIsExecute", {{1, {0}}}, GENERIC_ALL, Shape::kWhole, 4321, true},
                      PeerCase{"DenyingSelfBeforeEveryone", {{5, {10}, kDeny}, {1, {0}}}, 1, Shape::kWhole, 1000, false},
                      PeerCase{"DenyingAnUnknownAccountDeniesUsers", {{5, {21, 7, 8, 9, 1001}, kDeny}, {1, {0}}}, 1,
                               Shape::kWhole, 4321, false},
                      PeerCase{"DenyingAnUnknownAccountLeavesRoot", {{5, {21, 7, 8, 9, 1001}, kDeny}, {1, {0}}}, 1,
                               Shape::kWhole, 0, true},
                      PeerCase{"AnObjectDenyEntryDeniesUsers", {{1, {0}, ACCESS_DENIED_OBJECT_ACE_TYPE}, {1, {0}}}, 1,
                               Shape::kWhole, 4321, false},
                      PeerCase{"ACallbackDenyEntryDeniesUsers", {{1, {0}, ACCESS_DENIED_CALLBACK_ACE_TYPE}, {1, {0}}},
                               1, Shape::kWhole, 4321, false}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

// One process at a time publishes a class: a later registration elsewhere fails while the
// first is published, and takes the channel over once the first is withdrawn or its
// process has ended (leaving its socket file behind).
TEST_F(LocalServers, AClassIsPublishedByOneProcessAtATime) {
  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  Registered registered(kPublishedClass, factory);
  ASSERT_EQ(registered.result(), S_OK);
  {
    ptxtest::ChildProcess other([&](const ptxtest::ChildProcess::Link& link) {
      registered.Revoke();  // the parent's registration, copied by the fork
      DWORD mine = 0;
      link.Tell(static_cast<DWORD>(
          CoRegisterClassObject(kPublishedClass, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &mine)));
      link.AwaitGo();
      link.Tell(static_cast<DWORD>(
          CoRegisterClassObject(kPublishedClass, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &mine)));
      link.Ready();
    });
    EXPECT_EQ(other.Next(), static_cast<DWORD>(CO_E_OBJISREG));
    ASSERT_EQ(CoSuspendClassObjects(), S_OK);  // withdrawn: the other process may take it
    other.Go();
    EXPECT_EQ(other.Next(), static_cast<DWORD>(S_OK));
    ASSERT_TRUE(other.WaitReady());
    EXPECT_EQ(CoResumeClassObjects(), CO_E_OBJISREG);
    other.End();  // killed: its socket file stays behind
  }
  EXPECT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_EQ(registered.Revoke(), S_OK);
}

TEST_F(LocalServers, AProcessOfAnotherUserIsRefusedByDefault) {
  if (const auto why = ptxtest::CannotActAs(65534)) GTEST_SKIP() << *why;
  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  Registered registered(kPublishedClass, factory);
  ASSERT_EQ(registered.result(), S_OK);
  ptxtest::RegisterOwnProgramAsServer(kPublishedClass);
  ptxtest::ChildProcess other([&](const ptxtest::ChildProcess::Link& link) {
    registered.Revoke();  // the parent's registration, copied by the fork
    if (!ptxtest::BecomeUser(65534, 65534)) link.Tell(0);
    IUnknown* object = nullptr;
    link.Tell(static_cast<DWORD>(CoGetClassObject(kPublishedClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                                  reinterpret_cast<void**>(&object))));
    link.Ready();
  });
  EXPECT_EQ(other.Next(), static_cast<DWORD>(E_ACCESSDENIED));
  other.End();
  EXPECT_EQ(registered.Revoke(), S_OK);
}

// A class object whose first QueryInterface (a class channel's answer marshalling it)
// waits until the test lets it go, then releases the server process's last reference, as
// an ATL server's last Unlock does.
class HeldClassObject : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (!held_.exchange(true)) {
      entered.set_value();
      go.get_future().wait_for(ptxtest::kPatience);
      CoReleaseServerProcess();
      return E_NOINTERFACE;
    }
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  std::promise<void> entered;
  std::promise<void> go;

 private:
  std::atomic<bool> held_{false};
};

bool Ready(std::future<HRESULT>& result) {
  return result.wait_for(ptxtest::kPatience) == std::future_status::ready;
}

// Withdrawing a class waits for the answers in progress; an answer that withdraws the same
// class meanwhile (the process's last reference went while it marshalled) must not wait
// for the first withdrawal in turn.
TEST_F(LocalServers, AnAnswerWithdrawingItsClassDuringAWithdrawalEnds) {
  plat::SetClock(nullptr);
  HeldClassObject object;
  Registered registered(kPublishedClass, &object);
  ASSERT_EQ(registered.result(), S_OK);
  ptxtest::RegisterOwnProgramAsServer(kPublishedClass);
  CoAddRefServerProcess();
  auto client = std::async(std::launch::async, [] {
    ComScope com;
    IUnknown* got = nullptr;
    const HRESULT hr = plat::com::RequestClassObject(kPublishedClass, IID_IUnknown, reinterpret_cast<void**>(&got));
    if (got != nullptr) got->Release();
    return hr;
  });
  ASSERT_EQ(object.entered.get_future().wait_for(ptxtest::kPatience), std::future_status::ready);
  auto suspending = std::async(std::launch::async, [] { return CoSuspendClassObjects(); });
  EXPECT_TRUE(ptxtest::Eventually([] {  // the channel is being stopped: its name has gone
    return !plat::LocalConnection::Connect(plat::com::ClassChannelName(kPublishedClass), plat::ChannelKind::kMessages,
                                           plat::DeadlineAfter(100));
  }));
  object.go.set_value();
  EXPECT_TRUE(Ready(suspending));
  EXPECT_TRUE(Ready(client));
  EXPECT_EQ(registered.Revoke(), S_OK);
  plat::SetClock(&clock());
}

}  // namespace
