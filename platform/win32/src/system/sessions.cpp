/*
 * Reports session numbers: 0 for a process that MarkServiceProcess has marked as a service,
 * otherwise 1. The PTX_SESSION environment variable overrides either value when it holds only a
 * decimal number.
 */
#include <win32/files/machine.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/sync.h>
#include <win32/system/sessions.h>
#include <winerror.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

constexpr DWORD kServiceSession = 0;
constexpr DWORD kUserSession = 1;
constexpr DWORD kNoConsoleSession = 0xFFFFFFFF;

std::atomic<bool> gServiceProcess{false};

}  // namespace

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  // Only the calling process can be asked about.
  if (sessionId == nullptr || processId != GetCurrentProcessId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD session = gServiceProcess.load() ? kServiceSession : kUserSession;
  if (const char* text = std::getenv("PTX_SESSION"); text != nullptr && *text != '\0') {
    const std::string_view digits(text);
    DWORD given = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), given);
    // Text with anything but digits, or a number too large for a DWORD, is ignored.
    if (error == std::errc() && end == digits.data() + digits.size()) session = given;
  }
  *sessionId = session;
  return TRUE;
}

DWORD WTSGetActiveConsoleSessionId() {
  const auto user = plat::MachineSetting("console_user");
  // Only a console_user setting that is present but empty means no console session; unset or
  // non-empty, the answer is session 1.
  return user.has_value() && user->empty() ? kNoConsoleSession : kUserSession;
}

namespace plat {

void MarkServiceProcess() { gServiceProcess.store(true); }

}  // namespace plat
