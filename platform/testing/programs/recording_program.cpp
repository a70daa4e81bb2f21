// A program that only notes how it was started: one line appended to the machine root's
// "platform/recorded_starts" ($PTX_ROOT), its process id and then its arguments, each
// after a tab. Tests name it where the product starts a program (a browser's open
// command, say) and read the line back (ptxtest/recording_program.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* root = std::getenv("PTX_ROOT");
  if (root == nullptr) return 2;
  std::string line = std::to_string(getpid());
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  line += "\n";
  const std::string folder = std::string(root) + "/platform";
  mkdir(folder.c_str(), 0755);  // a fresh root may not have it yet
  const std::string file = folder + "/recorded_starts";
  const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  const bool written = write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(out);
  return written ? 0 : 1;
}
