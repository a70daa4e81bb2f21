/*
 * Keeps the process environment in a case-insensitive map that is filled lazily with default
 * variables built from the machine's known folders and settings, and serves the get, set and
 * expand calls from it. Every access goes through WithVariables, which takes the lock and fills
 * the map on first use. When the machine root changes, the map is emptied and marked unfilled, so
 * the next access rebuilds the defaults for the new root and drops variables set before.
 */
#include <knownfolders.h>
#include <win32/text/casefold.h>
#include <win32/files/env.h>
#include <win32/files/known_folders.h>
#include <win32/kernel/lasterror.h>
#include <win32/files/machine.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <map>
#include <mutex>
#include <utility>

#include "text/text_out.h"

namespace plat {
namespace {

// Values by name; a name keeps the spelling it was first set with.
using Variables = std::map<std::u16string, std::u16string, LessNoCase>;

struct EnvironmentState {
  std::mutex lock;
  bool filled = false;
  Variables variables;
};

EnvironmentState& Environment() {
  // The root-change callback is installed once, when the state is first built.
  static EnvironmentState state = [] {
    OnMachineRootChanged([] {
      auto& s = Environment();
      std::lock_guard guard(s.lock);
      s.filled = false;
      s.variables.clear();
    });
    return EnvironmentState{};
  }();
  return state;
}

// A folder that cannot be resolved becomes empty text, so variables built from it reduce to
// fragments such as "\Temp".
std::u16string KnownFolder(REFKNOWNFOLDERID id) { return KnownFolderPath(id).value_or(std::u16string()); }

// The variables of a 64-bit process on a fresh machine.
Variables Defaults() {
  const std::u16string user = Utf8ToUtf16(MachineSettingName("user_name", "User"));
  const std::u16string computer = Utf8ToUtf16(MachineSetting("computer_name", "PTX-PC"));
  const std::u16string windows = KnownFolder(FOLDERID_Windows);
  const std::u16string system = KnownFolder(FOLDERID_System);
  const std::u16string profile = KnownFolder(FOLDERID_Profile);
  const std::u16string temp = KnownFolder(FOLDERID_LocalAppData) + u"\\Temp";
  // Drive variables take the first two characters: a profile of C:\Users\User gives HOMEDRIVE C:
  // and HOMEPATH \Users\User. TEMP and TMP share one value.
  return {
      {u"ALLUSERSPROFILE", KnownFolder(FOLDERID_ProgramData)},
      {u"APPDATA", KnownFolder(FOLDERID_RoamingAppData)},
      {u"CommonProgramFiles", KnownFolder(FOLDERID_ProgramFilesCommon)},
      {u"CommonProgramFiles(x86)", KnownFolder(FOLDERID_ProgramFilesCommonX86)},
      {u"CommonProgramW6432", KnownFolder(FOLDERID_ProgramFilesCommonX64)},
      {u"COMPUTERNAME", computer},
      {u"ComSpec", system + u"\\cmd.exe"},
      {u"HOMEDRIVE", profile.substr(0, 2)},
      {u"HOMEPATH", profile.substr(2)},
      {u"LOCALAPPDATA", KnownFolder(FOLDERID_LocalAppData)},
      {u"OS", u"Windows_NT"},
      {u"Path", system + u";" + windows + u";" + system + u"\\Wbem;" + system + u"\\WindowsPowerShell\\v1.0\\"},
      {u"PATHEXT", u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
      {u"PROCESSOR_ARCHITECTURE", u"AMD64"},
      {u"ProgramData", KnownFolder(FOLDERID_ProgramData)},
      {u"ProgramFiles", KnownFolder(FOLDERID_ProgramFiles)},
      {u"ProgramFiles(x86)", KnownFolder(FOLDERID_ProgramFilesX86)},
      {u"ProgramW6432", KnownFolder(FOLDERID_ProgramFilesX64)},
      {u"PUBLIC", KnownFolder(FOLDERID_Public)},
      {u"SystemDrive", windows.substr(0, 2)},
      {u"SystemRoot", windows},
      {u"TEMP", temp},
      {u"TMP", temp},
      {u"USERDOMAIN", computer},
      {u"USERNAME", user},
      {u"USERPROFILE", profile},
      {u"windir", windows},
  };
}

// Runs `use` on the variables of the current machine root, under the lock.
template <class Use>
auto WithVariables(Use use) {
  auto& s = Environment();
  std::lock_guard guard(s.lock);
  if (!s.filled) {
    s.variables = Defaults();
    s.filled = true;
  }
  return use(s.variables);
}

// The map's comparator makes the lookup case-insensitive, so "path" finds Path.
std::optional<std::u16string> Lookup(const Variables& variables, std::u16string_view name) {
  const auto it = variables.find(name);
  if (it == variables.end()) return std::nullopt;
  return it->second;
}

// Copies text up to each pair of percent signs and replaces a known name with its value; text
// after the last unmatched percent is copied as it stands.
std::u16string Expand(const Variables& variables, std::u16string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto open = text.find(u'%', i);
    const auto close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
    // With no closing percent, the rest is copied by the append after the loop.
    if (close == std::u16string_view::npos) break;
    out.append(text.substr(i, open - i));
    // An empty %% is never looked up and keeps its first percent sign.
    const auto value = close > open + 1 ? Lookup(variables, text.substr(open + 1, close - open - 1)) : std::nullopt;
    // In "%X%OS%" with X unknown, the first percent is kept, then %OS% expands, giving
    // "%XWindows_NT".
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Not a variable: the percent sign stays, and the closing one may open the next.
      out += u'%';
      i = open + 1;
    }
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace

std::optional<std::u16string> EnvironmentValue(std::u16string_view name) {
  return WithVariables([&](const Variables& variables) { return Lookup(variables, name); });
}

}  // namespace plat

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto value = plat::EnvironmentValue(name);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // Set to success so that a 0 return for an empty value can be told apart from a missing
  // variable.
  SetLastError(ERROR_SUCCESS);
  return plat::detail::CopyOut(*value, buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  const std::u16string_view text = name != nullptr ? name : u"";
  // Empty names are refused, as are names with = anywhere after the first character; a leading =
  // is allowed.
  if (text.empty() || text.find(u'=', 1) != std::u16string_view::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return plat::WithVariables([&](plat::Variables& variables) {
    const auto it = variables.find(text);
    // A null value deletes the variable, and deleting one that does not exist still succeeds.
    if (value == nullptr) {
      if (it != variables.end()) variables.erase(it);
    } else if (it != variables.end()) {
      it->second = value;
    } else {
      variables.emplace(std::u16string(text), value);
    }
    return TRUE;
  });
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto expanded = plat::ExpandEnvironment(source);
  plat::detail::CopyOut(expanded, destination, size);
  // The count includes the terminator and does not depend on whether destination was large enough:
  // expanding to C:\Windows returns 11 for any size.
  return static_cast<DWORD>(expanded.size() + 1);
}

std::u16string plat::ExpandEnvironment(std::u16string_view text) {
  return WithVariables([&](const Variables& variables) { return Expand(variables, text); });
}
