// The alert program as built, on a machine root the stand-in installer set up (which
// registered it by running it with "-RegServer"): its modes chosen by the whole command
// line, its registration and unregistration, and its end once nobody uses it.
#include "idl/ptx_alert.h"
#include "shared/registry/obfuscated_reg_key.h"

#include <ptxtest/build_file.h>
#include <ptxtest/installed_product.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/registry_dump.h>
#include <ptxtest/subreaper.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <atlbase.h>
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr char16_t kAlertProgram[] = u"C:\\Program Files\\Halvex\\PTX\\PtxAlert.exe";
constexpr char16_t kAppIdKey[] = u"AppID\\{EBB89BE8-5749-41A9-9075-2882789A91A4}";
constexpr char16_t kProgramAppIdKey[] = u"AppID\\PtxAlert.EXE";
constexpr char16_t kServerClassKey[] = u"CLSID\\{C13F71BC-CC67-40A4-BEF2-1CBF44BD2A6D}";
constexpr char16_t kHelperClassKey[] = u"CLSID\\{7585011C-0545-4F40-86B2-07639245F8ED}";
constexpr char16_t kTypeLibraryKey[] = u"TypeLib\\{ABDB0843-9FE6-4444-AF22-9BEAC2453CA1}";

class PtxAlertProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root_.path())); }

  // The installed program run on the root with `args`, its clock `timeScale` times as fast.
  ptxtest::Program Run(std::vector<std::string> args, const std::string& timeScale = "10") {
    return ptxtest::Program(plat::HostPathOf(kAlertProgram).value(), std::move(args), root_.path(), timeScale);
  }

  // Every key the program's registration writes, as a dump.
  static std::string Registration() {
    std::string dump;
    for (const char16_t* key : {kAppIdKey, kProgramAppIdKey, kServerClassKey, kHelperClassKey, kTypeLibraryKey})
      dump += ptxtest::RegistryDump(HKEY_CLASSES_ROOT, key);
    return dump;
  }

  static std::filesystem::path PostScanFile() {
    return plat::HostPathOf(u"C:\\ProgramData\\Halvex\\PTX\\postscan.dat").value();
  }

  ptxtest::ScopedMachineRoot root_;
  ptxtest::Subreaper reaper_;
};

TEST_F(PtxAlertProgram, TheInstallersRegistrationWritesTheClassesTheAppIdAndTheTypeLibrary) {
  const std::string golden = R"(AppID\{EBB89BE8-5749-41A9-9075-2882789A91A4}
  (default): SZ Halvex Firewall Alerts
  AccessPermission: HEX(3) 010004805800000068000000000000001400000002004400030000000000140003000000010100000000000513000000000014000700000001010000000000050A00000000001400030000000101000000000005120000000102000000000005200000002002000001020000000000052000000020020000
  LaunchPermission: HEX(3) 010004807000000080000000000000001400000002005C0004000000000014001F000000010100000000000512000000000014000B000000010100000000000513000000000018001F00000001020000000000052000000020020000000014001F0000000101000000000005040000000102000000000005200000002002000001020000000000052000000020020000
  RunAs: SZ Interactive User
AppID\PtxAlert.EXE
  AppID: SZ {EBB89BE8-5749-41A9-9075-2882789A91A4}
CLSID\{C13F71BC-CC67-40A4-BEF2-1CBF44BD2A6D}
  (default): SZ Halvex Firewall Alert Server
  AppID: SZ {EBB89BE8-5749-41A9-9075-2882789A91A4}
CLSID\{C13F71BC-CC67-40A4-BEF2-1CBF44BD2A6D}\LocalServer32
  (default): SZ "C:\Program Files\Halvex\PTX\PtxAlert.exe"
CLSID\{C13F71BC-CC67-40A4-BEF2-1CBF44BD2A6D}\Programmable
CLSID\{7585011C-0545-4F40-86B2-07639245F8ED}
  (default): SZ Halvex Firewall Network Diagnostics Helper
  AppID: SZ {EBB89BE8-5749-41A9-9075-2882789A91A4}
CLSID\{7585011C-0545-4F40-86B2-07639245F8ED}\LocalServer32
  (default): SZ "C:\Program Files\Halvex\PTX\PtxAlert.exe"
  ThreadingModel: SZ Free
TypeLib\{ABDB0843-9FE6-4444-AF22-9BEAC2453CA1}
TypeLib\{ABDB0843-9FE6-4444-AF22-9BEAC2453CA1}\1.0
  (default): SZ PtxAlertLib
TypeLib\{ABDB0843-9FE6-4444-AF22-9BEAC2453CA1}\1.0\0
TypeLib\{ABDB0843-9FE6-4444-AF22-9BEAC2453CA1}\1.0\0\win64
  (default): SZ C:\Program Files\Halvex\PTX\PtxAlert.exe
TypeLib\{ABDB0843-9FE6-4444-AF22-9BEAC2453CA1}\1.0\FLAGS
  (default): SZ 0
TypeLib\{ABDB0843-9FE6-4444-AF22-9BEAC2453CA1}\1.0\HELPDIR
  (default): SZ C:\Program Files\Halvex\PTX\
)";
  EXPECT_EQ(Registration(), golden);
}

// The AppID's two descriptors, read back through the platform's security code: owner and
// group BUILTIN\Administrators, no SACL, and the access-allowed entries in order.
TEST_F(PtxAlertProgram, TheAppIdsPermissionsAreSelfRelativeDescriptorsWithTheirEntries) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  const auto sid = [&](std::vector<DWORD> subs) {
    PSID made = nullptr;
    subs.resize(8, 0);
    const BYTE count = static_cast<BYTE>(std::count_if(subs.begin(), subs.end(), [](DWORD s) { return s != 0; }));
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, count, subs[0], subs[1], subs[2], subs[3], subs[4], subs[5], subs[6],
                                         subs[7], &made));
    return std::shared_ptr<void>(made, [](PSID s) { FreeSid(s); });
  };
  const auto system = sid({18}), localService = sid({19}), administrators = sid({32, 544}), interactive = sid({4}),
             self = sid({10});
  struct Entry {
    std::shared_ptr<void> sid;
    DWORD mask;
  };
  const struct {
    const char16_t* value;
    std::vector<Entry> entries;
  } cases[] = {
      {u"LaunchPermission", {{system, 0x1F}, {localService, 0x0B}, {administrators, 0x1F}, {interactive, 0x1F}}},
      {u"AccessPermission", {{localService, 0x03}, {self, 0x07}, {system, 0x03}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.value));
    std::vector<BYTE> bytes(1024);
    DWORD size = static_cast<DWORD>(bytes.size());
    DWORD type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, kAppIdKey, c.value, RRF_RT_ANY, &type, bytes.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    bytes.resize(size);
    PSECURITY_DESCRIPTOR descriptor = bytes.data();
    ASSERT_TRUE(IsValidSecurityDescriptor(descriptor));
    EXPECT_EQ(GetSecurityDescriptorLength(descriptor), size);
    SECURITY_DESCRIPTOR_RELATIVE header;
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_NE(header.Control & SE_SELF_RELATIVE, 0);
    EXPECT_EQ(header.Sacl, 0u) << "no SACL";
    ASSERT_NE(header.Owner, 0u);
    ASSERT_NE(header.Group, 0u);
    EXPECT_TRUE(EqualSid(bytes.data() + header.Owner, administrators.get()));
    EXPECT_TRUE(EqualSid(bytes.data() + header.Group, administrators.get()));
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_EQ(dacl->AceCount, c.entries.size());
    for (DWORD i = 0; i < c.entries.size(); ++i) {
      void* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, &ace));
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
      EXPECT_EQ(allowed->Mask, c.entries[i].mask) << i;
      EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), c.entries[i].sid.get())) << i;
    }
  }
}

TEST_F(PtxAlertProgram, UnregServerAfterASlashRemovesEverythingAndRegServerWritesItAgain) {
  const std::string registered = Registration();
  ASSERT_FALSE(registered.empty());
  {
    ptxtest::Program unregister = Run({"/UnregServer"});
    EXPECT_EQ(unregister.ExitCode(), 0) << unregister.Output();
  }
  for (const char16_t* key : {kAppIdKey, kProgramAppIdKey, kServerClassKey, kHelperClassKey, kTypeLibraryKey}) {
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND)
        << plat::Utf16ToUtf8(key);
    if (opened != nullptr) RegCloseKey(opened);
  }
  ptxtest::Program reregister = Run({"-REGSERVER"});
  EXPECT_EQ(reregister.ExitCode(), 0) << reregister.Output();
  EXPECT_EQ(Registration(), registered);
}

// Without a client the server run ends by itself: the shutdown monitor's 5 s and the
// pause of 1 s of the program's clock (here ten times as fast), exit code 0. A command
// line that is more than "-prescan" is a server run too.
TEST_F(PtxAlertProgram, AServerRunWithoutAClientEndsWithZeroAboutFiveSecondsAfterItsStart) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-Embedding"}, std::vector<std::string>{"-prescan", "x"}}) {
    SCOPED_TRACE(args.front());
    const auto start = std::chrono::steady_clock::now();
    ptxtest::Program server = Run(args);
    const auto exitCode = server.ExitCode();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(exitCode, 0) << server.Output();
    EXPECT_GE(took, 550ms) << "6 s of the program's time at ten times the speed";
    EXPECT_FALSE(std::filesystem::exists(PostScanFile())) << "no pre-scan ran";
  }
}

// The pre-scan is chosen whatever the case of its word: it writes the post-scan file
// and ends with 0 (no service to merge it here).
TEST_F(PtxAlertProgram, UpperCasePrescanRunsThePreScan) {
  ptxtest::Program scan = Run({"-PRESCAN"});
  EXPECT_EQ(scan.ExitCode(), 0) << scan.Output();
  EXPECT_TRUE(std::filesystem::exists(PostScanFile()));
}

// The stop event, set before the run, ends the pre-scan at the first program it looks
// at: exit code 0xFFFFFFFF (its low byte here), nothing written.
TEST_F(PtxAlertProgram, ASignalledStopEventEndsThePreScanWithoutWritingAnything) {
  const HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, u"Global\\ptxalert_stop_prescan");
  ASSERT_NE(stop, nullptr);
  ptxtest::Program scan = Run({"-prescan"});
  EXPECT_EQ(scan.ExitCode(), 0xFF) << scan.Output();
  EXPECT_FALSE(std::filesystem::exists(PostScanFile()));
  CloseHandle(stop);
}

// "-UpdateHipsContent" without a running service: CO_E_SERVER_EXEC_FAILURE, logged at
// level 3 (into the product's log files: the machine logs to files), exit code 0.
TEST_F(PtxAlertProgram, UpdateHipsContentWithoutTheServiceLogsTheFailure) {
  {
    Fennrock::CObfuscatedRegKey logging;
    ASSERT_EQ(logging.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Logging"), ERROR_SUCCESS);
    ASSERT_EQ(logging.SetDWORDValue(u"Logging Mechanism", 1), ERROR_SUCCESS);
  }
  ptxtest::Program update = Run({"-updatehipscontent"});
  EXPECT_EQ(update.ExitCode(), 0) << update.Output();
  std::string wanted;
  for (const char16_t c : std::u16string(u"Notify server to UpdateHipsContent, hr=0x80080005")) {
    wanted.push_back(static_cast<char>(c & 0xFF));
    wanted.push_back(static_cast<char>(c >> 8));
  }
  bool found = false;
  const auto logs = plat::HostPathOf(u"C:\\ProgramData\\Halvex\\HVLOGS").value();
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    found = found || bytes.find(wanted) != std::string::npos;
  }
  EXPECT_TRUE(found) << "in the log files under " << logs;
}

// A bind whose program starts but never serves the class gives up at the bind's
// deadline; the program ends by itself once idle.
TEST_F(PtxAlertProgram, ABindWhoseProgramNeverRegistersTheClassFailsAtItsDeadline) {
  constexpr char16_t kOrphanClass[] = u"{50585450-0060-0000-0000-000000000060}";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::u16string(u"CLSID\\") + kOrphanClass + u"\\LocalServer32").c_str(),
                            0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string program = u"\"" + std::u16string(kAlertProgram) + u"\"";
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                           static_cast<DWORD>((program.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  {
    ATL::CComPtr<IBindCtx> context;
    ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
    ATL::CComPtr<IMoniker> moniker;
    ULONG eaten = 0;
    const std::u16string name = std::u16string(u"Session:Console!clsid:") + std::u16string(kOrphanClass).substr(1, 36);
    ASSERT_EQ(MkParseDisplayNameEx(context, name.c_str(), &eaten, &moniker), S_OK);
    BIND_OPTS2 options{};
    options.cbStruct = sizeof options;
    ASSERT_EQ(context->GetBindOptions(&options), S_OK);
    options.dwTickCountDeadline = GetTickCount() + 2000;
    ASSERT_EQ(context->SetBindOptions(&options), S_OK);
    const auto start = std::chrono::steady_clock::now();
    ATL::CComPtr<IClassFactory> factory;
    EXPECT_EQ(moniker->BindToObject(context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              MK_E_EXCEEDEDDEADLINE);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  }
  CoUninitialize();
  std::vector<pid_t> started;
  for (const pid_t process : ptxtest::Subreaper::Adopted()) {
    std::ifstream comm("/proc/" + std::to_string(process) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "PtxAlert.exe") started.push_back(process);
  }
  ASSERT_EQ(started.size(), 1u) << "the program the bind started";
  EXPECT_TRUE(ptxtest::Subreaper::Ends(started.front())) << "idle, it ends by itself";
}

}  // namespace
