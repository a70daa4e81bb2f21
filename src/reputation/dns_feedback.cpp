#include "reputation/dns_feedback.h"

#include "reputation/dns_feedback_names.h"
#include "reputation/dns_feedback_settings.h"
#include "reputation/libfeedback/feedback.h"
#include "shared/logging/logging.h"
#include "shared/registry/registry_value.h"

#include <win32/system/dns_cache.h>
#include <win32/text/codepage.h>
#include <win32/text/wstring.h>

#include <memory>
#include <mutex>
#include <vector>

namespace dns_feedback {
namespace {

constexpr char16_t kLogFile[] = u"NrxFeedBack";
constexpr char16_t kFeedBack[] = u"FeedBackDNSCache";
constexpr char16_t kEnum[] = u"EnumDNSCache";
constexpr char16_t kOptInKey[] = u"Software\\Halvex\\Vesc\\Settings\\Optin";

std::mutex& RunLock() {
  static std::mutex lock;
  return lock;
}

bool SameIgnoringCase(std::u16string a, std::u16string b) {
  CharLowerBuffW(a.data(), static_cast<DWORD>(a.size()));
  CharLowerBuffW(b.data(), static_cast<DWORD>(b.size()));
  return a == b;
}

// The names resolved in this run go to `sent` (they are in the process's set now).
bool EnumerateCache(const std::u16string& server, std::vector<std::u16string>& sent) {
  const HMODULE dnsapi = GetModuleHandleW(u"dnsapi.dll");
  if (dnsapi == nullptr) {
    ETW_LOG(4, kLogFile, kEnum, u"[DNS_FB] Cannot load dnsapi.dll");
    return false;
  }
  const auto table = reinterpret_cast<DnsGetCacheDataTableFunction>(GetProcAddress(dnsapi, "DnsGetCacheDataTable"));
  if (table == nullptr) {
    ETW_LOG(4, kLogFile, kEnum, u"[DNS_FB] Cannot get DnsGetCacheDataTable");
    return false;
  }
  const auto free = reinterpret_cast<decltype(&DnsFree)>(GetProcAddress(dnsapi, "DnsFree"));
  PDNS_CACHE_ENTRY entries = nullptr;
  if (!table(&entries) || entries == nullptr) return false;

  SentNames& names = ProcessSentNames();
  for (PDNS_CACHE_ENTRY entry = entries; entry != nullptr;) {
    if (entry->wType == DNS_TYPE_A && entry->pszName != nullptr) {
      CharLowerW(entry->pszName);
      const std::u16string name = entry->pszName;
      if (!name.empty() && name != u"localhost" && !SameIgnoringCase(name, server)) {
        if (names.Insert(name)) {
          ETW_LOG(3, kLogFile, kEnum, u"[DNS_FB] DNS feedback: %s", name.c_str());
          sent.push_back(name);
          feedback_gethostbyname(plat::WideToMultiByte(name, CP_ACP).c_str());
        } else {
          ETW_LOG(3, kLogFile, kEnum, u"[DNS_FB] Domain %s was already sent before", name.c_str());
        }
      }
    }
    const PDNS_CACHE_ENTRY next = entry->pNext;
    if (free != nullptr) {
      free(entry->pszName, DnsFreeFlat);
      free(entry, DnsFreeFlat);
    }
    entry = next;
  }
  return !sent.empty();
}

// Logs a failed step and shuts the library down.
bool Failed(const char16_t* message, int result) {
  ETW_LOG(4, kLogFile, kFeedBack, message, result);
  feedback_shutdown_ssl();
  return false;
}

bool Run(const std::string& serial) {
  if (!GetFeedbackOptIn()) {
    ETW_LOG(1, kLogFile, kFeedBack, u"[DNS_FB] User doesn't allow dsn feedback");
    return false;
  }
  const RunSettings settings = ReadRunSettings(serial);
  const std::string server = plat::WideToMultiByte(settings.server, CP_ACP);
  const std::string certificate = plat::WideToMultiByte(settings.certificateFile, CP_ACP);
  const std::string key = plat::WideToMultiByte(settings.keyFile, CP_ACP);
  const std::string ca = plat::WideToMultiByte(settings.caFile, CP_ACP);

  int result = feedback_setup_ssl();
  if (result != frc_OK) {
    ETW_LOG(4, kLogFile, kFeedBack, u"[DNS_FB] feedback_setup_ssl failed, iRet=%d", result);
    return false;
  }
  if ((result = feedback_set_server(server.c_str(), static_cast<int>(settings.port))) != frc_OK) {
    return Failed(u"[DNS_FB] feedback_set_server failed, iRet=%d", result);
  }
  ETW_LOG(3, kLogFile, kFeedBack, u"[DNS_FB] feedback_set_server succeeded with %S", server.c_str());
  if ((result = feedback_set_certs(certificate.c_str(), key.c_str(), ca.c_str())) != frc_OK) {
    return Failed(u"[DNS_FB] feedback_set_certs failed, iRet=%d", result);
  }
  if ((result = feedback_setopt_mem_store(settings.storeSize)) != frc_OK) {
    return Failed(u"[DNS_FB] feedback_setopt_mem_store failed, iRet=%d", result);
  }
  if ((result = feedback_setopt_product_id(kFeedbackProductName, sizeof kFeedbackProductName - 1)) != frc_OK) {
    return Failed(u"[DNS_FB] feedback_setopt_product_id failed, iRet=%d", result);
  }
  if ((result = feedback_setopt_serial_number(settings.serial.data(), static_cast<int>(settings.serial.size()))) !=
      frc_OK) {
    return Failed(u"[DNS_FB] feedback_setopt_serial_number failed, iRet=%d", result);
  }
  if ((result = feedback_setopt_log_dns(1)) != frc_OK) {
    ETW_LOG(4, kLogFile, kFeedBack, u"[DNS_FB] feedback_setopt_log_dns failed, iRet=%d", result);
  }
  std::vector<std::u16string> sent;
  if (!EnumerateCache(settings.server, sent)) {
    ETW_LOG(4, kLogFile, kFeedBack, u"[DNS_FB] EnumDNSCache: no data to feedback");
    feedback_shutdown_ssl();
    return false;
  }
  if ((result = feedback_transmit(settings.timeoutMs)) != frc_OK) {
    // What this run resolved never reached the service: a later run reports it again.
    for (const std::u16string& name : sent) ProcessSentNames().Remove(name);
    return Failed(u"[DNS_FB] feedback_transmit failed, iRet=%d", result);
  }
  ETW_LOG(3, kLogFile, kFeedBack, u"[DNS_FB] feedback_transmit succeeded");
  feedback_shutdown_ssl();
  ETW_LOG(3, kLogFile, kFeedBack, u"[DNS_FB] DNS feedback succeeded");
  return true;
}

}  // namespace
}  // namespace dns_feedback

bool GetFeedbackOptIn() {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  return ReadRegistryValue(HKEY_LOCAL_MACHINE, dns_feedback::kOptInKey, u"Submit", &type, &value, &size, kRegValueEnciphered) ==
             ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof value && value != 0;
}

bool EnumDNSCache(const std::u16string& server) {
  std::vector<std::u16string> sent;
  return dns_feedback::EnumerateCache(server, sent);
}

bool FeedBackDNSCache(const std::string& serial) {
  const std::lock_guard guard(dns_feedback::RunLock());
  return dns_feedback::Run(serial);
}

DWORD WINAPI FeedBackDNSCacheThreadProc(LPVOID serial) {
  const std::unique_ptr<std::u16string> wide(static_cast<std::u16string*>(serial));
  FeedBackDNSCache(wide != nullptr ? plat::WideToMultiByte(*wide, CP_ACP) : std::string());
  return 0;
}
