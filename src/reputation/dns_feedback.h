// The DNS feedback: the names of the machine's DNS cache that this process has not reported
// yet, resolved through the feedback library with DNS logging on and sent to the maker's
// feedback service in one transmission, when the user opted in. Each run is a whole cycle of
// the library, from set-up to shut-down; one process-wide lock keeps runs apart.
#pragma once

#include <windows.h>

#include <string>

// The feedback server and the serial number when the registry names none, and the product
// id of every record.
inline constexpr char kDefaultFeedbackServer[] = "dnsfeedback.halvex.com";
inline constexpr char kDefaultFeedbackSerial[] = "PTX-0000-0000-0000";
inline constexpr char kFeedbackProductName[] = "Halvex PTX";

// One run for `serial` (ANSI; empty: the DNSFeedback key's "serial", else the default) on the
// calling thread; true when events were transmitted.
bool FeedBackDNSCache(const std::string& serial);
// Thread entry: `serial` is a std::u16string the thread takes over (released from a
// std::unique_ptr by the starter; null gives an empty serial); it is converted to the
// thread's ANSI code page.
DWORD WINAPI FeedBackDNSCacheThreadProc(LPVOID serial);

// Whether the user opted in: HKLM "Software\Halvex\Vesc\Settings\Optin", the enciphered DWORD
// "Submit", non-zero.
bool GetFeedbackOptIn();

// Resolves the new address-record names of the DNS cache through feedback_gethostbyname,
// leaving out "localhost" and the feedback server's own name; true when one was resolved.
bool EnumDNSCache(const std::u16string& server);
