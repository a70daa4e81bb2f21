// Calls between processes against slow and greedy peers: whatever a peer does, the
// server's threads, descriptors and memory stay within bounds, its other clients are
// served, and the peer is dropped with what it held; a message too long for a frame
// fails only its own call.
#include "raw_peer.h"
#include "remoting_fixture.h"

#include "remoting/limits.h"

#include <ptxtest/build_file.h>
#include <ptxtest/child_process.h>
#include <ptxtest/own_server.h>
#include <ptxtest/patience.h>
#include <ptxtest/process_use.h>
#include <win32/system/system_log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace remotingtest {
namespace {

using namespace plat::com::remoting;

using Use = ptxtest::ProcessUse;
using ptxtest::UseOf;

// The attacked servers' limits: patience short enough for a test, few bytes and threads.
const std::vector<std::string> kTightLimits = {
    "sendPatience=300",        "helloPatience=1000",    "framePatience=500",   "connectionBytes=4194304",
    "processBytes=16777216",   "readersPerConnection=4", "readersPerProcess=8", "apartmentQueue=8",
};

std::vector<std::string> TightLimits(std::vector<std::string> more = {}) {
  std::vector<std::string> limits = kTightLimits;
  limits.insert(limits.end(), more.begin(), more.end());
  return limits;
}

std::string SystemLog() {
  std::ifstream in(plat::SystemLogPath(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Logged(const std::string& text) {
  return ptxtest::Eventually([&] { return SystemLog().find(text) != std::string::npos; });
}

BSTR Text(std::size_t units) {
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  std::fill_n(text, units, u'y');
  return text;
}

class RemotingLimits : public RemotingTest {
 protected:
  ~RemotingLimits() override { SetLimits(Limits{}); }

  // Calls `calc` from another thread: the HRESULT within ptxtest::kPatience, or nothing
  // (then `server` is killed, which ends the call).
  static std::optional<HRESULT> CallWithin(PeerProcess& server, ITestCalc* calc) {
    auto call = std::async(std::launch::async, [calc] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      LONG sum = 0;
      const HRESULT hr = calc->Add(20, 22, &sum);
      CoUninitialize();
      return hr == S_OK && sum != 42 ? E_UNEXPECTED : hr;
    });
    if (call.wait_for(ptxtest::kPatience) == std::future_status::ready) return call.get();
    server.Kill();
    call.wait();
    return std::nullopt;
  }
};

// An attack on a server: what each of its connections does, and the bounds the server
// keeps meanwhile (over what it used before).
struct Attack {
  const char* what;
  const char* apartment;
  int peers;
  std::function<void(RawPeer&)> act;
  const char* logged;  // the system log's word on why the peers were dropped (none: dropped silently)
  bool dropped;
  long threads;
  long descriptors;
  long rssKb;
};

TEST_F(RemotingLimits, AServerStaysWithinItsBoundsAndServesOthersWhileItsPeersMisbehave) {
  const CapturedCall echo = Capture([](ITestCalc* calc) {
    BSTR text = Text(64 * 1024);
    BSTR echoed = nullptr;
    calc->Echo(text, &echoed);
    SysFreeString(text);
  });
  ASSERT_FALSE(echo.request.empty());
  // Calls whose replies the peer never reads: more than its socket takes.
  const auto unread = [&](RawPeer& peer) {
    ASSERT_TRUE(peer.Hello());
    peer.Claim(false);
    for (int i = 0; i < 16; ++i) peer.Call(echo);
  };
  const auto hugeFrame = [](RawPeer& peer) {
    ASSERT_TRUE(peer.Hello());
    std::vector<std::uint8_t> bytes(4 + 1024, 0x5A);
    const auto length = static_cast<std::uint32_t>(kMaxMessageBytes);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
    ASSERT_TRUE(peer.SendBytes(bytes));
  };
  const auto silent = [](RawPeer& peer) { ASSERT_TRUE(peer.Connected()); };
  const CapturedCall block = Capture([](ITestCalc* calc) { calc->Block(); });
  const auto blocking = [&](RawPeer& peer) {
    ASSERT_TRUE(peer.Hello());
    peer.Claim(false);
    for (int i = 0; i < 20; ++i) peer.Call(block);
  };
  // A connection served has its thread and descriptor (and a timer); one in the middle of
  // a frame a descriptor more to wait on the clock. Memory bounds leave room for the
  // sanitizers' reuse of freed memory.
  const Attack attacks[] = {
      {"a peer reads none of its replies (multithreaded)", "mta", 1, unread, "took nothing", true, 6, 6, 32 << 10},
      {"a peer reads none of its replies (single-threaded)", "sta", 1, unread, "took nothing", true, 6, 6, 32 << 10},
      {"peers announce frames of 64 MiB and send 1 KiB", "mta", 16, hugeFrame, "did not arrive whole", true, 20,
       3 * 16 + 6, 48 << 10},
      {"peers connect and say nothing", "mta", 100, silent, nullptr, true, 3, 100 + 6, 16 << 10},
      // Four threads take over its reading, then its requests wait unread.
      {"a peer makes calls that never return", "mta", 1, blocking, nullptr, false, 4 + 2, 6, 16 << 10},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.what);
    std::filesystem::remove(plat::SystemLogPath());
    auto server = StartServer(attack.apartment, "serve", TightLimits());
    auto calc = Unmarshal();
    ASSERT_NE(calc, nullptr);
    ASSERT_EQ(CallWithin(*server, calc.get()), S_OK);
    const Use before = UseOf(server->Id());
    const auto reference = ReferenceInFile(Packet());
    ASSERT_TRUE(reference);

    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < attack.peers; ++i) {
      peers.push_back(std::make_unique<RawPeer>(*reference));
      attack.act(*peers.back());
    }
    EXPECT_EQ(CallWithin(*server, calc.get()), S_OK) << "another client is served meanwhile";
    const Use during = UseOf(server->Id());
    EXPECT_LE(during.threads, before.threads + attack.threads);
    EXPECT_LE(during.descriptors, before.descriptors + attack.descriptors);
    EXPECT_LE(during.rssKb, before.rssKb + attack.rssKb);

    if (attack.logged != nullptr) {
      EXPECT_TRUE(Logged(attack.logged)) << SystemLog();
    }
    for (auto& peer : peers) {
      if (!attack.dropped) break;
      EXPECT_TRUE(peer->Ended()) << "the peer is dropped";
    }
    EXPECT_EQ(CallWithin(*server, calc.get()), S_OK);
  }
}

// One process's connections take their share, never the whole: a client of another
// process is served beside them. Connections past the share are answered busy, silent ones
// that hold nothing go after the idle limit, a process's frames past its share of bytes
// wait unread, and when the server's bytes run short the connection that holds the most
// is dropped, not the client that asks.
TEST_F(RemotingLimits, AClientOfAnotherProcessIsServedWhileOneProcessTakesConnectionsOrBytes) {
  constexpr std::size_t kShare = 8;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
#if defined(__SANITIZE_THREAD__)
  constexpr long kShadow = 4;  // the thread sanitizer's shadow of each byte written
#else
  constexpr long kShadow = 1;
#endif
  // Announces a frame of 6 MiB and sends 5 MiB of it.
  const auto unfinishedFrame = [](RawPeer& peer) {
    std::vector<std::uint8_t> bytes(4 + 5 * kMiB, 0x5A);
    const auto length = static_cast<std::uint32_t>(6 * kMiB);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
    peer.SendBytes(bytes);  // not all taken when it is not read on
  };
  struct Case {
    const char* what;
    std::vector<std::string> limits;
    int peers;
    std::function<void(RawPeer&)> act;  // after each peer greeted (or was turned away)
    std::size_t greeted;                // of them
    bool atOnce;                        // past the share they greet all at once
    std::size_t echoUnits;              // of the other process's call (0: a small one)
    long threads;
    long rssKb;
    const char* logged;
  };
  const auto greetOnly = [](RawPeer&) {};
  const Case cases[] = {
      {"greeted connections that say nothing", {"idleLimit=300"}, 64, greetOnly, kShare, true, 0,
       static_cast<long>(kShare) + 6, 16 << 10, nullptr},
      {"unfinished frames past the process's share of bytes",
       {"connectionBytes=8388608", "peerBytes=8388608", "processBytes=25165824"}, 6, unfinishedFrame, 6, false,
       kMiB / 2,
       12, kShadow * (24 << 10), "found no room"},
      {"unfinished frames up to the server's bytes",
       {"connectionBytes=8388608", "peerBytes=25165824", "processBytes=16777216"}, 3, unfinishedFrame, 3, false,
       kMiB,
       12, kShadow * (32 << 10), "held the most bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(plat::SystemLogPath());
    std::vector<std::string> limits = TightLimits(c.limits);
    limits.push_back("maxPeersPerProcess=" + std::to_string(kShare));
    limits.push_back("maxGreetingPerProcess=4");
    auto server = StartServer("mta", "serve", limits);
    const auto reference = ReferenceInFile(Packet());
    ASSERT_TRUE(reference);
    const Use before = UseOf(server->Id());

    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<std::uint32_t> hellos;
    std::size_t greeted = 0;
    std::size_t busy = 0;
    const auto answered = [&](std::size_t i) {
      const auto answer = peers[i]->Next();
      ASSERT_TRUE(answer) << "every one is answered " << i;
      EXPECT_EQ(answer->callId, hellos[i]);
      if (answer->status == HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY)) ++busy;
      if (answer->status != S_OK) return;
      ++greeted;
      c.act(*peers[i]);
    };
    for (int i = 0; i < c.peers; ++i) {
      peers.push_back(std::make_unique<RawPeer>(*reference));
      RawPeer::MessageHeader hello;
      hello.kind = RawPeer::MessageKind::kHello;
      hellos.push_back(peers.back()->Send(hello));
      if (!c.atOnce || peers.size() <= kShare) answered(peers.size() - 1);
    }
    for (std::size_t i = kShare; c.atOnce && i < peers.size(); ++i) answered(i);
    // Those past the share that come at once are turned away, but as the idle ones go
    // (which may be soon) others take their places.
    if (c.atOnce) {
      EXPECT_GE(greeted, c.greeted);
      EXPECT_GT(busy, 0u);
    } else {
      EXPECT_EQ(greeted, c.greeted);
    }
    EXPECT_EQ(greeted + busy, peers.size()) << "turned away as busy";

    std::vector<std::string> call{"call", Packet().string()};
    if (c.echoUnits != 0) call.push_back(std::to_string(c.echoUnits));
    PeerProcess other(call);
    EXPECT_TRUE(other.SaysLine("answer 00000000")) << other.Output() << SystemLog();
    // Its start under a sanitizer on a loaded machine is no part of the server's doing.
    ASSERT_TRUE(other.Says("took ")) << other.Output();
    const std::string& said = other.Output();
    EXPECT_LT(std::stol(said.substr(said.find("took ") + 5)), ptxtest::kSlower * 5000)
        << "unmarshalled and served, in ms";
    const Use during = UseOf(server->Id());
    EXPECT_LE(during.threads, before.threads + c.threads);
    EXPECT_LE(during.rssKb, before.rssKb + c.rssKb);
    if (c.logged != nullptr) {
      EXPECT_TRUE(Logged(c.logged)) << SystemLog();
    } else {
      for (std::size_t i = 0; i < peers.size(); ++i) EXPECT_TRUE(peers[i]->Ended()) << "idle, dropped " << i;
    }
  }
}

// Only a connection that holds nothing is dropped for its silence: one that holds a
// reference, or whose call still runs (its reference given back meanwhile), is kept
// however long it says nothing.
TEST_F(RemotingLimits, AConnectionHoldingAnObjectOrRunningACallIsNotIdle) {
  const CapturedCall block = Capture([](ITestCalc* calc) { calc->Block(); });
  const struct {
    const char* what;
    bool callRuns;
  } cases[] = {
      {"a connection that holds a reference", false},
      {"a connection whose call runs, holding nothing else", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = StartServer("mta", "serve", {"idleLimit=300"});
    const auto reference = ReferenceInFile(Packet());
    ASSERT_TRUE(reference);
    RawPeer peer(*reference);
    ASSERT_TRUE(peer.Hello());
    peer.Claim(false);
    if (c.callRuns) {
      peer.Call(block);
      RawPeer::MessageHeader release;
      release.kind = RawPeer::MessageKind::kRelease;
      release.objectId = reference->objectId;
      release.slot = 1;
      peer.Send(release);
    }
    ASSERT_TRUE(peer.Hello()) << "what it sent before was read";
    // Connections that greet after it and hold nothing: once the second of them has been
    // dropped for its silence, the idle limit has passed for the first one too (with a
    // margin).
    for (int i = 0; i < 2; ++i) {
      RawPeer idle(*reference);
      ASSERT_TRUE(idle.Hello());
      EXPECT_TRUE(idle.Ended()) << "dropped for its silence";
    }
    EXPECT_TRUE(peer.Hello()) << "kept while it holds a reference or runs a call";
  }
}

// A crowd of processes, each within its share, takes every connection a server serves and
// every place to wait for one (the server's places lowered, so that a crowd of 40 needs
// fewer connections and the server fewer threads): the machine root's registered programs
// keep places of their own. A registered program's activation and calls are served beside
// the crowd; another program of the user is turned away as the crowd is.
TEST_F(RemotingLimits, ARegisteredProgramIsServedWhileACrowdOfProcessesTakesEveryPlace) {
  constexpr int kCrowd = 40;
  constexpr int kConnectionsEach = 3;  // 120: every place taken, and more waiting to be taken
  // The registered program, a copy of the peer program: the class's LocalServer32, run by
  // the server that publishes the class and by the client that activates it.
  const std::filesystem::path registered = root_.path() / "programs" / "CalcServer.exe";
  std::filesystem::create_directories(registered.parent_path());
  std::filesystem::copy_file(ptxtest::BuildFile(PTX_COM_REMOTING_PEER), registered);
  ptxtest::RegisterProgramAsServer(CLSID_TestCalcClass, registered, u"");
  PeerProcess server(registered, {"publish", Packet().string(), "maxPeers=48", "maxGreeting=24"});
  ASSERT_TRUE(server.SaysLine("ready")) << server.Output();
  const auto reference = ReferenceInFile(Packet());
  ASSERT_TRUE(reference);

  // Each greets on its connections and holds them, saying nothing more; all at once, once
  // every one has started, so that the crowd's places are all taken when the clients come
  // (those that waited are turned away after the hello patience).
  std::vector<std::unique_ptr<ptxtest::ChildProcess>> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<ptxtest::ChildProcess>([&](const ptxtest::ChildProcess::Link& link) {
      link.AwaitGo();
      std::vector<std::unique_ptr<RawPeer>> connections;
      for (int j = 0; j < kConnectionsEach; ++j) {
        connections.push_back(std::make_unique<RawPeer>(*reference));
        RawPeer::MessageHeader hello;
        hello.kind = RawPeer::MessageKind::kHello;
        connections.back()->Send(hello);
      }
      link.Ready();
    }));
  }
  for (const auto& member : crowd) member->Go();
  for (const auto& member : crowd) ASSERT_TRUE(member->WaitReady());

  struct Case {
    const char* what;
    std::filesystem::path program;
    bool served;
  };
  const Case cases[] = {
      {"the registered program", registered, true},
      {"another program of the user", ptxtest::BuildFile(PTX_COM_REMOTING_PEER), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerProcess client(c.program, {"create"});
    ASSERT_TRUE(client.Says("took ")) << client.Output();
    const std::string& said = client.Output();
    const std::string answer = said.substr(said.find("answer ") + 7, 8);
    if (c.served) {
      EXPECT_EQ(answer, "00000000") << SystemLog();
    } else {
      EXPECT_TRUE(answer == "800706BA" || answer == "800706BB") << answer;
    }
  }
}

// A message longer than a frame may be (this process's limit or the server's, a request
// or a reply) fails that call with RPC_S_OUT_OF_RESOURCES; the connection serves on.
TEST_F(RemotingLimits, AMessageOverTheFrameLimitFailsItsCallAndTheConnectionServesOn) {
  const std::size_t kLimit = 1 << 20;
  const std::size_t kUnits = 600 * 1024;  // 1.2 MB of text
  struct Case {
    const char* what;
    bool serverLimited;  // else this process is
    bool request;        // the long message is the request (Echo), else the reply (Grow)
  };
  const Case cases[] = {
      {"a request over this process's limit", false, true},
      {"a reply over this process's limit", false, false},
      {"a request over the server's limit", true, true},
      {"a reply over the server's limit", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string limit = "maxFrameBytes=" + std::to_string(kLimit);
    auto server = StartServer("mta", "serve", c.serverLimited ? std::vector<std::string>{limit} : std::vector<std::string>{});
    Limits mine;
    if (!c.serverLimited) mine.maxFrameBytes = kLimit;
    SetLimits(mine);
    auto calc = Unmarshal();
    ASSERT_NE(calc, nullptr);
    BSTR out = nullptr;
    HRESULT hr = S_OK;
    if (c.request) {
      BSTR text = Text(kUnits);
      hr = calc->Echo(text, &out);
      SysFreeString(text);
    } else {
      hr = calc->Grow(static_cast<LONG>(kUnits), &out);
    }
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(RPC_S_OUT_OF_RESOURCES));
    EXPECT_EQ(out, nullptr);
    SysFreeString(out);
    // Within the limit, on the same connection.
    EXPECT_EQ(calc->Grow(1000, &out), S_OK) << SystemLog();
    EXPECT_EQ(SysStringLen(out), 1000u);
    SysFreeString(out);
    LONG calls = 0;
    const auto counter = Query<ITestCounter>(calc.get(), IID_ITestCounter);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->Count(&calls), S_OK);
    EXPECT_EQ(calls, c.request ? 1 : 2) << "a request too long was not run, a reply too long was";
    SetLimits(Limits{});
  }
}

// What a peer was handed and never claimed (references in replies, packets it asked for,
// references in a reply that was cut back) holds the object no longer than the peer's
// connection, or the reply, lasts.
TEST_F(RemotingLimits, ReferencesAPeerNeverClaimsGoWithItsConnection) {
  const CapturedCall self = Capture([](ITestCalc* calc) {
    ITestCalc* again = nullptr;
    calc->Self(&again);
  });
  struct Case {
    const char* what;
    std::vector<std::string> limits;
    bool addMarshalRef;       // else calls Self, whose reply holds a reference
    HRESULT status;           // of each of those
    bool releasedWhileOpen;   // the object goes before the connection ends
  };
  const Case cases[] = {
      {"references in replies it never claims", {}, false, S_OK, false},
      {"packet references it asked for and never used", {}, true, S_OK, false},
      {"a reference in a reply cut back to its error", {"maxFrameBytes=100"}, false,
       HRESULT_FROM_WIN32(RPC_S_OUT_OF_RESOURCES), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = StartServer("mta", "serve", c.limits);
    const auto reference = ReferenceInFile(Packet());
    ASSERT_TRUE(reference);
    RawPeer peer(*reference);
    ASSERT_TRUE(peer.Hello());
    peer.Claim(true);  // the packet's reference, the object's only one now
    for (int i = 0; i < 3; ++i) {
      RawPeer::MessageHeader header;
      header.objectId = reference->objectId;
      std::uint32_t id = 0;
      if (c.addMarshalRef) {
        header.kind = RawPeer::MessageKind::kAddMarshalRef;
        id = peer.Send(header);
      } else {
        id = peer.Call(self);
      }
      const auto reply = peer.Next();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->callId, id);
      EXPECT_EQ(reply->status, c.status);
    }
    RawPeer::MessageHeader release;
    release.kind = RawPeer::MessageKind::kRelease;
    release.objectId = reference->objectId;
    release.slot = 1;
    peer.Send(release);
    if (c.releasedWhileOpen) {
      EXPECT_TRUE(server->SaysLine("released")) << "nothing the reply held is left";
      continue;
    }
    // Held while the connection lasts: a round trip on it shows the release was read.
    RawPeer::MessageHeader hello;
    hello.kind = RawPeer::MessageKind::kHello;
    peer.Send(hello);
    ASSERT_TRUE(peer.Next());
    EXPECT_EQ(server->Output().find("released"), std::string::npos) << "held for the peer while it is connected";
    peer.Close();
    EXPECT_TRUE(server->SaysLine("released")) << server->Output();
  }
}

}  // namespace
}  // namespace remotingtest
