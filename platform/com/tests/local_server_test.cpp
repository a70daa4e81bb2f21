// Local servers across processes: a class object registered for local-server use is
// published on its class channel, activation reaches it from another process or starts
// the class's LocalServer32 program, and the class's AppID decides who is served.
#include "programs/com_server.h"
#include "test_interfaces.h"

#include <com/remoting/marshal.h>
#include <ptxtest/build_file.h>
#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::u16string kAppId = u"{50585450-0007-0000-0000-0000000000A5}";
const std::u16string kClassKey = u"CLSID\\{50585450-0007-0000-0000-0000000000C5}";
const CLSID kPublishedClass = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000C6");

// Whether interface pointers cross processes in this build (the object exporter is
// there): the tests that call a server's objects need it.
bool MarshallingCrosses() {
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return false;
  ATL::CComPtr<IClassFactory> factory;
  HRESULT hr = TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr)) hr = CoMarshalInterface(stream, IID_IClassFactory, factory, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
  if (SUCCEEDED(hr)) {
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    CoReleaseMarshalData(stream);
  }
  stream->Release();
  return hr != E_NOTIMPL;
}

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

// A self-relative security descriptor whose DACL allows COM_RIGHTS_EXECUTE to the
// accounts given (S-1-<authority>-<sub-authority>).
std::vector<BYTE> AccessPermission(const std::vector<std::pair<BYTE, std::vector<DWORD>>>& accounts) {
  std::vector<BYTE> acl(512);
  EXPECT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION));
  for (const auto& [authority, subAuthorities] : accounts) {
    SID_IDENTIFIER_AUTHORITY id{{0, 0, 0, 0, 0, authority}};
    std::vector<DWORD> sub = subAuthorities;
    sub.resize(8);
    PSID sid = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&id, static_cast<BYTE>(subAuthorities.size()), sub[0], sub[1], sub[2],
                                         sub[3], sub[4], sub[5], sub[6], sub[7], &sid));
    EXPECT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, 1, sid));
    FreeSid(sid);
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

class LocalServers : public ptxtest::MachineTest {
 protected:
  LocalServers() {
    // Servers that COM starts are nobody's children; this process adopts them, so that
    // it can end them and see them end.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~LocalServers() override {
    for (const pid_t server : Servers()) {
      int status = 0;
      if (::waitpid(server, &status, WNOHANG) != 0) continue;  // ended, or not this test's
      ::kill(server, SIGKILL);
      ::waitpid(server, &status, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // Installs the server program as the class's LocalServer32, with `switches`.
  void InstallServer(const std::string& switches) {
    const auto folder = HostPath("C/Program Files/Test Servers");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ptxtest::BuildFile(PTX_COM_SERVER), folder / "ComServer.exe");
    const std::string line = "\"C:\\Program Files\\Test Servers\\ComServer.exe\" " + switches + " --watch " +
                             std::to_string(::getpid());
    SetClassesText(kClassKey + u"\\LocalServer32", nullptr, std::u16string(line.begin(), line.end()));
    SetClassesText(kClassKey, u"AppID", kAppId);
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
  static bool Ends(pid_t server) {
    return ptxtest::Eventually([server] {
      int status = 0;
      return ::waitpid(server, &status, WNOHANG) == server;
    });
  }

  HRESULT Create(ATL::CComPtr<IDispatch>& object, DWORD context = CLSCTX_LOCAL_SERVER) {
    return CoCreateInstance(CLSID_TestAdder, nullptr, context, IID_IDispatch, reinterpret_cast<void**>(&object));
  }

  ComScope com_;
};

TEST_F(LocalServers, ActivationStartsTheProgramWhichEndsWhenItsLastClientHasGone) {
  if (!MarshallingCrosses()) GTEST_SKIP() << "interface pointers do not cross processes in this build";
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

TEST_F(LocalServers, AProgramThatNeverRegistersFailsTheActivationWhenTheTimeIsUp) {
  InstallServer("--idle");
  ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(5));
  ATL::CComPtr<IDispatch> object;
  EXPECT_EQ(Create(object), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(object, nullptr);
}

struct Permission {
  const char* name;
  std::vector<std::pair<BYTE, std::vector<DWORD>>> accounts;
  bool refusesThisUser;
};

class AccessPermissions : public LocalServers, public ::testing::WithParamInterface<Permission> {};

TEST_P(AccessPermissions, DecideWhichPeersTheClassServes) {
  InstallServer("--quick");
  SetAccessPermission(AccessPermission(GetParam().accounts));
  plat::SetClock(nullptr);
  ATL::CComPtr<IDispatch> object;
  const HRESULT hr = Create(object);
  plat::SetClock(&clock());
  if (GetParam().refusesThisUser) {
    EXPECT_EQ(hr, E_ACCESSDENIED);
  } else {
    EXPECT_NE(hr, E_ACCESSDENIED);
    EXPECT_NE(hr, CO_E_SERVER_EXEC_FAILURE);
  }
  EXPECT_EQ(Servers().size(), 1u);  // the program runs: only its class channel refused
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessPermissions,
    ::testing::Values(Permission{"OnlyLocalSystem", {{5, {18}}}, ::getuid() != 0},
                      Permission{"Nobody", {}, true},
                      Permission{"AdministratorsAndSelf", {{5, {32, 544}}, {5, {10}}}, false},
                      Permission{"Everyone", {{1, {0}}}, false}),
    [](const ::testing::TestParamInfo<Permission>& info) { return info.param.name; });

// One process at a time publishes a class: a later registration elsewhere fails while the
// first is published, and takes the channel over once the first is withdrawn or its
// process has ended (leaving its socket file behind).
TEST_F(LocalServers, AClassIsPublishedByOneProcessAtATime) {
  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kPublishedClass, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  {
    ptxtest::ChildProcess other([&](const ptxtest::ChildProcess::Link& link) {
      CoRevokeClassObject(cookie);  // the parent's registration, copied by the fork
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
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

}  // namespace
