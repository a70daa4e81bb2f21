// Class channels against another process that misbehaves on them: clients that connect
// and say nothing hold none of the channel's servers, and clients that ask and never send
// their receipt hold no more than their process's share. A client of another process that
// asks is answered at once beside them; those the channel has no place for are told that
// it is busy, never left without an answer.
#include "local_servers/class_channel.h"
#include "test_interfaces.h"

#include "remoting/limits.h"
#include "runtime/com_object.h"

#include <com/remoting/marshal.h>
#include <com/stream.h>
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

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

namespace {

const CLSID kChannelClass = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000C7");

// What one of the misbehaving clients got in the end (real-time waits: this runs in a
// child whose platform clock stands still).
enum Outcome : DWORD { kAnswered = 1, kBusy = 2, kClosedUnanswered = 3, kNothing = 4 };

// The packet that reaches `client` within kPatience (real time): nothing when none came,
// empty when the channel closed the connection first.
std::optional<std::vector<std::uint8_t>> PacketTo(const plat::LocalConnection& client) {
  pollfd watched{client.Descriptor(), POLLIN, 0};
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(ptxtest::kPatience).count();
  if (::poll(&watched, 1, static_cast<int>(patience)) != 1) return std::nullopt;
  std::vector<std::uint8_t> packet(64 * 1024);
  const ssize_t received = ::recv(client.Descriptor(), packet.data(), packet.size(), MSG_DONTWAIT);
  packet.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
  return packet;
}

Outcome OutcomeOf(const plat::LocalConnection& client) {
  const auto reply = PacketTo(client);
  if (!reply) return kNothing;
  if (reply->empty()) return kClosedUnanswered;
  std::span<const std::uint8_t> reference;
  const auto result = plat::com::ReadClassReply(*reply, reference);
  if (!result) return kNothing;
  if (*result == HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY)) return kBusy;
  return SUCCEEDED(*result) ? kAnswered : kNothing;
}

// Whether the channel has closed `client`'s connection (looked at once; what the client
// was sent has been read).
bool Closed(const plat::LocalConnection& client) {
  pollfd watched{client.Descriptor(), POLLIN, 0};
  std::uint8_t byte = 0;
  return ::poll(&watched, 1, 0) == 1 && ::recv(client.Descriptor(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

// A client of the class's channel of this process that has sent `request` (nothing when
// it could not).
std::optional<plat::LocalConnection> Asking(const std::vector<std::uint8_t>& request) {
  auto client = plat::LocalConnection::Connect(plat::com::ClassChannelName(kChannelClass),
                                               plat::ChannelKind::kMessages, std::nullopt);
  if (client && !request.empty() && ::send(client->Descriptor(), request.data(), request.size(), MSG_NOSIGNAL) < 0)
    return std::nullopt;
  return client;
}

// A class object of one test alone, so that only the references its channel hands out
// hold it in this process's exporter. It goes with its last reference: one the channel
// still holds when a test fails is no object gone.
class OwnClassObject final : public plat::com::ComObject<IClassFactory> {
 public:
  static ATL::CComPtr<IClassFactory> Make() {
    ATL::CComPtr<IClassFactory> made;
    made.Attach(new OwnClassObject);
    return made;
  }

  STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  OwnClassObject() = default;
  void* Answer(REFIID riid) override { return riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr; }
};

// The references `object` has now.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// The class object that a marshalled reference stands for.
HRESULT Unmarshalled(std::span<const std::uint8_t> reference, IClassFactory** object) {
  IStream* stream = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (SUCCEEDED(hr)) hr = stream->Write(reference.data(), static_cast<ULONG>(reference.size()), nullptr);
  if (SUCCEEDED(hr)) hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = CoUnmarshalInterface(stream, IID_IClassFactory, reinterpret_cast<void**>(object));
  if (stream != nullptr) stream->Release();
  return hr;
}

class ClassChannels : public ptxtest::MachineTest {
 protected:
  ~ClassChannels() override { plat::com::remoting::SetLimits(plat::com::remoting::Limits{}); }

  // Publishes a class object of this test's own as the class, within `limits`; withdrawn
  // by Revoke.
  void Publish(const plat::com::remoting::Limits& limits = {}) {
    plat::com::remoting::SetLimits(limits);
    ptxtest::RegisterOwnProgramAsServer(kChannelClass);
    ASSERT_EQ(CoRegisterClassObject(kChannelClass, object_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  // Withdraws the class and lets the receipts' time pass: every reference the channel
  // handed out, receipted or not, is given back.
  void Revoke() {
    clock().Advance(std::chrono::milliseconds(plat::com::remoting::Limits{}.receiptPatience));
    EXPECT_EQ(CoRevokeClassObject(cookie_), S_OK);
    EXPECT_TRUE(ptxtest::Eventually([&] { return References(object_) == 1u; })) << References(object_);
  }

  ComScope com_;
  const ATL::CComPtr<IClassFactory> object_ = OwnClassObject::Make();
  DWORD cookie_ = 0;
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

// Only a whole request for the channel's class is answered: one a byte longer or shorter,
// or one for another class, is dropped unanswered.
TEST_F(ClassChannels, OnlyAWholeRequestForTheClassIsAnswered) {
  const CLSID kOtherClass = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000C8");
  const auto whole = plat::com::WriteClassRequest(kChannelClass, IID_IClassFactory);
  auto longer = whole;
  longer.push_back(0);
  auto shorter = whole;
  shorter.pop_back();
  const struct {
    const char* what;
    std::vector<std::uint8_t> request;
    Outcome expected;
  } cases[] = {
      {"the whole request", whole, kAnswered},
      {"a byte more than a request", longer, kClosedUnanswered},
      {"a byte less than a request", shorter, kClosedUnanswered},
      {"a request for another class", plat::com::WriteClassRequest(kOtherClass, IID_IClassFactory),
       kClosedUnanswered},
  };
  Publish();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto client = Asking(c.request);
    ASSERT_TRUE(client);
    EXPECT_EQ(OutcomeOf(*client), c.expected);
  }  // the answered one leaves without its receipt
  Revoke();
}

// One process's silent clients past its share make room among themselves: its own that
// waited longest is dropped unheard as the next comes, while the others still wait and
// are answered once they ask.
TEST_F(ClassChannels, AProcessPastItsShareOfSilentClientsLosesItsOwnOldest) {
  const plat::com::remoting::Limits limits;
  Publish();
  std::vector<plat::LocalConnection> silent;
  for (std::size_t i = 0; i <= limits.classWaitingPerPeer; ++i) {
    auto client = Asking({});
    ASSERT_TRUE(client);
    silent.push_back(std::move(*client));
  }
  EXPECT_EQ(OutcomeOf(silent.front()), kClosedUnanswered);
  for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(Closed(silent[i])) << i;
  const auto request = plat::com::WriteClassRequest(kChannelClass, IID_IClassFactory);
  ASSERT_EQ(::send(silent.back().Descriptor(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  EXPECT_EQ(OutcomeOf(silent.back()), kAnswered);
  silent.clear();
  Revoke();
}

// A client slower to send its receipt than the answering thread waits for it still gets
// the class object: its reference is kept for it (without that thread, which answers the
// next client meanwhile) until the receipt comes.
TEST_F(ClassChannels, AReceiptLaterThanTheAnswerersWaitStillFindsTheClassObject) {
  // The answering thread's wait runs out by itself, in a moment of real time.
  plat::SetClock(nullptr);
  struct FakeClockAgain {
    ptxtest::FakeClock& fake;
    ~FakeClockAgain() { plat::SetClock(&fake); }
  } const again{clock()};
  plat::com::remoting::Limits limits;
  limits.receiptOnThread = 50;
  limits.classAnswers = 1;  // the next client is answered once the slow one's answer is done
  Publish(limits);
  const auto slow = Asking(plat::com::WriteClassRequest(kChannelClass, IID_IClassFactory));
  ASSERT_TRUE(slow);
  const auto reply = PacketTo(*slow);
  ASSERT_TRUE(reply && !reply->empty());
  std::span<const std::uint8_t> reference;
  ASSERT_EQ(plat::com::ReadClassReply(*reply, reference), S_OK);

  // Asks for an interface the class object lacks: its answer holds no reference.
  const auto next = Asking(plat::com::WriteClassRequest(kChannelClass, IID_IDispatch));
  ASSERT_TRUE(next);
  const auto answer = PacketTo(*next);
  ASSERT_TRUE(answer && !answer->empty()) << "the next client is answered";
  std::span<const std::uint8_t> none;
  EXPECT_EQ(plat::com::ReadClassReply(*answer, none), E_NOINTERFACE);

  IClassFactory* factory = nullptr;
  EXPECT_EQ(Unmarshalled(reference, &factory), S_OK);
  if (factory != nullptr) factory->Release();
  EXPECT_TRUE(slow->Send(std::array<std::uint8_t, 1>{1}, std::nullopt));
  Revoke();
}

// A process has at most 8 of its clients watched for their receipts at once: a ninth
// gives back the oldest one's reference and closes that client.
TEST_F(ClassChannels, AProcessHasEightClientsWatchedForTheirReceiptsAtOnce) {
  constexpr std::size_t kWatchedOfOneProcess = 8;
  plat::com::remoting::Limits limits;
  limits.receiptOnThread = 0;  // every answered client is watched at once
  Publish(limits);
  std::vector<plat::LocalConnection> answered;
  const auto closed = [&] {
    return static_cast<std::size_t>(std::count_if(answered.begin(), answered.end(), Closed));
  };
  for (std::size_t i = 0; i < kWatchedOfOneProcess; ++i) {
    auto client = Asking(plat::com::WriteClassRequest(kChannelClass, IID_IClassFactory));
    ASSERT_TRUE(client);
    const auto reply = PacketTo(*client);
    ASSERT_TRUE(reply && !reply->empty());
    answered.push_back(std::move(*client));
  }
  EXPECT_EQ(closed(), 0u);
  auto ninth = Asking(plat::com::WriteClassRequest(kChannelClass, IID_IClassFactory));
  ASSERT_TRUE(ninth);
  const auto reply = PacketTo(*ninth);
  ASSERT_TRUE(reply && !reply->empty());
  answered.push_back(std::move(*ninth));
  EXPECT_TRUE(ptxtest::Eventually([&] { return closed() != 0; }));
  EXPECT_EQ(closed(), 1u) << "only the oldest goes";
  answered.clear();
  Revoke();
}

}  // namespace
