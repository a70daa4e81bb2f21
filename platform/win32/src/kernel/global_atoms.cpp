/*
 * Keeps global atoms per machine root. Each root has its own case-insensitive map from name to
 * atom and reference count, with atoms handed out in order from 0xC000. Every call takes the one
 * mutex and works on the current root's table, made on first use; DropGlobalAtoms removes that
 * table on a restart.
 */
#include <win32/kernel/atom.h>

#include <win32/text/casefold.h>
#include <win32/kernel/lasterror.h>
#include <win32/files/machine.h>

#include <winerror.h>

#include <map>
#include <mutex>
#include <string>

namespace {

constexpr ATOM kFirstStringAtom = 0xC000;
constexpr std::size_t kMaxAtomName = 255;

struct Entry {
  ATOM atom = 0;
  ULONG references = 0;
};

// One machine root's table.
struct Table {
  // Names that differ only in case share one entry and one atom.
  std::map<std::u16string, Entry, plat::LessNoCase> names;
  ATOM next = kFirstStringAtom;
};

struct Atoms {
  std::mutex lock;
  std::map<std::string, Table> tables;  // by machine root; guarded by lock

  Table& Current() { return tables[plat::MachineRoot().string()]; }
};

Atoms& TheAtoms() {
  static auto* atoms = new Atoms;  // used until the process ends
  return *atoms;
}

}  // namespace

namespace plat::detail {

// A restart of the current machine: its atoms are gone.
void DropGlobalAtoms() {
  Atoms& atoms = TheAtoms();
  std::lock_guard guard(atoms.lock);
  atoms.tables.erase(MachineRoot().string());
}

}  // namespace plat::detail

ATOM GlobalAddAtomW(LPCWSTR name) {
  const std::u16string text = name != nullptr ? std::u16string(name) : std::u16string();
  // Empty names and names longer than 255 characters are refused.
  if (text.empty() || text.size() > kMaxAtomName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Atoms& atoms = TheAtoms();
  std::lock_guard guard(atoms.lock);
  Table& table = atoms.Current();
  const auto found = table.names.find(text);
  if (found != table.names.end()) {
    ++found->second.references;
    return found->second.atom;
  }
  // ATOM is a 16-bit word, so next wraps to 0 after the last value, which marks the table full;
  // deleted atoms are not handed out again.
  if (table.next == 0) {  // every string atom is taken
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const ATOM atom = table.next++;
  table.names.emplace(text, Entry{atom, 1});
  return atom;
}

ATOM GlobalFindAtomW(LPCWSTR name) {
  if (name != nullptr && *name != 0) {
    Atoms& atoms = TheAtoms();
    std::lock_guard guard(atoms.lock);
    Table& table = atoms.Current();
    const auto found = table.names.find(std::u16string_view(name));
    if (found != table.names.end()) return found->second.atom;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

ATOM GlobalDeleteAtom(ATOM atom) {
  Atoms& atoms = TheAtoms();
  std::lock_guard guard(atoms.lock);
  Table& table = atoms.Current();
  // The map is keyed by name, so finding an atom takes a linear scan.
  for (auto entry = table.names.begin(); entry != table.names.end(); ++entry) {
    if (entry->second.atom != atom) continue;
    // Returns 0 on success; the entry goes only when its count reaches zero.
    if (--entry->second.references == 0) table.names.erase(entry);
    return 0;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  // An unknown atom is returned unchanged, with ERROR_INVALID_HANDLE set.
  return atom;
}
