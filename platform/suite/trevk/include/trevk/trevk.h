// The interface of the outside host-intrusion-prevention engine "Trevk.dll": its export
// "GetInterface" hands out the engine's control, a table of two functions; the engine is
// configured with the programs it watches and a callback that receives its events.
//
// The configuration and its entries are an outside layout (64-bit, little-endian, natural
// alignment): the offsets below are fixed and checked.
#pragma once

#include <windows.h>

#include <cstddef>

namespace Trevk {

// Message types of the event callback.
inline constexpr DWORD kDetectionEvent = 4096;  // the text is an XML document
inline constexpr DWORD kDiagnosticMessage = 256;

// (message type, text, ...): further arguments belong to the engine.
using EventCallback = void (*)(DWORD messageType, LPCWSTR text, ...);

// One watched program; the strings belong to the caller and outlive the call.
struct AppEntry {
  LPCWSTR path;
  LPCWSTR sdn;
  LPCWSTR desc;
  ULONG_PTR reserved;  // 0
  DWORD inject;        // 0 or 1
};

struct Configuration {
  EventCallback callback;
  LONG reserved1;  // -1
  LONG reserved2;  // 0
  AppEntry* apps;  // null when there are none
  DWORD appCount;
  DWORD mode1;
  DWORD mode2;
  DWORD mode3;
  DWORD reserved3;  // 1
};

static_assert(offsetof(AppEntry, path) == 0);
static_assert(offsetof(AppEntry, sdn) == 8);
static_assert(offsetof(AppEntry, desc) == 16);
static_assert(offsetof(AppEntry, reserved) == 24);
static_assert(offsetof(AppEntry, inject) == 32);
static_assert(sizeof(AppEntry) == 40);
static_assert(offsetof(Configuration, callback) == 0);
static_assert(offsetof(Configuration, reserved1) == 8);
static_assert(offsetof(Configuration, reserved2) == 12);
static_assert(offsetof(Configuration, apps) == 16);
static_assert(offsetof(Configuration, appCount) == 24);
static_assert(offsetof(Configuration, mode1) == 28);
static_assert(offsetof(Configuration, mode2) == 32);
static_assert(offsetof(Configuration, mode3) == 36);
static_assert(offsetof(Configuration, reserved3) == 40);

// The engine's control.
struct Control {
  int (*ApplyConfiguration)(const Configuration* configuration);
  void (*Uninitialize)();
};

// "GetInterface": 0 with the control, else an error.
using GetInterfaceFn = DWORD (*)(Control** control);
inline constexpr char kGetInterfaceExport[] = "GetInterface";

}  // namespace Trevk
