/*
 * Starts a program as a child process whose stdout and stderr go into one pipe, and answers
 * polling queries on that output. The constructor builds argv and envp once, keeping the strings
 * in args_ and env_ so the pointer arrays stay valid for the child. The given entries and PTX_ROOT
 * replace inherited variables of the same name. Reads never block and append to text_, which Says,
 * SaysLine and Output share.
 */
#include <ptxtest/program_process.h>

#include <ptxtest/patience.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace ptxtest {
namespace {

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Matches by the part before '=', so PATH=/x replaces an inherited PATH.
bool Replaced(std::string_view entry, const std::vector<std::string>& replacements) {
  for (const auto& replacement : replacements)
    if (NameOf(replacement) == NameOf(entry)) return true;
  return false;
}

}  // namespace

ProgramProcess::ProgramProcess(const std::filesystem::path& program, std::vector<std::string> args, Options options)
    : args_(std::move(args)) {
  args_.insert(args_.begin(), program.string());
  // Pointers are taken only after args_ stops changing, since a later insertion could move the
  // strings.
  for (auto& arg : args_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  env_ = std::move(options.environment);
  env_.push_back("PTX_ROOT=" + options.root.string());
  for (char** name = environ; *name != nullptr; ++name)
    if (!Replaced(*name, env_)) env_.emplace_back(*name);
  for (auto& entry : env_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
  int ends[2] = {-1, -1};
  // Without a pipe no child starts; child_ stays empty, Signal does nothing and ExitCode gives
  // nullopt.
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  output_.reset(ends[0]);
  const std::optional<uid_t> user = options.user;
  // Only what is safe after a fork of a threaded process: descriptors and exec.
  child_.emplace([&](const ChildProcess::Link&) {
    // When switching user fails, the child returns without exec.
    if (user && !BecomeUser(*user, *user)) return;
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::execve(argv_[0], argv_.data(), envp_.data());
  });
  ::close(ends[1]);
  ::fcntl(output_.get(), F_SETFL, O_NONBLOCK);
}

// Resetting in the body ends the child before output_ and the argument and environment storage are
// destroyed.
ProgramProcess::~ProgramProcess() { child_.reset(); }

void ProgramProcess::Read() {
  char buffer[4096];
  // Stops at the first read that returns 0 or -1, including EAGAIN on the non-blocking pipe, so it
  // takes only what is already there.
  for (ssize_t got; output_.valid() && (got = ::read(output_.get(), buffer, sizeof buffer)) > 0;)
    text_.append(buffer, static_cast<size_t>(got));
}

bool ProgramProcess::Says(std::string_view text) {
  return Eventually([&] {
    Read();
    return text_.find(text) != std::string::npos;
  });
}

bool ProgramProcess::SaysLine(std::string_view line) {
  // The leading newline lets the first line match, and the trailing one means a line counts only
  // once it is complete.
  const std::string wanted = "\n" + std::string(line) + "\n";
  return Eventually([&] {
    Read();
    return ("\n" + text_).find(wanted) != std::string::npos;
  });
}

const std::string& ProgramProcess::Output() {
  Read();
  return text_;
}

void ProgramProcess::Signal(int signal) const {
  if (child_) ::kill(static_cast<pid_t>(child_->Id()), signal);
}

std::optional<int> ProgramProcess::ExitCode() const { return child_ ? child_->ExitCode() : std::nullopt; }

}  // namespace ptxtest
