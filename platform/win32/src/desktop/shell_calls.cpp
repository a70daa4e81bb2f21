// The calls that would open something, noted instead.
#include <win32/base/no_destructor.h>
#include <win32/desktop/shell_calls.h>
#include <win32/files/machine.h>
#include <win32/modules/module.h>
#include <win32/system/system_log.h>
#include <win32/text/utf.h>

#include "modules/system_modules.h"

#include <mutex>

namespace {

// Every noted call in order, shared by all threads under its own mutex.
struct ShellRecord {
  std::mutex lock;
  std::vector<plat::ShellCall> calls;
};

ShellRecord& Record() {
  static plat::NoDestructor<ShellRecord> record;
  return *record;
}

// A null argument is recorded as empty text.
std::u16string TextOf(LPCWSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// Each call is written to the system log first, then appended to the record that
// RecordedShellCalls copies out.
void Note(plat::ShellCall call) {
  plat::LogSystemEvent("desktop", call.function + " " + plat::Utf16ToUtf8(call.first) + " " +
                                      plat::Utf16ToUtf8(call.second) + " " + std::to_string(call.number));
  auto& record = Record();
  std::lock_guard guard(record.lock);
  record.calls.push_back(std::move(call));
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, INT show) {
  Note({"ShellExecuteW", TextOf(verb), TextOf(file), static_cast<DWORD>(show)});
  // Nothing is launched; the result comes from shell.execute_result, 42 when unset, which is above
  // 32, the value ShellExecute results must exceed to mean success.
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(plat::MachineSettingNumber("shell.execute_result", 42)));
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  // The caption is recorded first and the text second, the reverse of the argument order; the
  // answer is the stored setting, IDOK by default.
  Note({"MessageBoxW", TextOf(caption), TextOf(text), type});
  return static_cast<int>(plat::MachineSettingNumber("desktop.message_box_answer", IDOK));
}

HWND HtmlHelpW(HWND, LPCWSTR file, UINT command, DWORD_PTR) {
  Note({"HtmlHelpW", TextOf(file), u"", command});
  return nullptr;
}

// Returns a copy, so calls noted later do not change it.
std::vector<plat::ShellCall> plat::RecordedShellCalls() {
  auto& record = Record();
  std::lock_guard guard(record.lock);
  return record.calls;
}

void plat::ClearRecordedShellCalls() {
  auto& record = Record();
  std::lock_guard guard(record.lock);
  record.calls.clear();
}

void plat::detail::RegisterHtmlHelp() {
  RegisterSystemModule(u"C:\\Windows\\System32\\hhctrl.ocx", {{"HtmlHelpW", reinterpret_cast<void*>(&HtmlHelpW)}});
}
