/*
 * Reads the learning-mode request packed into one enciphered registry DWORD and checks its levels
 * and duration. On Process it either records an end time, reports the mode running, or deletes
 * both values once the end time has passed. Read must run first: Process does nothing unless Read
 * set m_valid, and it relies on the m_endTime and m_days that Read filled.
 */
#include "engine/service/learning_mode.h"

#include "reputation/solvique.h"
#include "shared/logging/logging.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/reg_key.h"
#include "shared/registry/registry_value.h"

#include <comdef.h>

namespace {

constexpr WCHAR kLearningModeFile[] = u"LearningMode";
constexpr WCHAR kReadFunction[] = u"CPTXLearningMode::Read";
constexpr WCHAR kProcessFunction[] = u"CPTXLearningMode::Process";
constexpr WCHAR kLearningModeValue[] = u"LearningMode";
constexpr WCHAR kLearningModeEndValue[] = u"LearningModeEnd";
constexpr ULONGLONG kSecondsPerDay = 86400;
constexpr DWORD kInvalidRequest = 5;  // what Read answers for a request it rejects

// Levels 1, 2 and 4 are the only ones accepted; any other nibble rejects the request.
bool IsValidLevel(DWORD level) { return level == 1 || level == 2 || level == 4; }

const WCHAR* ErrorText(DWORD error) { return _com_error(HRESULT_FROM_WIN32(error)).ErrorMessage(); }

void DeleteProductValue(LPCWSTR name) {
  Fennrock::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kPtxProductKey, KEY_SET_VALUE) == ERROR_SUCCESS) key.DeleteValue(name);
}

}  // namespace

DWORD CPTXLearningMode::Read() {
  DWORD raw = 0;
  DWORD type = 0;
  DWORD size = sizeof raw;
  DWORD error = ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kLearningModeValue, &type, &raw, &size,
                                  kRegValueEnciphered);
  if (error == ERROR_FILE_NOT_FOUND) {
    ETW_LOG(1, kLearningModeFile, kReadFunction, u"Learning mode setting is not present");
    return error;
  }
  if (error != ERROR_SUCCESS) {
    ETW_LOG(4, kLearningModeFile, kReadFunction, u"Failed to read learning mode from registry: %d %s", error,
            ErrorText(error));
    return error;
  }
  ETW_LOG(3, kLearningModeFile, kReadFunction, u"Learning mode setting read from registry: %d", raw);
  // Bits 0-3 hold the learning level, 4-7 learning outbound-only, 8-11 the after level, 12-15
  // after outbound-only, and 16-23 the days. For example, 0x00070412 gives level 2, outbound-only
  // 1, after level 4, after outbound-only 0 and 7 days.
  m_learningLevel = raw & 0xF;
  m_learningOutboundOnly = (raw >> 4) & 0xF;
  m_afterLevel = (raw >> 8) & 0xF;
  m_afterOutboundOnly = (raw >> 12) & 0xF;
  m_days = (raw >> 16) & 0xFF;
  ETW_LOG(3, kLearningModeFile, kReadFunction, u"Security level in learning mode: %d", m_learningLevel);
  ETW_LOG(3, kLearningModeFile, kReadFunction, u"Outbound-only in learning mode: %d", m_learningOutboundOnly);
  ETW_LOG(3, kLearningModeFile, kReadFunction, u"Security level after learning mode: %d", m_afterLevel);
  ETW_LOG(3, kLearningModeFile, kReadFunction, u"Outbound-only after learning mode: %d", m_afterOutboundOnly);
  // Zero days is rejected too; m_valid stays FALSE, so Process answers kNothing, although the
  // fields above keep the rejected values.
  if (!IsValidLevel(m_learningLevel) || !IsValidLevel(m_afterLevel) || m_days == 0) {
    ETW_LOG(4, kLearningModeFile, kReadFunction, u"Learning mode settings was REJECTED because of invalid data");
    return kInvalidRequest;
  }
  // The request counts as valid from here on, even if the end time below cannot be read.
  m_valid = TRUE;

  ULONGLONG end = 0;
  size = sizeof end;
  error = ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kLearningModeEndValue, &type, &end, &size,
                            kRegValueEnciphered);
  // The end time counts only when exactly eight bytes were read; any other size leaves m_endTime
  // 0, so Process starts the mode again.
  if (error == ERROR_SUCCESS && size == sizeof end) {
    m_endTime = end;
    ETW_LOG(3, kLearningModeFile, kReadFunction, u"Learning mode end time was read from registry");
    return ERROR_SUCCESS;
  }
  m_endTime = 0;
  if (error == ERROR_SUCCESS) error = ERROR_INVALID_DATA;  // not the 8 bytes of an end time
  // A missing end time is the normal state before the mode has started, so only other errors are
  // logged.
  if (error != ERROR_FILE_NOT_FOUND) {
    ETW_LOG(4, kLearningModeFile, kReadFunction, u"Failed to read learning mode end date from registry: %d %s", error,
            ErrorText(error));
  }
  return error;
}

DWORD CPTXLearningMode::Process() {
  if (!m_valid) return kNothing;
  const auto now = static_cast<ULONGLONG>(SolviqueNow());
  if (m_endTime != 0) {
    if (now >= m_endTime) {
      DeleteProductValue(kLearningModeValue);
      DeleteProductValue(kLearningModeEndValue);
      ETW_LOG(3, kLearningModeFile, kProcessFunction, u"Learning mode expired");
      return kEnded;
    }
    ETW_LOG(3, kLearningModeFile, kProcessFunction, u"Learning mode is active");
    return kRunning;
  }
  // On the first Process of a valid request, the end is now plus the days in seconds; 7 days gives
  // now + 604800.
  m_endTime = now + m_days * kSecondsPerDay;
  const DWORD error = WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kLearningModeEndValue, REG_BINARY,
                                         &m_endTime, sizeof m_endTime, kRegValueEnciphered);
  if (error == ERROR_SUCCESS) {
    ETW_LOG(3, kLearningModeFile, kProcessFunction,
            u"Learning mode starts and end date was written into registry of %d days from now", m_days);
  } else {
    ETW_LOG(4, kLearningModeFile, kProcessFunction, u"Failed to write learning mode end date into registry: %d %s",
            error, ErrorText(error));
  }
  // Running is answered even when the write failed; the next Read then finds no end time, and the
  // mode starts again from that moment.
  return kRunning;
}
