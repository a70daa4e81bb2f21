/*
 * Makes this process a child subreaper for the object's lifetime, so orphaned descendants are
 * re-parented to it. On destruction it kills and reaps the processes it adopted. They are found by
 * scanning /proc for processes whose parent is this process but whose session differs from its
 * own, which leaves out ordinary children started in the same session.
 */
#include <ptxtest/patience.h>
#include <ptxtest/subreaper.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ptxtest {
namespace {

struct Parentage {
  pid_t parent = 0;
  pid_t session = 0;
};

// Fields 4 and 6 of "/proc/<id>/stat"; the program name (field 2) is in parentheses and
// may hold blanks and parentheses itself.
std::optional<Parentage> ParentageOf(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // Searching from the end skips any ')' inside the name.
  const auto name = text.rfind(')');
  if (name == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name + 1));
  char state = 0;
  Parentage parentage;
  pid_t group = 0;
  // The state and process-group fields are read only to step past them.
  if (!(fields >> state >> parentage.parent >> group >> parentage.session)) return std::nullopt;
  return parentage;
}

}  // namespace

Subreaper::Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

Subreaper::~Subreaper() {
  // Each adopted process is killed and waited for, so none stays a zombie; subreaping is turned
  // off only afterwards.
  for (const pid_t process : Adopted()) {
    ::kill(process, SIGKILL);
    int status = 0;
    ::waitpid(process, &status, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::vector<pid_t> Subreaper::Adopted() {
  const pid_t self = ::getpid();
  const pid_t session = ::getsid(0);
  std::vector<pid_t> adopted;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto parentage = ParentageOf(entry.path() / "stat");
    if (parentage && parentage->parent == self && parentage->session != session)
      adopted.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return adopted;
}

bool Subreaper::Ends(pid_t process) {
  return Eventually([process] {
    int status = 0;
    // WNOHANG keeps each poll from blocking; a process counts as ended only once this process
    // reaps it, so it must be a child.
    return ::waitpid(process, &status, WNOHANG) == process;
  });
}

}  // namespace ptxtest
