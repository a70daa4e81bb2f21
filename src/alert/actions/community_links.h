// Links the alerts open: the maker's community pages about a program (over HTTPS) and the
// product's help topic on networks, and the way a link reaches the user's browser.
#pragma once

#include <windows.h>

#include <string>

// The host of the maker's community web site.
inline constexpr char16_t kCommunityHost[] = u"community.halvex.com";

// "https://<host>/library/app/?Md5=<digits>" and ".../library/app/feedback/?Md5=<digits>".
std::u16string GetCommunityInfoLink(const std::u16string& md5Hex);
std::u16string GetCommunityFeedbackLink(const std::u16string& md5Hex);

// The text without "<b>", "</b>", "<a ", "</a>" and "<br>".
std::u16string StripHtmlTags(std::u16string text);

// Through the suite utility library's "HvShellExecute", else the shell's "open", else the
// command registered for HTTP links. Reports nothing.
void OpenUrlInBrowser(const std::u16string& url);

// The product help's topic on networks ("6146.htm" of "<suite>\<locale>\Help\ptx.chm"),
// owned by the foreground window; nothing when the suite's folder is not recorded or the
// help viewer cannot be bound.
void ShowFirewallHelpTopic();
