// The outside bus library's table of ten functions ("CreateObject" (2001000) hands it
// out), and the C callbacks the binding gives it. Texts are NUL-terminated UTF-16; the
// header is the 108-byte message header.
#pragma once

#include "messagebus/client/message_header.h"

#include <windows.h>

namespace Tavin {

inline constexpr DWORD kMessageBusObjectId = 2001000;

using MessageBusHandle = void*;

// (subscriber context, header, name, source, payload)
using DeliverTrampoline = DWORD (*)(void* context, const MessageHeader* header, LPCWSTR name, LPCWSTR source,
                                    LPCWSTR payload);
// (request context, request index, header, name, source, payload, bus status)
using ReplyTrampoline = DWORD (*)(void* context, ULONGLONG index, const MessageHeader* header, LPCWSTR name,
                                  LPCWSTR source, LPCWSTR payload, DWORD status);

struct MessageBusFunctions {
  DWORD (*open)(MessageBusHandle* handle);
  DWORD (*close)(MessageBusHandle handle);
  DWORD (*publish)(MessageBusHandle handle, const MessageHeader* header, LPCWSTR name, LPCWSTR source,
                   LPCWSTR payload);
  DWORD (*request)(MessageBusHandle handle, ULONGLONG index, void* context, ReplyTrampoline reply,
                   const MessageHeader* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload, ULONGLONG timeout);
  // A subscription id; 0 on failure.
  DWORD (*subscribe)(MessageBusHandle handle, void* context, DeliverTrampoline deliver, LPCWSTR name);
  DWORD (*subscribeFilter)(MessageBusHandle handle, void* context, DeliverTrampoline deliver, LPCWSTR pattern);
  DWORD (*unsubscribe)(MessageBusHandle handle, DWORD subscription);
  DWORD (*releaseReplyHandler)(MessageBusHandle handle, ReplyTrampoline reply);
  DWORD (*publishAlt)(MessageBusHandle handle, const MessageHeader* header, LPCWSTR name, LPCWSTR source,
                      LPCWSTR payload);
  DWORD (*requestAlt)(MessageBusHandle handle, ULONGLONG index, void* context, ReplyTrampoline reply,
                      const MessageHeader* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload, ULONGLONG timeout);
};

// The library's exports as they are imported.
using CreateObjectFunction = MessageBusFunctions* (*)(DWORD objectId);
using ReleaseObjectFunction = DWORD (*)(void* object);
using GetVersionStrFunction = LPCWSTR (*)();
using GetVersionNumFunction = DWORD (*)();

}  // namespace Tavin
