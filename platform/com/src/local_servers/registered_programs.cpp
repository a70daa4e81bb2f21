/*
 * Collects the program files the machine root registers to be started: each class's LocalServer32
 * command line and each service's ImagePath, reduced to file ids. RunsRegisteredProgram compares a
 * process's program file with this list. The list is kept in one cache under its own mutex and
 * read again when it is a second old or MachineRoot changes.
 */
#include "local_servers/registered_programs.h"

#include "activation/registry_text.h"

#include <win32/base/no_destructor.h>
#include <win32/files/machine.h>
#include <win32/kernel/detached_process.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

namespace plat::com {
namespace {

constexpr char16_t kServices[] = u"SYSTEM\\CurrentControlSet\\Services";
// How long the programs read stay good: a program registered meanwhile is known within it.
constexpr std::chrono::seconds kFreshFor{1};

// The registered programs of one machine root, as last read.
struct KnownPrograms {
  std::mutex lock;
  std::filesystem::path root;
  std::optional<std::chrono::steady_clock::time_point> read;
  std::vector<FileId> files;
};

// Classes come first, then services. Duplicates collapse, and entries with no usable program add
// nothing.
std::vector<FileId> ReadRegisteredPrograms() {
  std::vector<FileId> files;
  const auto add = [&files](const std::optional<FileId>& file) {
    if (file && std::find(files.begin(), files.end(), *file) == files.end()) files.push_back(*file);
  };
  for (const std::u16string& clsid : RegistrySubKeys(HKEY_CLASSES_ROOT, u"CLSID"))
    add(RegisteredProgram(RegistryText(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\LocalServer32", nullptr)));
  for (const std::u16string& service : RegistrySubKeys(HKEY_LOCAL_MACHINE, kServices)) add(ServiceProgram(service));
  return files;
}

}  // namespace

// Gives nullopt when there is no command line, no runnable program in it, or no file id for that
// program.
std::optional<FileId> RegisteredProgram(const std::optional<std::u16string>& commandLine) {
  const auto program = commandLine ? RunnableProgram(*commandLine) : std::nullopt;
  return program ? FileIdOf(*program) : std::nullopt;
}

std::optional<FileId> ServiceProgram(std::u16string_view service) {
  return RegisteredProgram(
      RegistryText(HKEY_LOCAL_MACHINE, std::u16string(kServices) + u"\\" + std::u16string(service), u"ImagePath"));
}

// A process whose program file cannot be identified gives false before the lock is taken or the
// registry read.
bool RunsRegisteredProgram(pid_t process) {
  const auto program = ProgramFileId(process);
  if (!program) return false;
  static NoDestructor<KnownPrograms> known;
  std::lock_guard guard(known->lock);
  const auto now = std::chrono::steady_clock::now();
  const std::filesystem::path root = MachineRoot();
  // For example, a list read at t serves a call at t+0.4s but is read again at t+1.0s, or at once
  // if the root changed. The lock is held through the reread, so concurrent callers wait instead
  // of reading too.
  if (!known->read || known->root != root || now - *known->read >= kFreshFor) {
    known->files = ReadRegisteredPrograms();
    known->root = root;
    known->read = now;
  }
  return std::find(known->files.begin(), known->files.end(), *program) != known->files.end();
}

}  // namespace plat::com
