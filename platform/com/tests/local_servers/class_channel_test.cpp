// Class channels against clients that connect and say nothing: they hold none of the
// channel's servers, so a client that asks is answered at once, and each silent one is
// dropped when its time to ask is up.
#include "local_servers/class_channel.h"
#include "test_interfaces.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/own_server.h>
#include <ptxtest/patience.h>
#include <win32/kernel/waitable.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

namespace {

const CLSID kChannelClass = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000C7");

long Entries(const char* folder) {
  long count = 0;
  if (DIR* opened = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(opened))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(opened);
  }
  return count;
}

// Whether the other end closed `connection` (within ptxtest::kPatience) without a word.
bool ClosedUnheard(const plat::LocalConnection& connection) {
  pollfd watched{connection.Descriptor(), POLLIN, 0};
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(ptxtest::kPatience).count();
  if (::poll(&watched, 1, static_cast<int>(patience)) != 1) return false;
  char byte;
  const ssize_t received = ::recv(connection.Descriptor(), &byte, 1, MSG_DONTWAIT);
  return received == 0 || (received < 0 && errno == ECONNRESET);
}

class ClassChannels : public ptxtest::MachineTest {
 protected:
  ComScope com_;
};

TEST_F(ClassChannels, AClientThatAsksIsAnsweredAtOnceBesideAHundredSilentOnes) {
  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kChannelClass, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  ptxtest::RegisterOwnProgramAsServer(kChannelClass);
  const auto ask = [] {
    IClassFactory* asked = nullptr;
    const HRESULT hr =
        plat::com::RequestClassObject(kChannelClass, IID_IClassFactory, reinterpret_cast<void**>(&asked));
    if (asked != nullptr) asked->Release();
    return hr;
  };
  ASSERT_EQ(ask(), S_OK);  // the channel and this process's exporter run from now on
  const long threads = Entries("/proc/self/task");
  const long descriptors = Entries("/proc/self/fd");

  std::vector<plat::LocalConnection> silent;
  for (int i = 0; i < 100; ++i) {
    auto client = plat::LocalConnection::Connect(plat::com::ClassChannelName(kChannelClass),
                                                 plat::ChannelKind::kMessages, plat::DeadlineAfter(1000));
    ASSERT_TRUE(client);
    silent.push_back(std::move(*client));
  }
  // The best of a few tries: one may meet a busy moment of a loaded machine, while a
  // channel held up by its silent clients would keep every one waiting for seconds.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ask(), S_OK);
    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
  }
  EXPECT_LT(fastest, std::chrono::milliseconds(100));
  EXPECT_LE(Entries("/proc/self/task"), threads + 4) << "a silent client holds no thread";
  EXPECT_LE(Entries("/proc/self/fd"), descriptors + 2 * 100 + 8) << "a descriptor for each end of each";

  // Their time to ask (platform time) runs out.
  clock().Advance(std::chrono::seconds(2));
  for (const auto& client : silent) EXPECT_TRUE(ClosedUnheard(client));
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

}  // namespace
