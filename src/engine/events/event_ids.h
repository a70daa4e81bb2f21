// The suite's event ids of the events the engine raises, written as the broker has always
// been given them (mixed letter case included): the engine registers its handler for
// them and raises them under the same text.
#pragma once

#include <windows.h>

inline constexpr WCHAR kBlockedIncomingIPv6EventId[] = u"{6AF5EAB4-794C-4982-BF83-03946F117CD6}";
inline constexpr WCHAR kBlockedIncoming3EventId[] = u"{F8C46E6E-FB7F-41e6-91D8-8383D072B027}";
inline constexpr WCHAR kBlockedOutgoingEventId[] = u"{28A69DCA-188E-4b07-9642-CCCC37159903}";
inline constexpr WCHAR kIntrusionEventId[] = u"{3C1E000D-CAAB-467c-9E94-863FA0D187DE}";
inline constexpr WCHAR kApplicationEventId[] = u"{E16DB5F0-13E8-4536-ACA7-FC340AF64A2A}";
inline constexpr WCHAR kNewNetworkEventId[] = u"{054C57AD-E41D-447c-A7E4-04780F74F0EC}";
inline constexpr WCHAR kServiceEventId[] = u"{E35FEDB5-F4F7-4643-B4D1-B217205253E7}";
inline constexpr WCHAR kSolviqueEventId[] = u"{ED21B84F-727F-479f-92F6-1E7CBABFB5CB}";
inline constexpr WCHAR kHipsEventId[] = u"{348416E2-0A3E-483B-80BC-7C6858DC40FD}";
inline constexpr WCHAR kSettingsEventId[] = u"{98E7ACAC-B2AA-4d75-B3E1-A06D34951429}";
