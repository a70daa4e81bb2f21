// The deliverable PtxModule as the module host meets it: its exports, one module driven by
// the host's library in the test's process, and the host's program on an installed
// machine root with the bus's broker, ended by SIGTERM.
#include "messagebus/client/message_bus_client.h"
#include "module/tests/module_fixture.h"
#include "shared/base/init_com.h"
#include "shared/registry/obfuscated_reg_key.h"

#include <gtest/gtest.h>
#include <modulehost/module_host.h>
#include <ptxtest/build_file.h>
#include <ptxtest/hostile_json.h>
#include <ptxtest/installed_product.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/subreaper.h>

#include <win32/files/path.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace module_test {
namespace {

constexpr char16_t kProductModule[] = u"C:\\Program Files\\Halvex\\PTX\\PtxModule.dll";

DWORD IgnoreReply(void*, ULONGLONG, const void*, LPCWSTR, LPCWSTR, LPCWSTR, DWORD) { return 0; }

// A handle of the test's own on the bus: a request to a name that nobody subscribed is
// refused at once, so requests show which names are subscribed.
class SubscriptionProbe {
 public:
  explicit SubscriptionProbe(const std::u16string& busLibrary) : bus_(busLibrary) {}
  bool Ready() const { return bus_.Ready(); }
  // The names of the module that have a subscriber.
  std::size_t Subscribed() {
    std::array<std::uint8_t, msgbus::kHeaderSize> header{};
    header[0] = 1;
    header[msgbus::kVersionOffset] = 2;
    std::size_t count = 0;
    for (const std::u16string& name : ModuleMessageNames())
      if (bus_.table().request(bus_.handle(), ++index_, nullptr, &IgnoreReply, header.data(), name.c_str(), u"Probe",
                               u"{}", 60000) == msgbus::kSuccess)
        ++count;
    return count;
  }

 private:
  OpenedBus bus_;
  ULONGLONG index_ = 0;
};

class HostLog {
 public:
  modulehost::ModuleHost::Log Writer() {
    return [this](const std::string& line) {
      std::lock_guard guard(lock_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

class PtxModuleLibrary : public ptxtest::MachineTest {
 protected:
  ptxtest::InProcessBus inProcess_;
  std::u16string busPath_ = ptxtest::InstallBuiltMessageBus();
  std::u16string modulePath_ =
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PTXMODULE_LIBRARY), u"C:\\Program Files\\Halvex\\PTX",
                              u"PtxModule.dll");
};

TEST_F(PtxModuleLibrary, TheExportsHandOutOneTableAndTheVersion) {
  ptxtest::UniqueLibrary library(LoadLibraryW(modulePath_.c_str()));
  ASSERT_TRUE(library);
  const auto create = reinterpret_cast<modulehost::CreateObjectFn>(GetProcAddress(library.get(), "CreateObject"));
  const auto release = reinterpret_cast<void (*)()>(GetProcAddress(library.get(), "ReleaseObject"));
  const auto number = reinterpret_cast<modulehost::GetVersionNumFn>(GetProcAddress(library.get(), "GetVersionNum"));
  const auto text = reinterpret_cast<modulehost::GetVersionStrFn>(GetProcAddress(library.get(), "GetVersionStr"));
  ASSERT_TRUE(create != nullptr && release != nullptr && number != nullptr && text != nullptr);
  const modulehost::ModuleTable* table = create();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(create(), table);
  release();
  release();
  EXPECT_EQ(create(), table);
  EXPECT_EQ(number(), 2001000u);
  EXPECT_STREQ(text(), "2.1.0");
}

// The library's entry point gives its log its name as the library loads: with the file
// logger, a line logged before any module was made lands in the group "PtxModule".
TEST_F(PtxModuleLibrary, ItsLogIsNamedAfterTheModuleFromTheLoadOn) {
  {
    Fennrock::CObfuscatedRegKey logging;
    ASSERT_EQ(logging.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Logging"), ERROR_SUCCESS);
    ASSERT_EQ(logging.SetDWORDValue(u"Logging Mechanism", 1), ERROR_SUCCESS);
  }
  ptxtest::UniqueLibrary library(LoadLibraryW(modulePath_.c_str()));
  ASSERT_TRUE(library);
  const auto create = reinterpret_cast<modulehost::CreateObjectFn>(GetProcAddress(library.get(), "CreateObject"));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create()->newModule(nullptr, nullptr), Tavin::MODULE_STATUS_INVALID_PARAMETER);  // logged at level 4
  const auto folder = plat::HostPathOf(u"C:\\ProgramData\\Halvex\\HVLOGS\\PtxModule\\PtxModule").value();
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
}

// The first initialisation: the module opens its own bus and subscribes its names; the
// host's direct message lands in its queue; uninitialised, nothing is subscribed.
TEST_F(PtxModuleLibrary, TheHostDrivesOneModuleThroughTheTable) {
  HostLog log;
  SubscriptionProbe probe(busPath_);
  ASSERT_TRUE(probe.Ready());
  {
    modulehost::ModuleHost host(log.Writer());
    ASSERT_TRUE(host.Load(modulePath_));
    modulehost::HostOptions options;
    options.version2 = false;
    ASSERT_TRUE(host.Start(options));
    EXPECT_EQ(probe.Subscribed(), 35u);
    EXPECT_EQ(host.Direct(u"Core.Firewall.UIOpened", u"Host", u"{}"), 0u);
    host.Shutdown();
    EXPECT_EQ(probe.Subscribed(), 0u);
  }
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"module interface 2.1.0", "NewModule: 0x00000000",
                                                   // no settings facade registered in this process
                                                   "InitializeModule: 0x80000002", "StartModule: 0x00000000",
                                                   "DirectMessage: 0x00000000", "StopModule: 0x00000000",
                                                   "UninitializeModule: 0x00000000", "DestroyModule: 0x00000000"}));
}

// The module host's program running the product's module on an installed machine root of
// its own; the program and the bus's broker are reaped however the test ends.
class ModuleHostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root_.path()));
    host_.emplace(ptxtest::BuildFile(PTX_MODULE_HOST_PROGRAM),
                  std::vector<std::string>{plat::Utf16ToUtf8(kProductModule), "--name", "PtxModule"}, root_.path());
  }

  const ptxtest::ScopedMachineRoot root_;
  const ptxtest::Subreaper reaper_;  // adopts the bus's broker
  std::optional<ptxtest::Program> host_;
};

// The module host's program on an installed machine root: the second initialisation with
// the host's bus, the 35 subscriptions seen through the broker, and SIGTERM ends it
// cleanly.
TEST_F(ModuleHostProgram, RunsTheInstalledModuleUntilSigterm) {
  ptxtest::Program& host = *host_;
  ASSERT_TRUE(host.Says("ModuleHost: running")) << host.Output();
  EXPECT_TRUE(host.Says("ModuleHost: NewModule: 0x00000000"));
  EXPECT_TRUE(host.Says("ModuleHost: StartModule: 0x00000000")) << host.Output();
  {
    SubscriptionProbe probe(std::u16string(ptxtest::kMessageBusFolder) + u"\\MessageBus.dll");
    ASSERT_TRUE(probe.Ready());
    EXPECT_EQ(probe.Subscribed(), 35u);

    host.Signal(SIGTERM);
    ASSERT_TRUE(host.Says("ModuleHost: ended")) << host.Output();
    EXPECT_EQ(host.ExitCode(), 0) << host.Output();
    for (const char* line : {"ModuleHost: stopping on SIGTERM", "ModuleHost: StopModule: 0x00000000",
                             "ModuleHost: UninitializeModule: 0x00000000", "ModuleHost: DestroyModule: 0x00000000"})
      EXPECT_TRUE(host.SaysLine(line)) << line << "\n" << host.Output();
    EXPECT_TRUE(ptxtest::Eventually([&] { return probe.Subscribed() == 0; })) << "the module's names are gone";
  }
}

// Any bus client may send the module a request: one whose payload it cannot read is
// refused, and the module host goes on serving every name until SIGTERM.
TEST_F(ModuleHostProgram, HostileRequestsLeaveItServing) {
  ptxtest::Program& host = *host_;
  ASSERT_TRUE(host.Says("ModuleHost: StartModule: 0x00000000")) << host.Output();
  {
    const CInitCom com;
    const auto peer = Tavin::MessageBusClient::getInstance();
    ASSERT_TRUE(peer);
    for (const auto& hostile : ptxtest::HostileJsonTexts())
      for (const char16_t* name : {u"Core.Firewall.ChangeState", u"Core.Firewall.AddNetworkConnection"})
        EXPECT_EQ(peer->publish(Tavin::createMessage(name, u"Peer", hostile.text)), 0u) << hostile.name;
    SubscriptionProbe probe(std::u16string(ptxtest::kMessageBusFolder) + u"\\MessageBus.dll");
    ASSERT_TRUE(probe.Ready());
    EXPECT_EQ(probe.Subscribed(), 35u) << host.Output();
  }
  host.Signal(SIGTERM);
  ASSERT_TRUE(host.Says("ModuleHost: ended")) << host.Output();
  EXPECT_EQ(host.ExitCode(), 0) << host.Output();
}

}  // namespace
}  // namespace module_test
