// The DNS feedback: the new names of the DNS cache, submitted to the maker's feedback
// service for a machine's serial number when the user opted in. The feedback service is
// not bound in this build: each submission asked for is recorded with its serial number.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// Runs on the calling thread.
void FeedBackDNSCache(const std::string& serial);
// Thread entry: `serial` is a std::u16string the thread takes over (released from a
// std::unique_ptr by the starter); it is converted to the thread's ANSI code page.
DWORD WINAPI FeedBackDNSCacheThreadProc(LPVOID serial);

// The serial numbers of the submissions so far, in order.
std::vector<std::string> FeedBackDNSCacheSerials();
