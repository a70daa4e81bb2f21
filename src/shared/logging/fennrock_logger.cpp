/*
 * Routes the core library's log messages through one process-wide handler pointer held in an
 * atomic. LogV installs the static default handler when none is registered, formats the text and
 * passes it on. RegisterHandler and UnregisterHandler change the pointer by compare-and-swap and
 * report refusals through Log itself. UnregisterHandler briefly stores other handlers in the slot
 * so its reports reach the intended ones.
 */
#include "shared/logging/fennrock_logger.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace Fennrock {
namespace {

constexpr DWORD kMessageBufferCapacity = 1024;
constexpr WCHAR kSourceFile[] = u"Logging\\internal_logging";
constexpr WCHAR kRegisterFunction[] = u"Fennrock::CLogger::RegisterHandler";
constexpr WCHAR kUnregisterFunction[] = u"Fennrock::CLogger::UnregisterHandler";

// The registered handler. The library does not own it.
std::atomic<ILoggingHandler*> g_handler{nullptr};

ILoggingHandler* DefaultHandler() {
  // A function-local static gives one stable address, which RegisterHandler compares against so
  // that any handler may replace it.
  static CDefaultLoggingHandler handler;
  return &handler;
}

// Handlers appear in reports as the low 32 bits of their address.
DWORD LowBits(const ILoggingHandler* handler) {
  // On 64-bit builds the upper half of the address is dropped.
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(handler));
}

}  // namespace

DWORD CDefaultLoggingHandler::Log(DWORD type, LPCWSTR file, LPCWSTR function, int line, LPCWSTR message) {
  const WCHAR* format = nullptr;
  switch (type) {
    case 0:
      return ERROR_SUCCESS;
    case 1:
      format = u"%s(%d): [INFO]: [%s]: %s\n";
      break;
    case 2:
      format = u"%s(%d): [ERROR]: [%s]: %s\n";
      break;
    default:
      format = u"%s(%d): [UNKNOWN]: [%s]: %s\n";
      break;
  }
  OutputDebugStringW(plat::FormatW(format, file, line, function, message).c_str());
  return ERROR_SUCCESS;
}

DWORD CLogger::LogV(DWORD type, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) {
  ILoggingHandler* handler = g_handler.load();
  if (handler == nullptr) {
    if (const DWORD error = RegisterHandler(DefaultHandler()); error != ERROR_SUCCESS) return error;
    handler = g_handler.load();
    if (handler == nullptr) return ERROR_INVALID_STATE;  // unregistered meanwhile
  }
  // The count excludes the terminator and is negative for a format it cannot use; the string's own
  // terminator slot gives _vsnwprintf_s room for one more character.
  const int length = _vscwprintf(format, args);
  if (length >= 0) {
    try {
      std::u16string message(static_cast<std::size_t>(length), u'\0');
      _vsnwprintf_s(message.data(), message.size() + 1, message.size(), format, args);
      // The handler's own result is dropped once it has the message.
      handler->Log(type, file, function, line, message.c_str());
      return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
    }
  }
  return handler->Log(2, file, function, line, u"General memory-allocation failure in Fennrock logger.");
}

DWORD CLogger::RegisterHandler(ILoggingHandler* handler) {
  if (handler == nullptr) {
    Log(2, kSourceFile, kRegisterFunction, __LINE__, u"%s: Cannot Register (NULL) handler",
        FormatSystemMessage(ERROR_INVALID_PARAMETER));
    return ERROR_INVALID_PARAMETER;
  }
  ILoggingHandler* registered = g_handler.load();
  // compare_exchange_weak reloads registered on failure, so the loop ends either in a swap or once
  // the slot holds some other non-default handler, which the report then names.
  while (registered == nullptr || registered == DefaultHandler() || registered == handler) {
    if (g_handler.compare_exchange_weak(registered, handler)) return ERROR_SUCCESS;
  }
  Log(2, kSourceFile, kRegisterFunction, __LINE__,
      u"%s: Registered Logging Handler 0x%08X cannot be replaced with 0x%08X", FormatSystemMessage(ERROR_INVALID_STATE),
      LowBits(registered), LowBits(handler));
  return ERROR_INVALID_STATE;
}

DWORD CLogger::UnregisterHandler(ILoggingHandler* handler) {
  if (handler == nullptr) {
    Log(2, kSourceFile, kUnregisterFunction, __LINE__, u"%s: Cannot Unregister (NULL) handler",
        FormatSystemMessage(ERROR_INVALID_PARAMETER));
    return ERROR_INVALID_PARAMETER;
  }
  ILoggingHandler* registered = handler;
  // On failure registered receives the handler actually in the slot.
  if (g_handler.compare_exchange_strong(registered, nullptr)) return ERROR_SUCCESS;
  if (registered == nullptr) {
    // The report goes to the handler that asked.
    g_handler.store(handler);
    Log(2, kSourceFile, kUnregisterFunction, __LINE__,
        u"%s: Request to Unregister Logging handler 0x%08X, but none are registered",
        FormatSystemMessage(ERROR_INVALID_STATE), LowBits(handler));
    g_handler.store(nullptr);
    return ERROR_INVALID_STATE;
  }
  const auto report = [&](int line) {
    Log(2, kSourceFile, kUnregisterFunction, line,
        u"%s: Failed to Unregister Logging handler (requested handler 0x%08X != registered handler 0x%08X)",
        FormatSystemMessage(ERROR_INVALID_STATE), LowBits(handler), LowBits(registered));
  };
  // The first report goes to the handler still registered, the second to the one that asked; the
  // registered one is then put back.
  report(__LINE__);
  g_handler.store(handler);
  report(__LINE__);
  g_handler.store(registered);
  return ERROR_INVALID_STATE;
}

DWORD RegisterLoggingHandler(ILoggingHandler* handler) { return CLogger::RegisterHandler(handler); }

DWORD UnregisterLoggingHandler(ILoggingHandler* handler) { return CLogger::UnregisterHandler(handler); }

std::u16string FormatSystemMessage(DWORD code) {
  WCHAR buffer[kMessageBufferCapacity];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, kMessageBufferCapacity, nullptr);
  // FormatMessageW returns 0 when the code has no text, giving an empty string.
  return std::u16string(buffer, length);
}

}  // namespace Fennrock
