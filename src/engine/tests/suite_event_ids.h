// The ids of the suite's events the engine raises, as the broker knows them.
#pragma once

inline constexpr char16_t kApplicationEventIdText[] = u"{E16DB5F0-13E8-4536-ACA7-FC340AF64A2A}";
inline constexpr char16_t kSettingsEventIdText[] = u"{98E7ACAC-B2AA-4d75-B3E1-A06D34951429}";
inline constexpr char16_t kServiceEventIdText[] = u"{E35FEDB5-F4F7-4643-B4D1-B217205253E7}";
