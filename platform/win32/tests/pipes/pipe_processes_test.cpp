// Named pipes between processes: a server in another process, its instance limit and its
// first instance, the users each side lets in, machine roots that keep their pipes apart,
// a killed server's leftover socket, and where the sockets lie.
#include "pipes/pipe_fixture.h"

#include <ptxtest/child_process.h>
#include <ptxtest/other_user.h>
#include <win32/channels/local_channel.h>
#include <win32/files/machine.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

using namespace pipetest;
using ptxtest::ChildProcess;

// The user id the child processes switch to with BecomeUser; tests that need it skip when
// CannotActAs gives a reason.
constexpr uid_t kOtherUser = 65534;
// Open mode for Serve with FILE_FLAG_FIRST_PIPE_INSTANCE, so creation fails while any instance of
// the name exists elsewhere.
constexpr DWORD kFirst = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;

class PipesAcrossProcesses : public ptxtest::MachineTest {
 protected:
  // The pipe sockets in a machine root's channel folder.
  static std::vector<std::string> PipeSockets(const std::filesystem::path& root) {
    // Entries are kept as bare file names, so the lists from two different roots can be compared
    // directly.
    std::vector<std::string> sockets;
    // The error_code overload turns a missing platform/run folder into an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root / "platform" / "run", ec))
      if (entry.is_socket() && entry.path().filename().string().starts_with("pipe-"))
        sockets.push_back(entry.path().filename().string());
    return sockets;
  }
};

// What `text` written to `pipe` and a reply read from it come to: the reply, or "" when
// either failed.
std::string AskOver(HANDLE pipe, const std::string& text) {
  // Each direction has its own Operation and event, and OutcomeOn waits only within the patience,
  // reporting ERROR_IO_INCOMPLETE otherwise. A silent peer therefore yields "" instead of a hang.
  Operation write;
  // FALSE with ERROR_IO_PENDING is the normal start of an overlapped write; any other error ends
  // the exchange.
  if (::WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &write.overlapped) == FALSE &&
      GetLastError() != ERROR_IO_PENDING)
    return "";
  if (write.OutcomeOn(pipe).error != kOk) return "";
  std::vector<char> reply(256);
  Operation read;
  if (::ReadFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), nullptr, &read.overlapped) == FALSE &&
      GetLastError() != ERROR_IO_PENDING)
    return "";
  const Outcome outcome = read.OutcomeOn(pipe);
  // Only the bytes the read reported are used: "answer:question" takes 15 of the 256.
  return outcome.error == kOk ? std::string(reply.data(), outcome.bytes) : "";
}

// In a child: serves one instance of `name` and answers one request with "answer:"
// and the request, telling the parent 0 once it listens (else the error), then 1 once it
// answered; ends its instance when the parent says go.
void AnswerOnce(const ChildProcess::Link& link, const std::string& name, LPSECURITY_ATTRIBUTES security = nullptr) {
  // The parent reads each Tell with Next: first 0 or an error, then 1 once the reply is written.
  UniqueHandle pipe = Serve(name, 1, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 4096, security);
  // A failed creation is reported in place of 0, and the child then stops.
  if (!pipe) return link.Tell(GetLastError());
  Operation waiting;
  const DWORD waits = ErrorOf(ConnectNamedPipe(pipe.get(), &waiting.overlapped));
  // ERROR_IO_PENDING means the instance listens and is reported as kOk; any other code is passed
  // on unchanged.
  link.Tell(waits == ERROR_IO_PENDING ? kOk : waits);
  // If no client connects within the patience, the child returns without telling 1.
  if (waiting.OutcomeOn(pipe.get()).error != kOk) return;
  std::vector<char> request(256);
  Operation read;
  ::ReadFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), nullptr, &read.overlapped);
  // The ReadFile result is left unchecked because OutcomeOn reports either its completion or
  // ERROR_IO_INCOMPLETE.
  const Outcome got = read.OutcomeOn(pipe.get());
  if (got.error != kOk) return;
  // "question" becomes "answer:question".
  const std::string reply = "answer:" + std::string(request.data(), got.bytes);
  Operation write;
  ::WriteFile(pipe.get(), reply.data(), static_cast<DWORD>(reply.size()), nullptr, &write.overlapped);
  if (write.OutcomeOn(pipe.get()).error != kOk) return;
  // 1 is told only after the write completed, so the parent knows the reply is already in the
  // pipe.
  link.Tell(1);
  link.AwaitGo();
  // The instance is closed only after the parent's Go, which lets the parent start a read first.
  // Ready then tells the parent the instance is gone.
  pipe.reset();
  link.Ready();
}

TEST_F(PipesAcrossProcesses, AServerInAnotherProcessAnswersAndItsNameIsItsOwn) {
  ChildProcess server([](const ChildProcess::Link& link) { AnswerOnce(link, "across"); });
  ASSERT_EQ(server.Next(), kOk) << "listening";
  // The child already holds the name, so asking for a first instance fails with
  // ERROR_ACCESS_DENIED.
  EXPECT_FALSE(Serve("across", 1, kFirst));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "the first instance is the other's";
  // The child served with an instance limit of 1, so another plain instance is refused with
  // ERROR_PIPE_BUSY.
  EXPECT_FALSE(Serve("across"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY)) << "its instances live in its process";

  const UniqueHandle client = Open("across");
  ASSERT_TRUE(client) << GetLastError();
  EXPECT_FALSE(Open("across"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY)) << "its one instance is taken";
  EXPECT_EQ(AskOver(client.get(), "question"), "answer:question");
  ASSERT_EQ(server.Next(), DWORD{1});

  std::vector<char> buffer(8);
  // The read is started before Go, so it is still pending when the child closes its end. It then
  // completes with ERROR_BROKEN_PIPE and 0 bytes.
  Operation pending;
  ASSERT_EQ(ErrorOf(::ReadFile(client.get(), buffer.data(), 8, nullptr, &pending.overlapped)),
            static_cast<DWORD>(ERROR_IO_PENDING));
  server.Go();
  EXPECT_EQ(pending.OutcomeOn(client.get()), (Outcome{ERROR_BROKEN_PIPE, 0})) << "the server closed its end";
  // Waiting for Ready puts the final Open after the child's reset.
  ASSERT_TRUE(server.WaitReady());
  EXPECT_FALSE(Open("across"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no instance is left";
}

TEST_F(PipesAcrossProcesses, AKilledServersPipeBreaksAndItsLeftoverSocketStopsNoNextFirstInstance) {
  ChildProcess server([](const ChildProcess::Link& link) { AnswerOnce(link, "killed"); });
  ASSERT_EQ(server.Next(), kOk);
  const UniqueHandle client = Open("killed");
  ASSERT_TRUE(client) << GetLastError();
  std::vector<char> buffer(8);
  Operation pending;
  ASSERT_EQ(ErrorOf(::ReadFile(client.get(), buffer.data(), 8, nullptr, &pending.overlapped)),
            static_cast<DWORD>(ERROR_IO_PENDING));
  // End stops the child without the Go and Ready steps of AnswerOnce.
  server.End();
  EXPECT_EQ(pending.OutcomeOn(client.get()), (Outcome{ERROR_BROKEN_PIPE, 0}));
  // The killed server's socket stays in the root's channel folder.
  ASSERT_EQ(PipeSockets(root()).size(), 1u) << "left behind";

  // The leftover socket does not block a new first instance, and a client can still open it.
  const UniqueHandle next = Serve("killed", 1, kFirst);
  ASSERT_TRUE(next) << GetLastError();
  EXPECT_TRUE(Open("killed")) << GetLastError();
}

TEST_F(PipesAcrossProcesses, TwoMachineRootsKeepOnePipeNameApart) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ptxroot-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a mutable string.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path other = pattern;
  // Removed deletes the second root when the test ends, also after an early ASSERT return, and
  // ignores errors.
  struct Removed {
    std::filesystem::path path;
    ~Removed() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } removed{other};
  ChildProcess elsewhere([&](const ChildProcess::Link& link) {
    // The child switches to the other root before serving, so its first instance belongs to that
    // root.
    plat::SetMachineRoot(other);
    const UniqueHandle pipe = Serve("shared", 1, kFirst);
    link.Tell(pipe ? kOk : GetLastError());
    link.Ready();
  });
  ASSERT_EQ(elsewhere.Next(), kOk);
  ASSERT_TRUE(elsewhere.WaitReady());

  // kFirst succeeds here only if the other root's instance does not count for this root.
  const UniqueHandle here = Serve("shared", 1, kFirst);
  ASSERT_TRUE(here) << "a first instance on this root too: " << GetLastError();
  const UniqueHandle client = Open("shared");
  ASSERT_TRUE(client) << GetLastError();
  Operation waiting;
  // ERROR_PIPE_CONNECTED means the client opened at 266 is already joined to this root's instance.
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(here.get(), &waiting.overlapped)), static_cast<DWORD>(ERROR_PIPE_CONNECTED))
      << "the client reached this root's instance";
  EXPECT_EQ(PipeSockets(root()), PipeSockets(other)) << "one name, one socket in each root";
  EXPECT_EQ(PipeSockets(root()).size(), 1u);
}

TEST_F(PipesAcrossProcesses, EverySocketOfAPipeIsAFileOfTheRootsChannelFolder) {
  Connected ends;
  ASSERT_NO_FATAL_FAILURE(ConnectBoth("where", ends));
  // substr drops the 8-character "socket:[" and the closing bracket: "socket:[12345]" gives
  // "12345".
  std::set<std::string> mine;  // "socket:[inode]" of this process's descriptors
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with("socket:[")) mine.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/unix");
  std::string line;
  // Each row's columns are slot, references, protocol, flags, type, state, inode and an optional
  // path.
  std::getline(table, line);  // the heading
  std::size_t named = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, path;
    fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path;
    // Sockets of other processes, and unnamed ones whose path is empty, are skipped.
    if (mine.count(inode) == 0 || path.empty()) continue;
    ++named;
    // In this table a leading '@' marks an abstract name, which has no file.
    EXPECT_NE(path.front(), '@') << "an abstract name: " << path;
    // Bound through the folder's descriptor: the name is the file in the folder.
    const auto file = plat::LocalChannelFolder() / std::filesystem::path(path).filename();
    struct stat status{};
    // lstat checks the socket file itself instead of following a link.
    EXPECT_TRUE(::lstat(file.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) << path;
  }
  EXPECT_EQ(named, 2u) << "the listener and the connection it accepted carry its name; the client's none";
}

TEST_F(PipesAcrossProcesses, AnotherUserIsRefusedEitherWay) {
  if (const auto why = ptxtest::CannotActAs(kOtherUser)) GTEST_SKIP() << *why;
  {
    SCOPED_TRACE("a client of another user");
    const UniqueHandle server = Serve("mine");
    ASSERT_TRUE(server);
    ChildProcess client([](const ChildProcess::Link& link) {
      if (!ptxtest::BecomeUser(kOtherUser, kOtherUser)) return;
      link.Tell(Open("mine") ? kOk : GetLastError());
    });
    // This is the error the other user's Open received.
    EXPECT_EQ(client.Next(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "told so by the server";
    Operation waiting;
    // A still-pending ConnectNamedPipe shows that the refused client did not use up the instance.
    EXPECT_EQ(ErrorOf(ConnectNamedPipe(server.get(), &waiting.overlapped)), static_cast<DWORD>(ERROR_IO_PENDING))
        << "the instance still listens";
  }
  {
    SCOPED_TRACE("a server of another user");
    const std::filesystem::path folder = plat::LocalChannelFolder();
    // The channel folder is recreated and handed to the other user, so that user's child can
    // create its socket there.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    ChildProcess server([](const ChildProcess::Link& link) {
      if (!ptxtest::BecomeUser(kOtherUser, kOtherUser)) return;
      const UniqueHandle pipe = Serve("theirs");
      link.Tell(pipe ? kOk : GetLastError());
      link.Ready();
    });
    ASSERT_EQ(server.Next(), kOk);
    ASSERT_TRUE(server.WaitReady());
    EXPECT_FALSE(Open("theirs"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
}

TEST_F(PipesAcrossProcesses, ADescriptorGrantingEveryoneLetsAnotherUserIn) {
  if (const auto why = ptxtest::CannotActAs(kOtherUser)) GTEST_SKIP() << *why;
  // A single entry grants Everyone read and write.
  EveryoneAllowed security({GENERIC_READ | GENERIC_WRITE});
  const UniqueHandle server = Serve("open", 1, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 4096, security.get());
  ASSERT_TRUE(server) << GetLastError();
  Operation waiting;
  // The instance listens before the child starts, so the child's Open has something to reach.
  ASSERT_EQ(ErrorOf(ConnectNamedPipe(server.get(), &waiting.overlapped)), static_cast<DWORD>(ERROR_IO_PENDING));

  ChildProcess client([](const ChildProcess::Link& link) {
    if (!ptxtest::BecomeUser(kOtherUser, kOtherUser)) return;
    const UniqueHandle pipe = Open("open");
    if (!pipe) return link.Tell(GetLastError());
    link.Tell(kOk);
    // The second Tell reports whether the reply was exactly "welcome".
    link.Tell(AskOver(pipe.get(), "let in") == "welcome" ? kOk : ERROR_INVALID_DATA);
  });
  // The first Next is the child's Open succeeding.
  ASSERT_EQ(client.Next(), kOk);
  ASSERT_EQ(waiting.OutcomeOn(server.get()), Outcome{});
  std::vector<char> request(16);
  Operation read;
  ::ReadFile(server.get(), request.data(), static_cast<DWORD>(request.size()), nullptr, &read.overlapped);
  // 6 bytes is "let in".
  EXPECT_EQ(read.OutcomeOn(server.get()), (Outcome{kOk, 6}));
  Operation write;
  ::WriteFile(server.get(), "welcome", 7, nullptr, &write.overlapped);
  // The second Next confirms the child read "welcome".
  EXPECT_EQ(client.Next(), kOk);
}

}  // namespace
