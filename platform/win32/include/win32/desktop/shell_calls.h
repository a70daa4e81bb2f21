// What would open something in front of the user: ShellExecuteW, MessageBoxW and the HTML
// Help viewer ("hhctrl.ocx", export "HtmlHelpW"). Nothing opens here; each call is noted in
// the machine's system log (source "desktop") and kept for the process, so tests can see
// what was asked. ShellExecuteW answers the machine record's "shell.execute_result"
// (42, a success, when not set); MessageBoxW "desktop.message_box_answer" (IDOK).
#pragma once

#include <win32/base/types.h>

#include <string>
#include <vector>

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define MB_OK 0x00000000L
#define MB_ICONERROR 0x00000010L
#define IDOK 1

#define HH_DISPLAY_TOPIC 0x0000

HINSTANCE ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show);
int MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type);
// The viewer library's export; here a system module's.
HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);

namespace plat {

// One call as noted: the function's name and its text arguments.
struct ShellCall {
  std::string function;  // "ShellExecuteW", "MessageBoxW", "HtmlHelpW"
  std::u16string first;   // verb, caption, file
  std::u16string second;  // file, text, ""
  DWORD number = 0;       // show command, type, help command
};

std::vector<ShellCall> RecordedShellCalls();
void ClearRecordedShellCalls();

}  // namespace plat
