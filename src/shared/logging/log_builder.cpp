/*
 * Picks the file logger or the ETW logger and builds one initialised instance. The mechanism
 * argument or a registry value makes the choice; Build checks its arguments, makes the logger and
 * hands it over with one reference taken. BuildDefault is Build without an application name.
 */
#include "shared/logging/log_builder.h"

#include "shared/logging/etw_logging.h"
#include "shared/logging/file_logger.h"
#include "shared/registry/obfuscated_reg_key.h"


namespace ETWLogging {
namespace {

constexpr int kFileMechanism = 1;
constexpr WCHAR kMechanismValue[] = u"Logging Mechanism";

bool ChoosesFileLogger(int mechanism, Fennrock::CRegKey* key) {
  if (mechanism == kFileMechanism) return true;
  DWORD value = 0;
  if (key != nullptr) {
    // A missing or unreadable value counts as 0 and so chooses the ETW logger; when a key is
    // given, HKLM is never consulted.
    if (key->QueryDWORDValue(kMechanismValue, value) != ERROR_SUCCESS) value = 0;
    return value == kFileMechanism;
  }
  Fennrock::CObfuscatedRegKey logging;
  // Opened as a scrambled key for querying only; if it cannot be opened, the ETW logger is chosen.
  if (logging.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Logging", KEY_QUERY_VALUE) != ERROR_SUCCESS) return false;
  if (logging.QueryDWORDValue(kMechanismValue, value) != ERROR_SUCCESS) value = 0;
  return value == kFileMechanism;
}

}  // namespace

CDefaultLogBuilder& CDefaultLogBuilder::Instance() {
  static CDefaultLogBuilder builder;
  return builder;
}

bool CDefaultLogBuilder::BuildDefault(LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism,
                                      std::unique_ptr<CLoggingIf>& logger, Fennrock::CRegKey* key) {
  return Build(nullptr, group, module, host, mechanism, logger, key);
}

bool CDefaultLogBuilder::Build(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism,
                               std::unique_ptr<CLoggingIf>& logger, Fennrock::CRegKey* key) {
  // The choice comes before the argument checks, so the registry is read even for a call that then
  // returns false.
  const bool fileLogger = ChoosesFileLogger(mechanism, key);
  if (logger || (group != nullptr && *group == 0) || (host != nullptr && *host == 0)) return false;
  DWORD result = ERROR_SUCCESS;
  std::unique_ptr<CLoggingIf> built;
  if (fileLogger) {
    built = MakeUniqueNoThrow<CLogging>();
    if (!built) return false;
    result = built->Initialize(group, module, host);
  } else {
    auto etw = MakeUniqueNoThrow<CETWLogging>();
    if (!etw) return false;
    result = etw->InitializeEx(application, group, module, host, nullptr);
    // If the extended initialisation with the application name fails, the plain one is tried
    // without it, and only its result counts.
    if (result != ERROR_SUCCESS) result = etw->Initialize(group, module, host);
    built = std::move(etw);
  }
  if (result != ERROR_SUCCESS) return false;
  // `logger` is written only on success, so after any failure it stays empty.
  logger = std::move(built);
  logger->AddRef();
  return true;
}

}  // namespace ETWLogging
