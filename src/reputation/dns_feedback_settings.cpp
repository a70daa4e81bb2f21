#include "reputation/dns_feedback_settings.h"

#include "reputation/dns_feedback.h"
#include "shared/registry/ptx_registry.h"
#include "shared/registry/registry_value.h"

#include <win32/text/codepage.h>

namespace dns_feedback {
namespace {

constexpr char16_t kFeedbackKey[] = u"Software\\Halvex\\PTX\\DNSFeedback";
constexpr char16_t kProductKey[] = u"SOFTWARE\\Halvex\\PTX";
constexpr std::size_t kMaxPath = 260;  // paths and the server name stay below it

std::optional<DWORD> ReadDword(LPCWSTR name) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kFeedbackKey, name, &type, &value, &size, 0) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::u16string> ReadText(LPCWSTR key, LPCWSTR name) {
  std::u16string text;
  if (ReadRegistryString(HKEY_LOCAL_MACHINE, key, name, text, 0) != ERROR_SUCCESS) return std::nullopt;
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  if (text.empty() || text.size() >= kMaxPath) return std::nullopt;
  return text;
}

// The folder of the loaded proxy/stub library, "Install Dir" over it.
std::u16string InstallDirectory() {
  std::u16string folder;
  if (auto configured = ReadText(kProductKey, u"Install Dir")) {
    folder = *configured;
  } else if (const HMODULE module = GetModuleHandleW(u"PtxSvcPs.dll")) {
    WCHAR path[kMaxPath] = {};
    const DWORD length = GetModuleFileNameW(module, path, kMaxPath);
    if (length > 0 && length < kMaxPath) {
      folder.assign(path, length);
      folder.erase(folder.find_last_of(u'\\') == std::u16string::npos ? 0 : folder.find_last_of(u'\\') + 1);
    }
  }
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder;
}

}  // namespace

RunSettings ReadRunSettings(const std::string& serial) {
  RunSettings settings;
  settings.installDirectory = InstallDirectory();
  settings.certificateFile = settings.installDirectory + u"data\\SqClient.crt";
  settings.keyFile = settings.installDirectory + u"data\\SqClient.key";
  settings.caFile = settings.installDirectory + u"data\\Sq_CA.crt";
  settings.server = ReadText(kFeedbackKey, u"server").value_or(plat::MultiByteToWide(kDefaultFeedbackServer, CP_ACP));
  settings.serial = serial;
  if (settings.serial.empty()) {
    const auto stored = ReadText(kFeedbackKey, u"serial");
    settings.serial = stored ? plat::WideToMultiByte(*stored, CP_ACP) : kDefaultFeedbackSerial;
  }
  if (const auto port = ReadDword(u"port"); port && *port >= 1 && *port <= 65535) settings.port = *port;
  if (const auto size = ReadDword(u"store size"); size && *size >= 1024 && *size <= 10485760) settings.storeSize = *size;
  if (const auto timeout = ReadDword(u"timeout")) settings.timeoutMs = *timeout;
  return settings;
}

}  // namespace dns_feedback
