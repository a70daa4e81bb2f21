// Interface pointers across processes: a peer program serves a calculator (or calls
// one of this process), this process calls it through proxies.
#include "remoting_fixture.h"

#include <com/activation.h>
#include <com/call_patience.h>
#include <com/remoting/marshal.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/other_user.h>
#include <ptxtest/patience.h>
#include <ptxtest/process_use.h>
#include <win32/channels/local_channel.h>
#include <win32/kernel/sync.h>
#include <win32/threads/message_queue.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

namespace remotingtest {
namespace {

const HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

std::u16string TextOf(BSTR text) { return text == nullptr ? u"(null)" : std::u16string(text, SysStringLen(text)); }

// The calculator's call that blocks in the server for ever, made on a thread of its own.
std::future<HRESULT> BlockedCall(ITestCalc* calc) {
  return std::async(std::launch::async, [calc] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT hr = calc->Block();
    CoUninitialize();
    return hr;
  });
}

// Whether the server counts `calls` calls of its calculator (within ptxtest::kPatience).
bool ServerHasCalls(ITestCounter* counter, LONG calls) {
  return ptxtest::Eventually([&] {
    LONG counted = 0;
    return counter->Count(&counted) == S_OK && counted == calls;
  });
}

// Every kind of call the test interfaces make, into a server of each apartment kind.
void CallEveryKind(ITestCalc* calc) {
  LONG sum = 0;
  EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(calc->Add(-7, -8, &sum), S_OK);
  EXPECT_EQ(sum, -15);

  const std::u16string texts[] = {u"hello", u"", std::u16string(u"nul\0inside", 10), std::u16string(70000, u'x')};
  for (const auto& text : texts) {
    BSTR in = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    BSTR out = nullptr;
    EXPECT_EQ(calc->Echo(in, &out), S_OK);
    EXPECT_EQ(TextOf(out), text);
    SysFreeString(in);
    SysFreeString(out);
  }
  BSTR out = nullptr;
  EXPECT_EQ(calc->Echo(nullptr, &out), S_OK);
  EXPECT_EQ(out, nullptr) << "a null BSTR crosses as null";
}

TEST_F(RemotingTest, CallsCrossIntoEitherApartmentAndTheLastReleaseReachesTheServer) {
  for (const std::string apartment : {"mta", "sta"}) {
    SCOPED_TRACE(apartment);
    auto server = StartServer(apartment);
    {
      auto calc = Unmarshal();
      ASSERT_NE(calc, nullptr);
      CallEveryKind(calc.get());

      // One identity: the object handed back by itself is the same proxy; each of its
      // interfaces answers for the others.
      ITestCalc* rawSelf = nullptr;
      ASSERT_EQ(calc->Self(&rawSelf), S_OK);
      const Ptr<ITestCalc> self(rawSelf);
      EXPECT_EQ(self.get(), calc.get()) << "one interface proxy per interface";
      const auto identity = Query<IUnknown>(calc.get(), IID_IUnknown);
      ASSERT_NE(identity, nullptr);
      EXPECT_EQ(Query<IUnknown>(self.get(), IID_IUnknown).get(), identity.get());
      const auto counter = Query<ITestCounter>(calc.get(), IID_ITestCounter);
      ASSERT_NE(counter, nullptr) << "asked of the remote object";
      EXPECT_EQ(Query<IUnknown>(counter.get(), IID_IUnknown).get(), identity.get());
      EXPECT_EQ(Query<ITestCalc>(counter.get(), IID_ITestCalc).get(), calc.get());
      LONG calls = 0;
      EXPECT_EQ(counter->Count(&calls), S_OK);
      EXPECT_EQ(calls, 8);
      HRESULT hr = S_OK;
      EXPECT_EQ(Query<ITestUndescribed>(calc.get(), IID_ITestUndescribed, &hr), nullptr);
      EXPECT_EQ(hr, E_NOINTERFACE) << "no table describes it";
      EXPECT_EQ(Query<ITestSink>(calc.get(), IID_ITestSink, &hr), nullptr);
      EXPECT_EQ(hr, E_NOINTERFACE) << "the object does not answer it";
      // Local reference counts: a few more references taken and given back change nothing.
      calc->AddRef();
      counter->AddRef();
      calc->Release();
      counter->Release();
      EXPECT_EQ(server->Output().find("released"), std::string::npos) << "references are held";
    }
    EXPECT_TRUE(server->SaysLine("released")) << server->Output();
  }
}

TEST_F(RemotingTest, ASinkPassedToTheServerIsCalledBackAndReleasedWithIt) {
  auto server = StartServer("mta");
  auto calc = Unmarshal();
  ASSERT_NE(calc, nullptr);
  auto* sink = new RecordingSink;
  ASSERT_EQ(calc->Advise(sink), S_OK);
  EXPECT_EQ(calc->Fire(7), S_OK);
  EXPECT_EQ(sink->last, 7);
  sink->answer = E_ACCESSDENIED;
  EXPECT_EQ(calc->Fire(8), E_ACCESSDENIED) << "the sink's answer comes back through both processes";
  EXPECT_EQ(sink->last, 8);
  // Let go by the server: its proxy's release reaches this process.
  ASSERT_EQ(calc->Advise(nullptr), S_OK);
  EXPECT_TRUE(ptxtest::Eventually([&] { return References(sink) == 1; }));
  sink->Release();
}

// A thread of a single-threaded apartment that waits for its call's reply serves the
// calls into its apartment meanwhile: the server's callback runs on that thread.
TEST_F(RemotingTest, ACallbackIntoAnStaClientRunsOnItsThreadWhileItWaits) {
  auto server = StartServer("sta");
  auto result = std::async(std::launch::async, [&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    DWORD thread = 0;
    {
      auto calc = Unmarshal();
      auto* sink = new RecordingSink;
      if (calc && calc->Advise(sink) == S_OK && calc->Fire(11) == S_OK && sink->last == 11) thread = sink->thread;
      if (calc) calc->Advise(nullptr);
      sink->Release();
    }
    CoUninitialize();
    return thread == GetCurrentThreadId();
  });
  ASSERT_EQ(result.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

// A callback that calls back again: the server's call waits for the callback while the
// nested call is served (on the server's thread of a single-threaded apartment, which
// serves it meanwhile, or on another thread of the multithreaded one), and the client's
// thread of a single-threaded apartment serves the callback.
TEST_F(RemotingTest, NestedCallbacksRunWhileTheOuterCallsWait) {
  for (const std::string apartment : {"sta", "mta"}) {
    SCOPED_TRACE(apartment);
    auto server = StartServer(apartment);
    auto result = std::async(std::launch::async, [&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      bool nested = false;
      {
        auto calc = Unmarshal();
        auto* sink = new RecordingSink;
        if (calc) {
          sink->reenter = calc.get();
          nested = calc->Advise(sink) == S_OK && calc->Fire(20) == S_OK && sink->last == 21 &&
                   sink->thread == GetCurrentThreadId();
          sink->reenter = nullptr;
          calc->Advise(nullptr);
        }
        sink->Release();
      }
      CoUninitialize();
      return nested;
    });
    ASSERT_EQ(result.wait_for(ptxtest::kPatience), std::future_status::ready);
    EXPECT_TRUE(result.get());
  }
}

// Calls from many threads share one connection; each gets its own reply.
TEST_F(RemotingTest, ConcurrentCallsThroughOneProxyGetTheirOwnReplies) {
  auto server = StartServer("mta");
  auto calc = Unmarshal();
  ASSERT_NE(calc, nullptr);
  constexpr int kThreads = 6;
  constexpr int kCalls = 300;
  std::vector<std::future<int>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      int wrong = 0;
      for (int i = 0; i < kCalls; ++i) {
        LONG sum = 0;
        if (calc->Add(t * 1000, i, &sum) != S_OK || sum != t * 1000 + i) ++wrong;
      }
      return wrong;
    }));
  }
  for (auto& worker : workers) {
    ASSERT_EQ(worker.wait_for(ptxtest::kPatience), std::future_status::ready);
    EXPECT_EQ(worker.get(), 0);
  }
}

// A call that runs on after its connection's reading moved to another thread, and ends
// while a later call runs there, leaves the later call watched: when that one waits, the
// connection is still read.
TEST_F(RemotingTest, ACallEndingBesideALaterOneLeavesThatOneRescued) {
  auto server = StartServer("mta");
  auto calc = Unmarshal();
  ASSERT_NE(calc, nullptr);
  const auto counter = Query<ITestCounter>(calc.get(), IID_ITestCounter);
  ASSERT_NE(counter, nullptr);
  const auto meet = [&](LONG party) {
    return std::async(std::launch::async, [&, party] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      const HRESULT hr = calc->Meet(party);
      CoUninitialize();
      return hr;
    });
  };
  const auto served = [&](LONG expected) {
    return ptxtest::Eventually([&] {
      LONG calls = 0;
      return counter->Count(&calls) == S_OK && calls == expected;
    });
  };
  auto first = meet(1);
  ASSERT_TRUE(served(1)) << "the first call runs on the server";
  auto second = meet(2);  // read by another thread; the first ends as it comes
  EXPECT_TRUE(served(2)) << "read only while the second call's rescue still works";
  auto third = meet(3);
  for (auto* call : {&first, &second, &third}) {
    ASSERT_EQ(call->wait_for(ptxtest::kPatience), std::future_status::ready);
    EXPECT_EQ(call->get(), S_OK);
  }
}

TEST_F(RemotingTest, AKilledClientsReferencesAreReleased) {
  auto server = StartServer("mta");
  PeerProcess client({"hold", Packet().string()});
  ASSERT_TRUE(client.SaysLine("held 00000000")) << client.Output() << server->Output();
  EXPECT_EQ(server->Output().find("released"), std::string::npos);
  client.Kill();
  EXPECT_TRUE(server->SaysLine("released")) << server->Output();
}

TEST_F(RemotingTest, AKilledServerFailsWaitingAndLaterCallsWithServerUnavailable) {
  auto server = StartServer("mta");
  auto calc = Unmarshal();
  ASSERT_NE(calc, nullptr);
  auto blocked = BlockedCall(calc.get());
  const auto counter = Query<ITestCounter>(calc.get(), IID_ITestCounter);
  ASSERT_NE(counter, nullptr);
  ASSERT_TRUE(ServerHasCalls(counter.get(), 1)) << "the blocking call has reached the server";
  server->Kill();
  ASSERT_EQ(blocked.wait_for(ptxtest::kPatience), std::future_status::ready) << "a dropped connection wakes its calls";
  EXPECT_EQ(blocked.get(), kServerUnavailable);
  LONG sum = 0;
  EXPECT_EQ(calc->Add(1, 2, &sum), kServerUnavailable);
  LONG calls = 0;
  EXPECT_EQ(counter->Count(&calls), kServerUnavailable);
  EXPECT_EQ(Unmarshal(kServerUnavailable), nullptr) << "nobody serves the packet's object any more";
}

// Calls made within a patience: one that runs three times as long is heard of all the
// while and gets its answer; once the server is stopped (its socket still takes the bytes,
// nothing takes the call) a call fails with RPC_E_TIMEOUT within about the patience, a
// call already running fails as when the server ends, and so do later ones.
TEST_F(RemotingTest, AWatchedCallWaitsForALongRunButNotForAServerThatTakesNothing) {
  using namespace std::chrono_literals;
  constexpr DWORD kPatienceMs = 1000;
  auto server = StartServer("mta");
  auto calc = Unmarshal();
  ASSERT_NE(calc, nullptr);
  const auto watched = [&](HRESULT (*call)(ITestCalc*)) {
    return std::async(std::launch::async, [&calc, call] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      const plat::com::CallPatience patience(kPatienceMs);
      const HRESULT hr = call(calc.get());
      CoUninitialize();
      return hr;
    });
  };
  auto meeting = watched([](ITestCalc* c) { return c->Meet(1); });  // until party 2 comes
  EXPECT_EQ(meeting.wait_for(3 * std::chrono::milliseconds(kPatienceMs)), std::future_status::timeout);
  EXPECT_EQ(calc->Meet(3), S_OK);
  EXPECT_EQ(calc->Meet(2), S_OK);
  ASSERT_EQ(meeting.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(meeting.get(), S_OK) << "heard of while it ran";

  auto blocked = BlockedCall(calc.get());  // runs for ever, not watched
  const auto counter = Query<ITestCounter>(calc.get(), IID_ITestCounter);
  ASSERT_NE(counter, nullptr);
  ASSERT_TRUE(ServerHasCalls(counter.get(), 4)) << "the blocking call has reached the server";
  ASSERT_TRUE(ptxtest::StopProcess(server->Id()));
  const auto stopped = std::chrono::steady_clock::now();
  auto adding = watched([](ITestCalc* c) {
    LONG sum = 0;
    return c->Add(1, 2, &sum);
  });
  ASSERT_EQ(adding.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(adding.get(), RPC_E_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(kPatienceMs));
  ASSERT_EQ(blocked.wait_for(ptxtest::kPatience), std::future_status::ready) << "the connection was dropped";
  EXPECT_EQ(blocked.get(), kServerUnavailable);
  LONG sum = 0;
  EXPECT_EQ(calc->Add(1, 2, &sum), kServerUnavailable);
  server->Signal(SIGCONT);
}

TEST_F(RemotingTest, ADisconnectedObjectFailsLaterCallsWithDisconnected) {
  auto server = StartServer("mta");
  auto calc = Unmarshal();
  ASSERT_NE(calc, nullptr);
  EXPECT_EQ(calc->Disconnect(), S_OK);
  EXPECT_TRUE(server->SaysLine("released")) << "the exporter let go of it";
  LONG sum = 0;
  EXPECT_EQ(calc->Add(1, 2, &sum), RPC_E_DISCONNECTED);
}

TEST_F(RemotingTest, APeerTheRuleRefusesGetsNothing) {
  auto* calc = new Calc;
  ASSERT_EQ(MarshalToFile(Packet(), IID_ITestCalc, static_cast<ITestCalc*>(calc), MSHLFLAGS_TABLESTRONG), S_OK);
  const pid_t self = ::getpid();
  plat::com::remoting::SetProcessPeerRule([self](const plat::PeerCredentials& peer) { return peer.pid == self; });
  {
    PeerProcess refused({"call", Packet().string()});
    EXPECT_TRUE(refused.SaysLine("answer " + std::string("800706BA"))) << refused.Output();
  }
  LONG calls = -1;
  EXPECT_EQ(calc->Count(&calls), S_OK);
  EXPECT_EQ(calls, 0);

  plat::com::remoting::SetProcessPeerRule(nullptr);  // the default: the same user
  {
    PeerProcess allowed({"call", Packet().string()});
    EXPECT_TRUE(allowed.SaysLine("answer 00000000")) << allowed.Output();
  }
  EXPECT_EQ(calc->Count(&calls), S_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReleaseFromFile(Packet()), S_OK);
  EXPECT_TRUE(ptxtest::Eventually([&] { return References(static_cast<ITestCalc*>(calc)) == 1; }))
      << "neither the packet nor the peer that called holds the object";
  calc->Release();
}

// The other user runs the peer program from the machine root when the build lies where it
// cannot go (a clone in a folder only its owner may enter).
TEST_F(RemotingTest, APeerOfAnotherUserGetsNothingByDefault) {
  constexpr uid_t kNobody = 65534;
  if (const auto why = ptxtest::CannotActAs(kNobody)) GTEST_SKIP() << *why;
  const auto placed = PeerProcess::PlaceFor(kNobody);
  ASSERT_EQ(placed.unreachable, "");
  auto* calc = new Calc;
  ASSERT_EQ(MarshalToFile(Packet(), IID_ITestCalc, static_cast<ITestCalc*>(calc), MSHLFLAGS_TABLESTRONG), S_OK);
  ASSERT_EQ(::chmod(Packet().c_str(), 0644), 0);
  {
    PeerProcess other({"call", Packet().string()}, kNobody, placed);
    EXPECT_TRUE(other.SaysLine("answer 800706BA")) << other.Output();
  }
  LONG calls = -1;
  EXPECT_EQ(calc->Count(&calls), S_OK);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ReleaseFromFile(Packet()), S_OK);
  EXPECT_EQ(calc->Release(), 0u);
}

// Within the process that marshalled it, a packet gives the object itself.
TEST_F(RemotingTest, APacketUnmarshalledInItsOwnProcessGivesTheObjectItself) {
  auto* calc = new Calc;
  const int live = gLiveObjects;
  struct Case {
    const char* what;
    DWORD flags;
    int unmarshals;
    bool release;  // CoReleaseMarshalData afterwards
    bool lacking = false;  // unmarshalled as an interface the object does not answer
  };
  const Case cases[] = {
      {"normal: unmarshalled once", MSHLFLAGS_NORMAL, 1, false},
      {"normal: never unmarshalled, released", MSHLFLAGS_NORMAL, 0, true},
      {"table-strong: unmarshalled twice, then released", MSHLFLAGS_TABLESTRONG, 2, true},
      {"normal: unmarshalled as an interface the object lacks", MSHLFLAGS_NORMAL, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(MarshalToFile(Packet(), IID_ITestCalc, static_cast<ITestCalc*>(calc), c.flags), S_OK);
    EXPECT_GT(References(static_cast<ITestCalc*>(calc)), 1u) << "the packet holds the object";
    for (int i = 0; i < c.unmarshals; ++i) {
      void* object = nullptr;
      if (c.lacking) {
        EXPECT_EQ(UnmarshalFromFile(Packet(), IID_ITestSink, &object), E_NOINTERFACE);
        continue;
      }
      ASSERT_EQ(UnmarshalFromFile(Packet(), IID_ITestCounter, &object), S_OK);
      auto* counter = static_cast<ITestCounter*>(object);
      EXPECT_EQ(counter, static_cast<ITestCounter*>(calc));
      counter->Release();
    }
    if (c.release) {
      EXPECT_EQ(ReleaseFromFile(Packet()), S_OK);
    }
    EXPECT_EQ(References(static_cast<ITestCalc*>(calc)), 1u) << "nothing holds the object any more";
  }
  ITestCalc* again = nullptr;
  EXPECT_EQ(UnmarshalFromFile(Packet(), IID_ITestCalc, reinterpret_cast<void**>(&again)), CO_E_OBJNOTCONNECTED);
  calc->Release();
  EXPECT_EQ(gLiveObjects, live - 1);
}

// A packet file's bytes: the frame length, the reference's signature, its exporter name
// (a length, then the name), the object id and the secrets.
struct PacketBytes {
  explicit PacketBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.size() >= kNameAt) std::memcpy(&nameLength, bytes.data() + kNameAt - 4, sizeof nameLength);
  }
  // Changes one bit of a secret: `field` 1 the object's, 2 the packet's.
  void ForgeSecret(std::size_t field) {
    const std::size_t offset = kNameAt + nameLength + 8 * field;
    ASSERT_LT(offset, bytes.size());
    bytes[offset] ^= 1;
  }
  void RenameExporter(const std::string& name) {
    ASSERT_LE(kNameAt + nameLength, bytes.size());
    bytes.erase(bytes.begin() + kNameAt, bytes.begin() + kNameAt + nameLength);
    bytes.insert(bytes.begin() + kNameAt, name.begin(), name.end());
    nameLength = static_cast<std::uint32_t>(name.size());
    std::memcpy(bytes.data() + kNameAt - 4, &nameLength, sizeof nameLength);
    const auto frame = static_cast<std::uint32_t>(bytes.size() - 4);
    std::memcpy(bytes.data(), &frame, sizeof frame);
  }
  void Write(const std::filesystem::path& file) const {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static constexpr std::size_t kNameAt = 12;
  std::vector<char> bytes;
  std::uint32_t nameLength = 0;
};

void ForgeSecret(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t field) {
  PacketBytes packet(from);
  packet.ForgeSecret(field);
  packet.Write(to);
}

// References are not guessable: one whose secrets were not given out reaches no object,
// claims nothing and gives back no packet's reference, in another process or this one.
TEST_F(RemotingTest, AReferenceWithAForgedSecretReachesNothing) {
  for (const bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "object of another process" : "object of this process");
    std::unique_ptr<PeerProcess> server;
    Ptr<ITestCalc> local(new Calc);
    if (remote)
      server = StartServer("mta");
    else
      ASSERT_EQ(MarshalToFile(Packet(), IID_ITestCalc, local.get(), MSHLFLAGS_NORMAL), S_OK);
    const auto forged = Packet().string() + ".forged";

    ForgeSecret(Packet(), forged, 1);
    ITestCalc* guessed = nullptr;
    const HRESULT hr = UnmarshalFromFile(forged, IID_ITestCalc, reinterpret_cast<void**>(&guessed));
    if (remote) {
      ASSERT_EQ(hr, S_OK) << "a proxy is made; the exporter serves it nothing";
      LONG sum = 0;
      EXPECT_EQ(guessed->Add(1, 2, &sum), RPC_E_DISCONNECTED);
      EXPECT_EQ(Query<ITestCounter>(guessed, IID_ITestCounter).get(), nullptr);
      guessed->Release();
    } else {
      EXPECT_EQ(hr, CO_E_OBJNOTCONNECTED);
      EXPECT_EQ(guessed, nullptr);
    }

    ForgeSecret(Packet(), forged, 2);
    EXPECT_EQ(ReleaseFromFile(forged), S_OK);
    auto calc = Unmarshal();
    ASSERT_NE(calc, nullptr) << "the true packet still holds the object";
    LONG sum = 0;
    EXPECT_EQ(calc->Add(2, 2, &sum), S_OK);
    EXPECT_EQ(sum, 4);
  }
}

// A reference names an exporter's channel: one naming any other channel of a process is
// refused without connecting to it.
TEST_F(RemotingTest, AReferenceNamingAChannelThatIsNoExporterConnectsNowhere) {
  const Ptr<ITestCalc> calc(new Calc);
  ASSERT_EQ(MarshalToFile(Packet(), IID_ITestCalc, calc.get(), MSHLFLAGS_NORMAL), S_OK);
  const std::string other = "services-" + std::to_string(::getpid()) + "-1";
  plat::LocalListener listener;
  ASSERT_EQ(listener.Listen(other, plat::ChannelKind::kStream, [](const plat::PeerCredentials&) { return true; }),
            ERROR_SUCCESS);
  PacketBytes packet(Packet());
  packet.RenameExporter(other);
  const auto forged = Packet().string() + ".forged";
  packet.Write(forged);
  ITestCalc* reached = nullptr;
  EXPECT_EQ(UnmarshalFromFile(forged, IID_ITestCalc, reinterpret_cast<void**>(&reached)), kServerUnavailable);
  EXPECT_EQ(reached, nullptr);
  EXPECT_FALSE(listener.Accept().has_value()) << "nobody connected to the other channel";
  EXPECT_EQ(ReleaseFromFile(Packet()), S_OK);
}

TEST_F(RemotingTest, MarshallingAnInterfaceNoTableDescribesFails) {
  auto* calc = new Calc;
  EXPECT_EQ(MarshalToFile(Packet(), IID_ITestUndescribed, static_cast<ITestCalc*>(calc), MSHLFLAGS_NORMAL),
            E_NOINTERFACE);
  EXPECT_EQ(MarshalToFile(Packet(), IID_ITestSink, static_cast<ITestCalc*>(calc), MSHLFLAGS_NORMAL), E_NOINTERFACE);
  EXPECT_EQ(calc->Release(), 0u) << "no reference left behind";
}

}  // namespace
}  // namespace remotingtest
