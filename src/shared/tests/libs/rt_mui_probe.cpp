// A stand-in runtime resource library for the tests: each function records that it was
// called, with the language and the trailing argument it got, and answers a value of
// its own. Built a second time without "RtMUILoadIconEx" (PROBE_WITHOUT_LOAD_ICON_EX).
#include "rt_mui_probe.h"

#include <windows.h>

#include <cstdint>

// C linkage and default visibility keep each name unmangled and exported, so tests can look the
// functions up by name.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

RtMuiProbeCall g_last = {"", 0, 0};
// Plain increments and decrements with no lock: the count is exact only while calls do not
// overlap.
LONG g_references = 0;
const WCHAR kPlainText[] = u"plain";
const WCHAR kLanguageText[] = u"language";

// Records the call, then turns a number distinct to each function into a handle of the wanted
// type. For example, RtMUIFindResourceEx with language 1031 and reserved 7 leaves
// {"RtMUIFindResourceEx", 1031, 7} and returns (HRSRC)0x2002. Functions with no language argument
// record 0.
template <class Handle>
Handle Answer(const char* function, std::uintptr_t value, DWORD reserved, LANGID language = 0) {
  g_last = {function, language, reserved};
  return reinterpret_cast<Handle>(value);
}

// Two modes. With a capacity of 0, the buffer receives the text's address and the full length
// comes back. Otherwise at most capacity - 1 characters are copied and then terminated: "language"
// with capacity 4 becomes "lan" and 3, and with capacity 1 only the terminator is written and 0
// comes back.
int CopyText(const WCHAR* text, int length, LPWSTR buffer, int capacity) {
  if (capacity == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = text;  // the buffer is the address of a pointer
    return length;
  }
  int copied = 0;
  for (; copied < length && copied < capacity - 1; ++copied) buffer[copied] = text[copied];
  buffer[copied] = 0;
  return copied;
}

}  // namespace

// Hands out the address of the live record, so a pointer kept by a test shows later calls as well.
PROBE_EXPORT const RtMuiProbeCall* RtMuiProbeLastCall() { return &g_last; }
PROBE_EXPORT LONG RtMuiProbeReferences() { return g_references; }
PROBE_EXPORT LONG DllAddRef() { return ++g_references; }
PROBE_EXPORT LONG DllRelease() { return --g_references; }

// Takes no language or trailing argument, so both are recorded as 0. It always answers the locale
// 1031.
PROBE_EXPORT LCID RtMUIGetMappedLocale() {
  g_last = {"RtMUIGetMappedLocale", 0, 0};
  return 1031;
}
PROBE_EXPORT HMODULE RtMUILoadLibrary(LPCWSTR, DWORD reserved) {
  return Answer<HMODULE>("RtMUILoadLibrary", 0x1001, reserved);
}
PROBE_EXPORT HMODULE RtMUILoadLibraryEx(LPCWSTR, HANDLE, DWORD, DWORD reserved) {
  return Answer<HMODULE>("RtMUILoadLibraryEx", 0x1002, reserved);
}
PROBE_EXPORT HMODULE RtMUILoadLibraryImpl(LPCWSTR, HANDLE, DWORD, DWORD reserved) {
  return Answer<HMODULE>("RtMUILoadLibraryImpl", 0x1003, reserved);
}
// The lengths 5 and 8 passed to CopyText are the character counts of kPlainText and kLanguageText.
PROBE_EXPORT int RtMUILoadString(HINSTANCE, UINT, LPWSTR buffer, int capacity, DWORD reserved) {
  g_last = {"RtMUILoadString", 0, reserved};
  return CopyText(kPlainText, 5, buffer, capacity);
}
PROBE_EXPORT int RtMUILoadStringEx(HINSTANCE, UINT, LPWSTR buffer, int capacity, LANGID language, DWORD reserved) {
  g_last = {"RtMUILoadStringEx", language, reserved};
  return CopyText(kLanguageText, 8, buffer, capacity);
}
PROBE_EXPORT HRSRC RtMUIFindResource(HMODULE, LPCWSTR, LPCWSTR, DWORD reserved) {
  return Answer<HRSRC>("RtMUIFindResource", 0x2001, reserved);
}
PROBE_EXPORT HRSRC RtMUIFindResourceEx(HMODULE, LPCWSTR, LPCWSTR, LANGID language, DWORD reserved) {
  return Answer<HRSRC>("RtMUIFindResourceEx", 0x2002, reserved, language);
}
PROBE_EXPORT HANDLE RtMUILoadImage(HINSTANCE, LPCWSTR, UINT, int, int, UINT, DWORD reserved) {
  return Answer<HANDLE>("RtMUILoadImage", 0x3001, reserved);
}
PROBE_EXPORT HANDLE RtMUILoadImageEx(HINSTANCE, LPCWSTR, UINT, int, int, UINT, LANGID language, DWORD reserved) {
  return Answer<HANDLE>("RtMUILoadImageEx", 0x3002, reserved, language);
}
PROBE_EXPORT HBITMAP RtMUILoadBitmap(HINSTANCE, LPCWSTR, DWORD reserved) {
  return Answer<HBITMAP>("RtMUILoadBitmap", 0x4001, reserved);
}
PROBE_EXPORT HBITMAP RtMUILoadBitmapEx(HINSTANCE, LPCWSTR, LANGID language, DWORD reserved) {
  return Answer<HBITMAP>("RtMUILoadBitmapEx", 0x4002, reserved, language);
}
PROBE_EXPORT HICON RtMUILoadIcon(HINSTANCE, LPCWSTR, DWORD reserved) {
  return Answer<HICON>("RtMUILoadIcon", 0x5001, reserved);
}
#ifndef PROBE_WITHOUT_LOAD_ICON_EX
// Present only in the build without PROBE_WITHOUT_LOAD_ICON_EX, so tests can load a library that
// lacks this export.
PROBE_EXPORT HICON RtMUILoadIconEx(HINSTANCE, LPCWSTR, LANGID language, DWORD reserved) {
  return Answer<HICON>("RtMUILoadIconEx", 0x5002, reserved, language);
}
#endif
