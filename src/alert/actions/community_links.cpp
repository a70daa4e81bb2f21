/*
 * Builds the community page links from a program's digest text and opens a link by trying three
 * routes in turn: the suite utility library's export, the shell's open verb, then the registry's
 * HTTP open command started directly. It also shows the network help topic through the HTML Help
 * viewer, whose entry point is bound once per process and kept for its lifetime. Registry texts
 * are read through DefaultValue, limited to 260 characters.
 */
#include "alert/actions/community_links.h"

#include "shared/logging/logging.h"
#include "shared/os/rt_mui.h"
#include "shared/suite/hv_util.h"

#include <shellapi.h>

#include <mutex>
#include <string>

namespace {

constexpr char16_t kLinksUnit[] = u"CommunityLinks";
constexpr DWORD kLinkPathCharacters = 260;
// HvUtil's answer when it or its export is missing.
constexpr DWORD kNoShellExecute = 120;
// The HTML Help control's class, whose registration names the viewer library.
constexpr char16_t kHtmlHelpServerKey[] = u"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";

std::u16string CommunityLink(const char16_t* path, const std::u16string& md5Hex) {
  return u"https://" + std::u16string(kCommunityHost) + u"/" + path + u"Md5=" + md5Hex;
}

DWORD OpenWithHvUtil(const std::u16string& url) {
  CHvUtil library;
  // A nonzero Load answer and a missing export both report 120. OpenUrlInBrowser takes that as not
  // opened, since only 0 counts as success there.
  if (library.Load() != 0) return kNoShellExecute;
  const auto shellExecute = library.HvShellExecute();
  if (shellExecute == nullptr) return kNoShellExecute;
  return shellExecute(url.c_str());
}

// The default value of a key, at most 260 characters; empty when there is none.
std::u16string DefaultValue(HKEY root, const char16_t* path) {
  WCHAR text[kLinkPathCharacters] = {};
  // RegGetValueW takes the buffer size in bytes, so this is 520 bytes for 260 characters. A longer
  // value fails the call and yields empty.
  DWORD size = sizeof text;
  if (RegGetValueW(root, path, nullptr, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return {};
  return text;
}

// Starts the command registered for HTTP links with the URL.
void OpenWithHttpCommand(const std::u16string& url) {
  std::u16string command = DefaultValue(HKEY_CLASSES_ROOT, u"HTTP\\shell\\open\\command");
  // The per-machine classes key is read only when the first read found no value.
  if (command.empty()) command = DefaultValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\HTTP\\shell\\open\\command");
  if (command.empty()) return;
  // The URL becomes part of a command line: one that could end a quoted argument there
  // is not handed on.
  if (url.find_first_of(u"\"\r\n") != std::u16string::npos) {
    ETW_LOG(4, kLinksUnit, u"OpenUrlInBrowser", u"Refused to pass a link with quotes or line ends to the browser command.");
    return;
  }
  // Only the first "%1" is replaced. A command without one gets the URL after a space, so "b.exe"
  // becomes "b.exe <url>".
  const auto placeholder = command.find(u"%1");
  if (placeholder != std::u16string::npos) command.replace(placeholder, 2, url);
  else command += u" " + url;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write to its command line, hence the writable data() buffer rather than
  // c_str().
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &started))
    return;
  // The started browser is not tracked, so both handles are closed at once.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

using HtmlHelpFn = HWND (*)(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);

// The viewer, bound once per process: from its registered location, else by name.
HtmlHelpFn HtmlHelpViewer() {
  static std::once_flag once;
  static HtmlHelpFn viewer = nullptr;
  // The library is never freed, so the bound function stays valid. Because the lambda runs only
  // once, a failure leaves viewer null for every later call.
  std::call_once(once, [] {
    HMODULE library = nullptr;
    const std::u16string registered = DefaultValue(HKEY_CLASSES_ROOT, kHtmlHelpServerKey);
    if (!registered.empty()) library = LoadLibraryW(registered.c_str());
    if (library == nullptr) library = LoadLibraryW(u"hhctrl.ocx");
    if (library != nullptr) viewer = reinterpret_cast<HtmlHelpFn>(GetProcAddress(library, "HtmlHelpW"));
  });
  return viewer;
}

}  // namespace

std::u16string GetCommunityInfoLink(const std::u16string& md5Hex) { return CommunityLink(u"library/app/?", md5Hex); }

std::u16string GetCommunityFeedbackLink(const std::u16string& md5Hex) {
  return CommunityLink(u"library/app/feedback/?", md5Hex);
}

std::u16string StripHtmlTags(std::u16string text) {
  for (const char16_t* tag : {u"<b>", u"</b>", u"<a ", u"</a>", u"<br>"}) {
    const std::u16string_view remove(tag);
    // After an erase, the search resumes at the same index, since the following text has moved
    // there; "<b>x</b>" becomes "x".
    for (auto at = text.find(remove); at != std::u16string::npos; at = text.find(remove, at))
      text.erase(at, remove.size());
  }
  return text;
}

void OpenUrlInBrowser(const std::u16string& url) {
  // Each route is tried only when the one before fails: HvUtil must answer 0, and ShellExecuteW
  // must return more than 32.
  if (OpenWithHvUtil(url) == 0) return;
  const auto opened = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", url.c_str(), nullptr, nullptr,
                                                              SW_SHOWNORMAL));
  if (opened > 32) return;
  OpenWithHttpCommand(url);
}

void ShowFirewallHelpTopic() {
  WCHAR folder[kLinkPathCharacters] = {};
  DWORD size = sizeof folder;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Vesc", u"Install Dir", RRF_RT_REG_SZ, nullptr, folder,
                   &size) != ERROR_SUCCESS)
    return;
  std::u16string path(folder);
  // A trailing backslash is dropped so the joined path has single separators. For example, folder
  // "C:\S\" and locale 7 give "C:\S\7\Help\..." followed by the topic.
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  const std::string locale = std::to_string(RtMuiImpl::GetMappedLocale());
  path += u"\\" + std::u16string(locale.begin(), locale.end()) + u"\\Help\\ptx.chm::/6146.htm";
  const HtmlHelpFn viewer = HtmlHelpViewer();
  if (viewer != nullptr) viewer(GetForegroundWindow(), path.c_str(), HH_DISPLAY_TOPIC, 0);
}
