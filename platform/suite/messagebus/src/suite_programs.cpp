/*
 * Finds the suite's programs in the registry once, at construction, keeping each program's number
 * with its host path. ProgramOf then compares the file id of the program a process runs with those
 * of the kept paths. A program whose registry value or file cannot be found is left out, so its
 * processes count as kNoProgram.
 */
#include "suite_programs.h"

#include <win32/files/path.h>
#include <win32/kernel/detached_process.h>
#include <windows.h>

#include <optional>
#include <string>

namespace msgbus {
namespace {

// The string value `name` of HKLM or HKCR `path`; nothing when it is missing.
std::optional<std::u16string> RegistryText(HKEY root, const char16_t* path, const char16_t* name, DWORD view) {
  WCHAR text[MAX_PATH] = {};
  // The size is given in bytes, as RegGetValueW expects; a value longer than the buffer fails the
  // call and counts as missing.
  DWORD size = sizeof text;
  if (RegGetValueW(root, path, name, RRF_RT_REG_SZ | view, nullptr, text, &size) != ERROR_SUCCESS) return std::nullopt;
  return std::u16string(text);
}

std::optional<std::string> HostFile(const std::optional<std::u16string>& folder, std::u16string_view file) {
  if (!folder || folder->empty()) return std::nullopt;
  std::u16string path = *folder;
  // A backslash is added only when the folder lacks one, so "C:\App" and "C:\App\" both give
  // "C:\App\file".
  if (path.back() != u'\\') path += u'\\';
  const auto host = plat::HostPathOf(path + std::u16string(file));
  if (!host) return std::nullopt;
  return host->string();
}

}  // namespace

SuitePrograms::SuitePrograms() {
  const auto add = [this](WORD program, const std::optional<std::string>& host) {
    if (host) programs_.emplace_back(program, *host);
  };
  add(kServiceHostProgram, HostFile(RegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Platform\\HvSvcHost",
                                                 u"InstallDir", RRF_SUBKEY_WOW6464KEY),
                                    u"HvSvHost.exe"));
  // The alert program's path comes from the default value of its class's LocalServer32 key, handed
  // to RunnableProgram rather than joined with a file name.
  if (const auto server = RegistryText(HKEY_CLASSES_ROOT, u"CLSID\\{C13F71BC-CC67-40A4-BEF2-1CBF44BD2A6D}\\LocalServer32",
                                       nullptr, 0))
    add(kAlertProgram, plat::RunnableProgram(*server));
  add(kModuleHostProgram, HostFile(RegistryText(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Karvell", u"szInstallDir64",
                                                RRF_SUBKEY_WOW6432KEY),
                                   u"ModuleHost.exe"));
}

WORD SuitePrograms::ProgramOf(pid_t process) const {
  const auto running = plat::ProgramFileId(process);
  if (!running) return kNoProgram;
  for (const auto& [program, host] : programs_)
    if (plat::FileIdOf(host) == running) return program;
  return kNoProgram;
}

WORD ParticipantProgram(std::u16string_view listedName) {
  if (listedName == u"AlertManager") return kAlertManagerParticipant;
  if (listedName == u"SettingsManager") return kSettingsManagerParticipant;
  // Any other name, an empty one included, is kOtherParticipant.
  return kOtherParticipant;
}

}  // namespace msgbus
