/*
 * Serves the installed service's backend from files of the machine root. VerdictOf takes the
 * online flags and the signature from reputation-table lines that match the caller's digest, and
 * the local flags from the decisions file. Keep rewrites that file with one entry set or removed.
 * The file is read afresh on each call, so a decision kept by one process shows in the next
 * VerdictOf of any process on that root.
 */
#include "machine_backend.h"

#include <suite_stand_in/reputation_table.h>
#include <win32/files/machine.h>
#include <win32/text/casefold.h>
#include <win32/text/utf.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <unistd.h>
#include <utility>

namespace qxapi_stand_in {
namespace {

using Decisions = std::map<std::u16string, std::pair<DWORD, std::u16string>>;  // by lower-case path

std::filesystem::path DecisionsPath() { return plat::MachineRoot() / kDecisionsFile; }

Decisions ReadDecisions() {
  Decisions decisions;
  std::ifstream in(DecisionsPath());
  std::string line;
  // A missing file yields no decisions; lines without a tab, or with no hexadecimal flags before
  // the tab, are skipped.
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    unsigned long flags = 0;
    if (std::sscanf(line.substr(0, tab).c_str(), "%lx", &flags) != 1) continue;
    const std::u16string path = plat::Utf8ToUtf16(line.substr(tab + 1));
    // A later line for the same path in another case replaces an earlier one and keeps the later
    // spelling.
    decisions[plat::ToLower(path)] = {static_cast<DWORD>(flags), path};
  }
  return decisions;
}

// Written aside and renamed into place, so that another process reads it whole.
void WriteDecisions(const Decisions& decisions) {
  const std::filesystem::path file = DecisionsPath();
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::filesystem::path written = file;
  // The process id in the aside file's name keeps two writing processes from sharing one aside
  // file.
  written += "." + std::to_string(::getpid());
  {
    // Scoped so that the stream is closed before the rename below.
    std::ofstream out(written, std::ios::trunc);
    char flags[16];
    for (const auto& [key, decision] : decisions) {
      std::snprintf(flags, sizeof flags, "%lx", static_cast<unsigned long>(decision.first));
      out << flags << '\t' << plat::Utf16ToUtf8(decision.second) << '\n';
    }
  }
  // Rename errors are ignored, which leaves the previous file as it was.
  std::filesystem::rename(written, file, ignored);
}

DWORD FlagOf(const std::string& word) {
  static constexpr std::array<std::pair<const char*, DWORD>, 5> kWords{{{"allow", HVQX_APP_ALLOW},
                                                                        {"deny", HVQX_APP_DENY},
                                                                        {"question", HVQX_APP_QUESTION},
                                                                        {"exploit", HVQX_APP_EXPLOIT},
                                                                        {"halvex", HVQX_APP_HALVEX}}};
  // An unknown word, such as "signed", gives 0 and so adds no bit.
  for (const auto& [name, flag] : kWords)
    if (plat::EqualsNoCase(plat::Utf8ToUtf16(word), plat::Utf8ToUtf16(name))) return flag;
  return 0;
}

}  // namespace

HRESULT MachineBackend::Record(Call, bool) { return S_OK; }

Verdict MachineBackend::VerdictOf(const std::u16string& path, const std::u16string& text) {
  Verdict verdict;
  if (!text.empty()) {
    for (const auto& line : suite_stand_in::ReadReputationTable(plat::MachineRoot() / suite_stand_in::kReputationTableFile)) {
      if (line.kind != "program" || !plat::EqualsNoCase(plat::Utf8ToUtf16(line.key), text)) continue;
      // The words of every matching line are OR-ed together, so lines "allow" and "question" for
      // one digest give both bits.
      for (const std::string& word : line.words) {
        verdict.onlineFlags |= FlagOf(word);
        if (plat::EqualsNoCase(plat::Utf8ToUtf16(word), u"signed")) verdict.signatureRecognized = TRUE;
      }
    }
  }
  const Decisions decisions = ReadDecisions();
  if (const auto found = decisions.find(plat::ToLower(path)); found != decisions.end())
    verdict.localFlags = found->second.first;
  return verdict;
}

void MachineBackend::Keep(const std::u16string& path, DWORD localFlags) {
  std::lock_guard guard(decisionsLock_);
  Decisions decisions = ReadDecisions();
  // Flags 0 removes the entry rather than keeping one with no bits.
  if (localFlags == 0)
    decisions.erase(plat::ToLower(path));
  else
    decisions[plat::ToLower(path)] = {localFlags, path};
  WriteDecisions(decisions);
}

}  // namespace qxapi_stand_in
