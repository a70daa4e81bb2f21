// Local channels: names in the machine root's channel folder, the peer check before
// anything is read, servers that serve clients side by side, and forked children that
// keep nothing of their parent's channels.
#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <win32/base/unique_fd.h>
#include <win32/channels/local_channel.h>
#include <win32/kernel/waitable.h>
#include <winerror.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using plat::ChannelKind;
using plat::LocalConnection;
using plat::LocalListener;
using plat::LocalServer;
using ptxtest::ChildProcess;

constexpr DWORD kSuccess = ERROR_SUCCESS;

// Views the text's bytes without copying them, so the text must outlive the span.
std::span<const std::uint8_t> SpanOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whether `fd` becomes readable (data, or the other end gone) within ptxtest::kPatience.
bool Readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(ptxtest::kPatience).count();
  // poll returns 1 when the descriptor is ready; both a timeout (0) and an error (-1) count as not
  // readable.
  return ::poll(&watched, 1, static_cast<int>(patience)) == 1;
}

// Whether the other end of `connection` closed it without a word (a connection still
// queued when its listener closes is reset).
bool ClosedUnheard(const LocalConnection& connection) {
  char byte;
  if (!Readable(connection.Descriptor())) return false;
  // After Readable, this read does not block; MSG_DONTWAIT also keeps it from hanging if nothing
  // is there.
  const ssize_t received = ::recv(connection.Descriptor(), &byte, 1, MSG_DONTWAIT);
  // An orderly close reads 0 and a reset fails with ECONNRESET; any data read means the peer
  // spoke, which counts as false.
  return received == 0 || (received < 0 && errno == ECONNRESET);
}

// A socket file bound at `name` in the channel folder by hand, listening or not.
class RawName {
 public:
  // Always a SOCK_SEQPACKET socket, whatever channel kind the name is later used for.
  RawName(std::string_view name, bool listening) : fd_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    std::filesystem::create_directories(plat::LocalChannelFolder());
    ::chmod(plat::LocalChannelFolder().c_str(), 0755);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (plat::LocalChannelFolder() / name).string().copy(address.sun_path, sizeof address.sun_path - 1);
    // The file is never unlinked, so closing the descriptor leaves a stale socket file behind the
    // name.
    bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             (!listening || ::listen(fd_.get(), 4) == 0);
  }

  bool Bound() const { return bound_; }

 private:
  plat::UniqueFd fd_;
  bool bound_ = false;
};

class LocalChannel : public ptxtest::MachineTest {
 protected:
  static bool Exists(std::string_view name) { return std::filesystem::exists(plat::LocalChannelFolder() / name); }
  static std::optional<LocalConnection> Connect(std::string_view name, ChannelKind kind = ChannelKind::kMessages) {
    return LocalConnection::Connect(name, kind, plat::DeadlineAfter(1000));
  }
  // A listener and both ends of one connection to it.
  struct Connected {
    LocalListener listener;
    std::optional<LocalConnection> client;
    std::optional<LocalConnection> served;
  };
  // Uses ASSERT in a void helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE. Readable waits
  // for the connection to reach the listener before Accept is tried.
  static void ConnectTo(std::string_view name, ChannelKind kind, Connected& ends) {
    ASSERT_EQ(ends.listener.Listen(name, kind, &plat::SameUser), kSuccess);
    ends.client = Connect(name, kind);
    ASSERT_TRUE(ends.client);
    ASSERT_TRUE(Readable(ends.listener.Descriptor()));
    ends.served = ends.listener.Accept();
    ASSERT_TRUE(ends.served);
  }
};

TEST_F(LocalChannel, MessagesAndStreamsGoBothWaysBetweenPeersThatKnowEachOther) {
  for (const ChannelKind kind : {ChannelKind::kMessages, ChannelKind::kStream}) {
    Connected ends;
    ASSERT_NO_FATAL_FAILURE(ConnectTo("echo", kind, ends));
    auto& [listener, client, served] = ends;
    // Client and server are both this process, so each end's peer credentials are this process's
    // pid and uid.
    EXPECT_EQ(client->Peer().pid, getpid()) << "the listener";
    EXPECT_EQ(served->Peer().pid, getpid()) << "the client";
    EXPECT_EQ(served->Peer().uid, geteuid());

    ASSERT_TRUE(client->Send(SpanOf("request"), std::nullopt));
    std::uint8_t buffer[16];
    ASSERT_EQ(served->Receive(buffer, std::nullopt), std::optional<std::size_t>(7));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 7), "request");
    ASSERT_TRUE(served->Send(SpanOf("answer"), std::nullopt));
    EXPECT_EQ(client->Receive(buffer, std::nullopt), std::optional<std::size_t>(6));
    // Dropping the served end makes the client's next Receive return nothing.
    served.reset();
    EXPECT_EQ(client->Receive(buffer, std::nullopt), std::nullopt) << "the other end is gone";
  }
}

TEST_F(LocalChannel, APacketLongerThanTheBufferTellsItsWholeLength) {
  Connected ends;
  ASSERT_NO_FATAL_FAILURE(ConnectTo("long", ChannelKind::kMessages, ends));
  auto& [listener, client, served] = ends;
  ASSERT_TRUE(client->Send(SpanOf(std::string(100, 'x')), std::nullopt));
  std::uint8_t buffer[10];
  // The buffer holds only 10 bytes, yet the full packet length of 100 is reported.
  EXPECT_EQ(served->Receive(buffer, std::nullopt), std::optional<std::size_t>(100));
}

TEST_F(LocalChannel, APeerTheRuleRefusesIsClosedBeforeAnythingIsRead) {
  std::vector<plat::PeerCredentials> judged;
  LocalListener listener;
  ASSERT_EQ(listener.Listen("strict", ChannelKind::kMessages,
                            [&](const plat::PeerCredentials& peer) {
                              judged.push_back(peer);
                              return false;
                            }),
            kSuccess);
  auto client = Connect("strict");
  ASSERT_TRUE(client);
  ASSERT_TRUE(Readable(listener.Descriptor()));
  // A refused peer yields no connection, and the client then sees a close with no data and a
  // failing Send.
  EXPECT_FALSE(listener.Accept());
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0].pid, getpid());
  EXPECT_TRUE(ClosedUnheard(*client));
  EXPECT_FALSE(client->Send(SpanOf("late"), plat::DeadlineAfter(0)));
}

TEST_F(LocalChannel, ANameIsTakenByOneListenerAtATime) {
  LocalListener first;
  ASSERT_EQ(first.Listen("taken", ChannelKind::kMessages, &plat::SameUser), kSuccess);
  LocalListener second;
  EXPECT_EQ(second.Listen("taken", ChannelKind::kMessages, &plat::SameUser), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(second.Listen("taken", ChannelKind::kStream, &plat::SameUser), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
      << "whatever its kind";
  // A listener that already listens cannot take a second name.
  EXPECT_EQ(first.Listen("other", ChannelKind::kMessages, &plat::SameUser), static_cast<DWORD>(ERROR_BUSY));

  first.Close();
  // Close removes the socket file, so the name is free again.
  EXPECT_FALSE(Exists("taken"));
  EXPECT_FALSE(Connect("taken"));
  EXPECT_EQ(second.Listen("taken", ChannelKind::kMessages, &plat::SameUser), kSuccess);
}

TEST_F(LocalChannel, ALiveListenerSeesNothingOfAnotherWhoTriesItsName) {
  for (const ChannelKind kind : {ChannelKind::kMessages, ChannelKind::kStream}) {
    LocalListener first;
    ASSERT_EQ(first.Listen("asked", kind, &plat::SameUser), kSuccess);
    LocalListener second;
    EXPECT_EQ(second.Listen("asked", kind, &plat::SameUser), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    pollfd watched{first.Descriptor(), POLLIN, 0};
    // The failed Listen did not probe the name by connecting to the live listener.
    EXPECT_EQ(::poll(&watched, 1, 0), 0) << "no connection waits to be accepted";
  }
}

TEST_F(LocalChannel, ANameThatCouldLeaveTheFolderOrHideInItIsRefused) {
  const std::string longest(80, 'n');
  // An empty name, a leading dot, a separator, a parent reference, spaces, control characters, and
  // 81 characters are all refused; 80 is accepted below.
  for (const std::string& name : std::vector<std::string>{"", ".hidden", "a/b", "..", "a b", "tab\tname", longest + "n"}) {
    LocalListener listener;
    EXPECT_EQ(listener.Listen(name, ChannelKind::kMessages, &plat::SameUser), static_cast<DWORD>(ERROR_INVALID_NAME))
        << name;
    EXPECT_FALSE(Connect(name)) << name;
  }
  LocalListener listener;
  EXPECT_EQ(listener.Listen(longest, ChannelKind::kMessages, &plat::SameUser), kSuccess);
  EXPECT_TRUE(Connect(longest));
}

TEST_F(LocalChannel, ANameNobodyListensOnAnyMoreIsTakenAgain) {
  {
    // The scope closes the socket and leaves its file, so nothing answers on the name.
    const RawName left("left", true);  // closed without removing its file
    ASSERT_TRUE(left.Bound());
  }
  ASSERT_TRUE(Exists("left"));
  LocalListener listener;
  EXPECT_EQ(listener.Listen("left", ChannelKind::kStream, &plat::SameUser), kSuccess);
  EXPECT_TRUE(Connect("left", ChannelKind::kStream));

  std::ofstream(plat::LocalChannelFolder() / "file") << "not a socket";
  LocalListener onFile;
  // A regular file under the name is not a stale socket, so it is neither reclaimed nor removed.
  EXPECT_EQ(onFile.Listen("file", ChannelKind::kMessages, &plat::SameUser), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(Exists("file"));
}

TEST_F(LocalChannel, NamesOfEndedProcessesGoWhenNobodyListensOnThem) {
  ChildProcess live([](const ChildProcess::Link& link) { link.Ready(); });
  ASSERT_TRUE(live.WaitReady());
  ChildProcess gone([](const ChildProcess::Link&) {});
  ASSERT_TRUE(gone.AwaitExit());
  // The ended child's start time may no longer be readable; value_or(1) still yields a name tied
  // to that process id.
  const auto goneStart = plat::ProcessStartTime(gone.Id());
  gone.End();
  const auto liveStart = plat::ProcessStartTime(live.Id());
  ASSERT_TRUE(liveStart);
  const auto self = static_cast<DWORD>(getpid());
  const auto selfStart = plat::ProcessStartTime(self);
  ASSERT_TRUE(selfStart);

  struct Case {
    const char* what;
    std::string name;
    bool listening;
    bool stays;
  };
  const Case cases[] = {
      {"an ended process", plat::ProcessChannelName("x", gone.Id(), goneStart.value_or(1)), false, false},
      {"a process id that another life has now", plat::ProcessChannelName("x", self, *selfStart + 1), false, false},
      {"an ended process, still listened on", plat::ProcessChannelName("y", gone.Id(), goneStart.value_or(1)), true,
       true},
      {"a live process that does not listen yet", plat::ProcessChannelName("x", live.Id(), *liveStart), false, true},
      {"no process's name", "plain", false, true},
  };
  std::vector<std::unique_ptr<RawName>> names;
  for (const auto& c : cases) {
    names.push_back(std::make_unique<RawName>(c.name, c.listening));
    ASSERT_TRUE(names.back()->Bound()) << c.what;
    // Names not listened on are closed at once, leaving stale socket files; the listening one
    // stays open through the checks.
    if (!c.listening) names.back().reset();
  }
  LocalListener listener;
  // Any Listen sweeps the folder: only names of ended process lives that nobody listens on are
  // removed.
  ASSERT_EQ(listener.Listen("next", ChannelKind::kMessages, &plat::SameUser), kSuccess);
  for (const auto& c : cases) EXPECT_EQ(Exists(c.name), c.stays) << c.what;
}

TEST_F(LocalChannel, AFolderThatOthersMayWriteOrThatIsNoFolderIsRefused) {
  const std::filesystem::path folder = plat::LocalChannelFolder();
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  // Each case starts from a fresh folder and then spoils it one way; Listen must refuse with
  // ERROR_ACCESS_DENIED.
  const Case cases[] = {
      {"writable by the group", [&] { ::chmod(folder.c_str(), 0775); }},
      {"writable by everyone", [&] { ::chmod(folder.c_str(), 0777); }},
      {"writable by everyone, sticky", [&] { ::chmod(folder.c_str(), 01777); }},
      {"a link to a folder", [&] {
         std::filesystem::create_directories(root() / "elsewhere");
         std::filesystem::remove(folder);
         std::filesystem::create_directory_symlink(root() / "elsewhere", folder);
       }},
      {"a file", [&] {
         std::filesystem::remove(folder);
         std::ofstream(folder) << "no folder";
       }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    c.prepare();
    LocalListener listener;
    EXPECT_EQ(listener.Listen("name", ChannelKind::kMessages, &plat::SameUser), static_cast<DWORD>(ERROR_ACCESS_DENIED))
        << c.what;
  }
  std::filesystem::remove_all(folder);
  LocalListener listener;
  // A missing folder is made anew with mode 0755.
  EXPECT_EQ(listener.Listen("name", ChannelKind::kMessages, &plat::SameUser), kSuccess) << "made anew";
  struct stat made{};
  ASSERT_EQ(::stat(folder.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0755u);
}

TEST_F(LocalChannel, AFolderOfAnotherUserIsRefused) {
  // The ownership change below needs the superuser's rights.
  if (geteuid() != 0) GTEST_SKIP() << "only a superuser's test can give the folder away";
  std::filesystem::create_directories(plat::LocalChannelFolder());
  ASSERT_EQ(::chown(plat::LocalChannelFolder().c_str(), 65534, 65534), 0);
  LocalListener listener;
  EXPECT_EQ(listener.Listen("name", ChannelKind::kMessages, &plat::SameUser), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(LocalChannel, ClosingLeavesANameThatIsNoLongerItsOwn) {
  LocalListener listener;
  ASSERT_EQ(listener.Listen("moved", ChannelKind::kMessages, &plat::SameUser), kSuccess);
  std::filesystem::remove(plat::LocalChannelFolder() / "moved");
  // Another socket now sits under the listener's name.
  const RawName successor("moved", true);
  ASSERT_TRUE(successor.Bound());
  // Close removes the file only if it is still this listener's own socket; the successor's file
  // stays.
  listener.Close();
  EXPECT_TRUE(Exists("moved"));
}

TEST_F(LocalChannel, AForkedChildKeepsNoDescriptorOfItsParentsChannels) {
  Connected ends;
  ASSERT_NO_FATAL_FAILURE(ConnectTo("parent", ChannelKind::kMessages, ends));
  auto& [listener, client, served] = ends;
  const int descriptors[] = {listener.Descriptor(), client->Descriptor(), served->Descriptor()};
  ChildProcess child([&](const ChildProcess::Link& link) {
    DWORD kept = 0;
    // fcntl F_GETFD fails on a descriptor that is not open, so the count says how many of the
    // parent's descriptors the child still holds.
    for (const int fd : descriptors) kept += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    link.Tell(kept);
    // Nor can it take the parent's name away.
    listener.Close();
    link.Ready();
  });
  EXPECT_EQ(child.Next(), DWORD{0});
  ASSERT_TRUE(child.WaitReady());
  EXPECT_TRUE(Exists("parent"));
  served.reset();
  // The client sees the close only if no other process keeps a copy of the served end open.
  EXPECT_TRUE(ClosedUnheard(*client)) << "the child holds no copy of the served end";
}

// A server whose handler echoes one request, or waits to be let go when the request is
// "wait".
class EchoServer {
 public:
  EchoServer() = default;
  // Release comes first, so handlers held on "wait" return and Stop does not wait on them.
  ~EchoServer() {
    Release();
    server_.Stop();
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  DWORD Start(std::string_view name, std::size_t maxClients,
              plat::PeerRule rule = &plat::SameUser) {
    LocalServer::Options options;
    options.maxClients = maxClients;
    return Start(name, options, std::move(rule));
  }
  DWORD Start(std::string_view name, const LocalServer::Options& options, plat::PeerRule rule = &plat::SameUser) {
    // Each handler reads one request; busy_ counts handlers past that read, and most_ keeps the
    // highest count seen.
    return server_.Start(name, ChannelKind::kMessages, std::move(rule), options, [this](LocalConnection& client) {
      std::uint8_t buffer[64];
      const auto length = client.Receive(buffer, std::nullopt);
      if (!length) return;
      const std::string request(reinterpret_cast<char*>(buffer), *length);
      {
        std::unique_lock lock(lock_);
        ++busy_;
        most_ = std::max(most_, busy_);
        changed_.notify_all();
        // Holds the handler, counted as busy, until Release.
        if (request == "wait") changed_.wait(lock, [&] { return released_; });
        --busy_;
      }
      // The answer is sent after the lock is left, so a slow send does not hold up the counters.
      client.Send(SpanOf(request), std::nullopt);
    });
  }
  // Whether `count` handlers are busy at once within `within`.
  bool AwaitBusy(int count, std::chrono::milliseconds within = ptxtest::kPatience) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, within, [&] { return busy_ == count; });
  }
  void Release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  int Most() {
    std::lock_guard guard(lock_);
    return most_;
  }
  LocalServer& server() { return server_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int busy_ = 0;
  int most_ = 0;
  bool released_ = false;
  LocalServer server_;  // last: stopped before the rest goes
};

// The answer a client gets within ptxtest::kPatience, or nothing.
std::optional<std::string> Answer(const LocalConnection& client) {
  if (!Readable(client.Descriptor())) return std::nullopt;
  std::uint8_t buffer[64];
  // Readable has already seen data or a close, so a zero deadline is enough.
  const auto length = client.Receive(buffer, plat::DeadlineAfter(0));
  if (!length) return std::nullopt;
  return std::string(reinterpret_cast<char*>(buffer), *length);
}

TEST_F(LocalChannel, AServerAnswersOthersWhileAClientSaysNothing) {
  EchoServer echo;
  // Four handlers: the silent client holds one while it waits to be read, and the next is served
  // by another.
  ASSERT_EQ(echo.Start("echo", 4), kSuccess);
  auto silent = Connect("echo");
  auto next = Connect("echo");
  ASSERT_TRUE(silent && next);
  ASSERT_TRUE(next->Send(SpanOf("hello"), std::nullopt));
  EXPECT_EQ(Answer(*next), "hello");
}

TEST_F(LocalChannel, AServerServesNoMoreClientsAtOnceThanItsBound) {
  EchoServer echo;
  ASSERT_EQ(echo.Start("bounded", 2), kSuccess);
  std::vector<LocalConnection> waiting;
  for (int i = 0; i < 2; ++i) {
    auto client = Connect("bounded");
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(SpanOf("wait"), std::nullopt));
    waiting.push_back(std::move(*client));
  }
  ASSERT_TRUE(echo.AwaitBusy(2));
  // Both handlers are held, so this connection waits in the listener's queue.
  auto queued = Connect("bounded");
  ASSERT_TRUE(queued) << "the listener's queue takes it";
  ASSERT_TRUE(queued->Send(SpanOf("queued"), std::nullopt));
  // A third handler would be busy at once (on a loaded machine it may come too late to
  // be seen, never too early).
  EXPECT_FALSE(echo.AwaitBusy(3, std::chrono::milliseconds(300))) << "served only when a handler returns";
  echo.Release();
  for (const auto& client : waiting) EXPECT_EQ(Answer(client), "wait");
  EXPECT_EQ(Answer(*queued), "queued");
  // The peak stays at 2: the queued client was served only after a handler returned.
  EXPECT_EQ(echo.Most(), 2);
}

// Silent clients wait without a handler: the one that speaks is answered at once, however
// many came before it, and each silent one is dropped when its patience is up, or when
// too many wait (the one that waited longest first).
TEST_F(LocalChannel, AServerThatWaitsForTheFirstWordGivesSilentClientsNoHandler) {
  struct Case {
    const char* what;
    std::size_t silent;
    std::size_t maxWaiting;
    DWORD patience;
    std::size_t droppedAtOnce;  // the oldest silent ones, dropped for room
  };
  const Case cases[] = {
      {"many silent clients, room for all", 40, 64, 3000, 0},
      {"more silent clients than room", 12, 8, 60000, 5},  // the speaker needs room too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EchoServer echo;
    LocalServer::Options options;
    options.maxClients = 1;
    options.firstWordPatience = c.patience;
    options.maxWaiting = c.maxWaiting;
    ASSERT_EQ(echo.Start("patient", options), kSuccess);
    std::vector<LocalConnection> silent;
    for (std::size_t i = 0; i < c.silent; ++i) {
      auto client = Connect("patient");
      ASSERT_TRUE(client);
      silent.push_back(std::move(*client));
    }
    auto speaker = Connect("patient");
    ASSERT_TRUE(speaker);
    ASSERT_TRUE(speaker->Send(SpanOf("hello"), std::nullopt));
    EXPECT_EQ(Answer(*speaker), "hello") << "a single handler, never held by the silent clients";
    EXPECT_EQ(echo.Most(), 1);
    for (std::size_t i = 0; i < c.droppedAtOnce; ++i) EXPECT_TRUE(ClosedUnheard(silent[i])) << i;
    if (c.droppedAtOnce == 0) {
      pollfd still{silent.front().Descriptor(), POLLIN, 0};
      EXPECT_EQ(::poll(&still, 1, 0), 0) << "a silent client waits while its patience lasts";
      // Advancing the test clock by the patience ends the wait of every silent client.
      clock().Advance(std::chrono::milliseconds(c.patience));
      for (const auto& client : silent) EXPECT_TRUE(ClosedUnheard(client));
    } else {
      pollfd still{silent.back().Descriptor(), POLLIN, 0};
      EXPECT_EQ(::poll(&still, 1, 0), 0) << "the newest silent client still waits";
    }
  }
}

// Clients that spoke while every handler is busy wait too, and count against the bound
// of those waiting, but are never dropped for room: silent clients that come after them
// make room (the one that waited longest first), and while those that spoke take every
// place, further clients wait in the listener's queue.
TEST_F(LocalChannel, AServerThatWaitsForTheFirstWordKeepsClientsThatSpokeAndDropsSilentOnesForRoom) {
  struct Case {
    const char* what;
    std::size_t spoken;
    std::size_t silentAfter;
  };
  constexpr std::size_t kPlaces = 4;
  const Case cases[] = {
      {"a flood of silent clients while one that spoke waits", 1, 3 * kPlaces},
      {"more clients that spoke than places", kPlaces + 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EchoServer echo;
    LocalServer::Options options;
    options.maxClients = 1;
    options.firstWordPatience = 60000;
    options.maxWaiting = kPlaces;
    ASSERT_EQ(echo.Start("spoken", options), kSuccess);
    auto busy = Connect("spoken");
    ASSERT_TRUE(busy);
    ASSERT_TRUE(busy->Send(SpanOf("wait"), std::nullopt));
    ASSERT_TRUE(echo.AwaitBusy(1));
    std::vector<LocalConnection> spoken;
    for (std::size_t i = 0; i < c.spoken; ++i) {
      auto client = Connect("spoken");
      ASSERT_TRUE(client);
      ASSERT_TRUE(client->Send(SpanOf("spoke"), std::nullopt));
      spoken.push_back(std::move(*client));
    }
    std::vector<LocalConnection> silent;
    for (std::size_t i = 0; i < c.silentAfter; ++i) {
      auto client = Connect("spoken");
      ASSERT_TRUE(client);
      silent.push_back(std::move(*client));
    }
    // Zero when no silent clients come, which also keeps 4 - 6 from wrapping around.
    const std::size_t silentKept = c.silentAfter == 0 ? 0 : kPlaces - c.spoken;
    for (std::size_t i = 0; i + silentKept < silent.size(); ++i) EXPECT_TRUE(ClosedUnheard(silent[i])) << i;
    for (std::size_t i = silent.size() - silentKept; i < silent.size(); ++i) {
      pollfd still{silent[i].Descriptor(), POLLIN, 0};
      EXPECT_EQ(::poll(&still, 1, 0), 0) << "the newest silent clients still wait " << i;
    }
    echo.Release();
    EXPECT_EQ(Answer(*busy), "wait");
    for (std::size_t i = 0; i < spoken.size(); ++i) EXPECT_EQ(Answer(spoken[i]), "spoke") << i;
  }
}

// Places kept for the peers a rule names: while others hold every handler and every
// waiting place, a kept peer is served at once, and another's new client is closed at once
// rather than left waiting in the listener's queue for a place that only a kept peer could
// take.
TEST_F(LocalChannel, AServerServesAKeptPeerWhileOthersHoldEveryPlace) {
  // Atomic because the rule reads it on the server's thread while the test sets it.
  std::atomic<pid_t> keptPeer{0};
  EchoServer echo;
  LocalServer::Options options;
  options.maxClients = 1;
  options.firstWordPatience = 60000;
  options.maxWaiting = 1;
  options.kept = [&keptPeer](const plat::PeerCredentials& peer) { return peer.pid == keptPeer; };
  options.keptClients = 1;
  options.keptWaiting = 1;
  ASSERT_EQ(echo.Start("kept", options), kSuccess);
  auto busy = Connect("kept");
  ASSERT_TRUE(busy);
  ASSERT_TRUE(busy->Send(SpanOf("wait"), std::nullopt));
  ASSERT_TRUE(echo.AwaitBusy(1));
  auto waiting = Connect("kept");
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(waiting->Send(SpanOf("spoke"), std::nullopt));

  auto other = Connect("kept");
  ASSERT_TRUE(other);
  // The result is ignored because the server may have closed this client already.
  static_cast<void>(other->Send(SpanOf("other"), plat::DeadlineAfter(0)));  // it may be closed already
  EXPECT_TRUE(ClosedUnheard(*other));
  ChildProcess kept([](const ChildProcess::Link& link) {
    // Waits for Go, so keptPeer holds this child's pid before it connects.
    link.AwaitGo();
    auto client = Connect("kept");
    link.Tell(client && client->Send(SpanOf("kept"), std::nullopt) && Answer(*client) == "kept" ? 1 : 0);
    link.Ready();
  });
  keptPeer = static_cast<pid_t>(kept.Id());
  kept.Go();
  EXPECT_EQ(kept.Next(), DWORD{1}) << "the kept peer is answered while the others wait";
  echo.Release();
  EXPECT_EQ(Answer(*busy), "wait");
  EXPECT_EQ(Answer(*waiting), "spoke");
}

// Kept places cost the others nothing: more clients than there are waiting places, come
// while the server's thread was held up, are served by the free handlers, none closed for
// want of a place. The server's thread is held in the kept rule, which it asks about a
// second client while a silent one takes the only waiting place.
TEST_F(LocalChannel, AServerWithKeptPlacesServesClientsBeyondItsWaitingPlacesWhileHandlersAreFree) {
  std::promise<void> asked;
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::atomic<bool> first{true};
  EchoServer echo;
  LocalServer::Options options;
  options.maxClients = 8;
  options.firstWordPatience = 60000;
  options.maxWaiting = 1;
  options.kept = [&](const plat::PeerCredentials&) {
    // Only the first call is held, until release or until ptxtest::kPatience runs out.
    if (first.exchange(false)) {
      asked.set_value();
      going.wait_for(ptxtest::kPatience);
    }
    return false;
  };
  options.keptClients = 1;
  options.keptWaiting = 1;
  // Its destructor sets `go` if the test has not, so the held thread goes on even when an ASSERT
  // returns early.
  struct Release {  // the server's thread goes on however the test ends
    std::promise<void>& go;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) go.set_value();
    }
    ~Release() { (*this)(); }
  } release{go};
  ASSERT_EQ(echo.Start("burst", options), kSuccess);
  auto silent = Connect("burst");
  ASSERT_TRUE(silent);
  auto held = Connect("burst");  // past the waiting places: the rule is asked about it
  ASSERT_TRUE(held);
  ASSERT_EQ(asked.get_future().wait_for(ptxtest::kPatience), std::future_status::ready);
  // Sent while the server's thread is still held in the rule.
  ASSERT_TRUE(held->Send(SpanOf("held"), std::nullopt));
  std::vector<LocalConnection> burst;
  // These four arrive while the server's thread is held, more than the single waiting place.
  for (int i = 0; i < 4; ++i) {
    auto client = Connect("burst");
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(SpanOf("burst"), std::nullopt));
    burst.push_back(std::move(*client));
  }
  release();
  EXPECT_EQ(Answer(*held), "held");
  for (std::size_t i = 0; i < burst.size(); ++i) EXPECT_EQ(Answer(burst[i]), "burst") << i;
  // The silent client took the only waiting place and was dropped to make room.
  EXPECT_TRUE(ClosedUnheard(*silent)) << "the silent one made room";
}

TEST_F(LocalChannel, AStoppedServerEndsItsConnectionsAndGivesUpItsName) {
  EchoServer echo;
  ASSERT_EQ(echo.Start("stopping", 4), kSuccess);
  auto silent = Connect("stopping");  // its handler waits for a request without end
  ASSERT_TRUE(silent);
  // Run apart so the test can detect a Stop that waits on the silent client's handler.
  auto stopping = std::async(std::launch::async, [&] { echo.server().Stop(); });
  const bool inTime = stopping.wait_for(ptxtest::kPatience) == std::future_status::ready;
  // Closing the silent client lets its handler return, so the get below cannot hang.
  if (!inTime) silent.reset();  // lets the handler return after all
  EXPECT_TRUE(inTime) << "the stop waited for a client that says nothing";
  stopping.get();
  EXPECT_FALSE(Exists("stopping"));
  EXPECT_FALSE(Connect("stopping"));
  if (silent) {
    EXPECT_TRUE(ClosedUnheard(*silent));
  }
}

TEST_F(LocalChannel, AForkedChildCannotStopItsParentsServer) {
  EchoServer echo;
  ASSERT_EQ(echo.Start("shared", 2), kSuccess);
  ChildProcess child([&](const ChildProcess::Link& link) {
    // The child holds no running part of the server, so the parent's server keeps answering.
    echo.server().Stop();  // returns at once: nothing of it runs here
    link.Ready();
  });
  ASSERT_TRUE(child.WaitReady());
  auto client = Connect("shared");
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Send(SpanOf("still"), std::nullopt));
  EXPECT_EQ(Answer(*client), "still");
}

TEST_F(LocalChannel, AServerDropsPeersItsRuleRefusesWithoutCallingItsHandler) {
  EchoServer echo;
  // The rule refuses every peer, so no handler may run and the peak stays at 0.
  ASSERT_EQ(echo.Start("closed", 2, [](const plat::PeerCredentials&) { return false; }), kSuccess);
  auto client = Connect("closed");
  ASSERT_TRUE(client);
  EXPECT_TRUE(ClosedUnheard(*client));
  EXPECT_EQ(echo.Most(), 0);
}

}  // namespace
