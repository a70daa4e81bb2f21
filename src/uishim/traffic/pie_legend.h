// The pie of the programs that moved the most data: at most five slices (the four
// largest programs and one for all others) and their legend texts.
#pragma once

#include "uishim/traffic/traffic_records.h"

#include <windows.h>

#include <string>
#include <vector>

namespace uishim {

// The name followed by the percent: " (n%)", in Turkish (1055) " (%n)"; right to left
// the same inside left-to-right embedding marks (U+202A ... U+202C), the percent after
// the number in Hebrew (1037) and before it otherwise.
std::u16string LegendText(const std::u16string& name, LONG percent, LANGID language, bool rtl);

struct PieSlices {
  std::vector<int> values;
  std::vector<std::u16string> legend;
};

// The slices of records ordered by volume (largest first) of a grand total: shares of
// at least 1 while some remain, the last record's share raised to what remains, the
// fifth slice "others" (string 105) with what remains; with no records one slice of 100
// named by string 106. Sets each record's percent.
PieSlices ShareOut(const std::vector<TrafficAppRecord*>& byVolume, unsigned long long total, LANGID language, bool rtl);

}  // namespace uishim
