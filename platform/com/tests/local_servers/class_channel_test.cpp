// Class channels against another process that misbehaves on them: clients that connect
// and say nothing hold none of the channel's servers, and clients that ask and never send
// their receipt hold no more than their process's share. A client of another process that
// asks is answered at once beside them; those the channel has no place for are told that
// it is busy, never left without an answer.
#include "local_servers/class_channel.h"
#include "test_interfaces.h"

#include "remoting/limits.h"

#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/own_server.h>
#include <ptxtest/patience.h>
#include <ptxtest/process_use.h>
#include <win32/kernel/waitable.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

const CLSID kChannelClass = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000C7");

// What one of the misbehaving clients got in the end (real-time waits: this runs in a
// child whose platform clock stands still).
enum Outcome : DWORD { kAnswered = 1, kBusy = 2, kClosedUnanswered = 3, kNothing = 4 };

Outcome OutcomeOf(const plat::LocalConnection& client) {
  pollfd watched{client.Descriptor(), POLLIN, 0};
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(ptxtest::kPatience).count();
  if (::poll(&watched, 1, static_cast<int>(patience)) != 1) return kNothing;
  std::vector<std::uint8_t> reply(64 * 1024);
  const ssize_t received = ::recv(client.Descriptor(), reply.data(), reply.size(), MSG_DONTWAIT);
  if (received <= 0) return kClosedUnanswered;
  std::span<const std::uint8_t> reference;
  const auto result = plat::com::ReadClassReply(std::span(reply).first(static_cast<std::size_t>(received)), reference);
  if (!result) return kNothing;
  if (*result == HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY)) return kBusy;
  return SUCCEEDED(*result) ? kAnswered : kNothing;
}

class ClassChannels : public ptxtest::MachineTest {
 protected:
  ComScope com_;
};

TEST_F(ClassChannels, AClientOfAnotherProcessIsAnsweredAtOnceWhileAProcessMisbehaves) {
  struct Case {
    const char* what;
    int clients;
    bool ask;           // else they connect and say nothing
    DWORD advance;      // platform milliseconds the test lets pass afterwards
    long threads;       // over those of the channel before
    Outcome expected;   // of the clients left waiting when that time has passed
  };
  const plat::com::remoting::Limits limits;
  const Case cases[] = {
      {"clients that connect and say nothing", 100, false, 2000, 4, kClosedUnanswered},
      // Its share is answered and waits for receipts, then the watch does; the rest wait
      // for the share and are told that the channel is busy when their time to ask is up.
      {"clients that ask and never send the receipt", 8, true, 2000,
       static_cast<long>(limits.classAnswersPerPeer) + 4, kBusy},
  };
  ptxtest::RegisterOwnProgramAsServer(kChannelClass);
  const auto ask = [] {
    IClassFactory* asked = nullptr;
    const HRESULT hr = plat::com::RequestClassObject(kChannelClass, IID_IClassFactory, reinterpret_cast<void**>(&asked));
    if (asked != nullptr) asked->Release();
    return hr;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Forked before the channel has threads.
    ptxtest::ChildProcess misbehaving([&c](const ptxtest::ChildProcess::Link& link) {
      link.AwaitGo();
      std::vector<plat::LocalConnection> clients;
      for (int i = 0; i < c.clients; ++i) {
        auto client = plat::LocalConnection::Connect(plat::com::ClassChannelName(kChannelClass),
                                                     plat::ChannelKind::kMessages, std::nullopt);
        if (!client) return;
        const auto request = plat::com::WriteClassRequest(kChannelClass, IID_IClassFactory);
        if (c.ask && ::send(client->Descriptor(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
        clients.push_back(std::move(*client));
      }
      link.Tell(1);
      link.AwaitGo();
      // Those answered at once, then each of the rest as it ends.
      DWORD answered = 0;
      std::optional<Outcome> rest;
      for (const auto& client : clients) {
        const Outcome outcome = OutcomeOf(client);
        if (outcome == kAnswered) {
          ++answered;
        } else if (rest.value_or(outcome) != outcome) {
          rest = kNothing;
        } else {
          rest = outcome;
        }
      }
      link.Tell(answered);
      link.Tell(rest.value_or(kNothing));
    });
    const LONG locks = _AtlModule.GetLockCount();
    ATL::CComPtr<IClassFactory> factory;
    ASSERT_EQ(TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kChannelClass, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    ASSERT_EQ(ask(), S_OK);  // the channel and this process's exporter run from now on
    const ptxtest::ProcessUse before = ptxtest::UseOf(::getpid());

    misbehaving.Go();
    ASSERT_EQ(misbehaving.Next(), DWORD{1});
    // The best of a few tries: one may meet a busy moment of a loaded machine, while a
    // channel held up by the other process would keep every one waiting for seconds.
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(ask(), S_OK);
      fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(fastest, std::chrono::milliseconds(100));
    const ptxtest::ProcessUse during = ptxtest::UseOf(::getpid());
    EXPECT_LE(during.threads, before.threads + c.threads);
    EXPECT_LE(during.descriptors, before.descriptors + 2 * c.clients + 8) << "a descriptor for each end of each";

    // Their time to ask (platform time) runs out; the receipts' too.
    clock().Advance(std::chrono::milliseconds(c.advance));
    misbehaving.Go();
    const auto answered = misbehaving.Next();
    ASSERT_TRUE(answered);
    EXPECT_LE(*answered, c.ask ? DWORD{2} * limits.classAnswersPerPeer : 0) << "no more than its share at a time";
    EXPECT_EQ(misbehaving.Next(), DWORD{c.expected});
    clock().Advance(std::chrono::milliseconds(limits.receiptPatience));
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    factory.Release();
    EXPECT_TRUE(ptxtest::Eventually([&] { return _AtlModule.GetLockCount() == locks; }))
        << "every reference the channel handed out, receipted or not, is given back";
  }
}

}  // namespace
