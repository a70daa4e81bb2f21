/*
 * Decides whether another user could run a program started from this process, and when it cannot,
 * copies the program and the loaded libraries that user cannot reach into a folder that user can
 * read. UnreachableBy walks every component of an absolute path with stat. Folders need search
 * permission and the final file needs read permission, and the first obstacle is returned as text.
 * CannotActAs needs an effective uid of 0 and opens up the machine root's platform folder before
 * checking it. PlaceProgramFor uses the program in place when everything is reachable; otherwise
 * it copies it with those libraries and points LD_LIBRARY_PATH at the copied lib folder.
 */
#include <ptxtest/other_user.h>

#include <win32/files/machine.h>

#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace ptxtest {
namespace {

// Picks a single permission class as the kernel does: uid 0 passes outright, the owner is judged
// by the owner bits only, the file's group by the group bits only, and everyone else by the other
// bits. For example, a 0705 file refuses a member of its group even though others may read it.
// Only `group` is compared, so supplementary groups play no part.
bool Allows(const struct stat& status, uid_t user, gid_t group, mode_t owner, mode_t members, mode_t others) {
  if (user == 0) return true;
  if (status.st_uid == user) return (status.st_mode & owner) != 0;
  if (status.st_gid == group) return (status.st_mode & members) != 0;
  return (status.st_mode & others) != 0;
}

// rwxr-xr-x (0755): anyone may enter and read what is placed, and only the owner may write.
constexpr auto kOpen = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                       std::filesystem::perms::others_exec;

// The libraries this process loaded that `user` cannot reach. One whose file is gone (loaded
// from the machine root of an earlier test, since removed) is no program's dependency.
std::vector<std::filesystem::path> UnreachableLibraries(uid_t user, gid_t group) {
  struct Found {
    uid_t user;
    gid_t group;
    std::vector<std::filesystem::path> libraries;
  } found{user, group, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& into = *static_cast<Found*>(data);
        // Entries without an absolute name, such as the main program's empty one, are skipped
        // below.
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        std::error_code error;
        if (!name.empty() && name.front() == '/' && std::filesystem::exists(name, error) &&
            UnreachableBy(name, into.user, into.group))
          into.libraries.emplace_back(name);
        // Returning 0 keeps dl_iterate_phdr going through every loaded object.
        return 0;
      },
      &found);
  return found.libraries;
}

}  // namespace

std::optional<std::string> UnreachableBy(const std::filesystem::path& path, uid_t user, gid_t group) {
  const std::filesystem::path absolute = std::filesystem::absolute(path);
  std::filesystem::path folder;
  // Builds the path up from the root one component at a time; for /a/b/f, folder becomes /, /a,
  // /a/b, then /a/b/f.
  for (auto part = absolute.begin(); part != absolute.end(); ++part) {
    folder /= *part;
    struct stat status{};
    // stat runs with this process's rights, not with those of `user`.
    if (::stat(folder.c_str(), &status) != 0) return folder.string() + " cannot be looked at";
    const bool last = std::next(part) == absolute.end();
    if (!S_ISDIR(status.st_mode)) {
      // A non-folder is accepted only as the last component and only when readable; a file met
      // earlier in the path is reported as unreadable.
      if (last && Allows(status, user, group, S_IRUSR, S_IRGRP, S_IROTH)) return std::nullopt;
      return folder.string() + " may not be read by user " + std::to_string(user);
    }
    // Folders need the execute (search) bit of whichever class Allows selects.
    if (!Allows(status, user, group, S_IXUSR, S_IXGRP, S_IXOTH))
      return "user " + std::to_string(user) + " may not enter " + folder.string();
  }
  // Reached only when the last component is itself a folder the user may enter.
  return std::nullopt;
}

std::optional<std::string> CannotActAs(uid_t user) {
  if (::geteuid() != 0) return "only a superuser's test can act as another user";
  const std::filesystem::path root = plat::MachineRoot();
  std::error_code error;
  std::filesystem::create_directories(root / "platform", error);
  // Errors from creating and opening are ignored here, because the reachability check below
  // reports the outcome.
  for (const auto& folder : {root, root / "platform"}) std::filesystem::permissions(folder, kOpen, error);
  // `user` is passed as the group as well, so group bits count only for a group whose id equals
  // the uid.
  return UnreachableBy(root / "platform", user, user);
}

ProgramForUser PlaceProgramFor(uid_t user, gid_t group, const std::filesystem::path& program,
                               const std::filesystem::path& folder) {
  ProgramForUser placed;
  const auto libraries = UnreachableLibraries(user, group);
  // Nothing is copied when no library is out of reach and the program is reachable; the
  // environment stays empty.
  if (libraries.empty() && !UnreachableBy(program, user, group)) {
    placed.program = program;
    return placed;
  }
  std::error_code error;
  std::filesystem::create_directories(folder / "lib", error);
  for (const auto& made : {folder, folder / "lib"}) std::filesystem::permissions(made, kOpen, error);
  // Checked before any copy, so on failure `program` stays empty and only the reason is set.
  if (const auto why = UnreachableBy(folder / "lib", user, group)) {
    placed.unreachable = *why;
    return placed;
  }
  placed.program = folder / program.filename();
  const auto place = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (!error) std::filesystem::permissions(to, kOpen, error);
    // Only the first failure is kept; later copies still run.
    if (error && placed.unreachable.empty()) placed.unreachable = "cannot place " + from.string() + ": " + error.message();
  };
  place(program, placed.program);
  for (const auto& library : libraries) place(library, folder / "lib" / library.filename());
  // The copies keep only their file names, so the loader finds them through this variable.
  placed.environment.push_back("LD_LIBRARY_PATH=" + (folder / "lib").string());
  return placed;
}

}  // namespace ptxtest
