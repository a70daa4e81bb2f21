/*
 * Builds the pie's slice values and legend texts from programs ordered by volume, writing each
 * record's percent into it on the way. Each legend line is formatted with the percent sign placed
 * for the language and writing direction.
 */
#include "uishim/traffic/pie_legend.h"

#include "shared/os/localized_string.h"

#include <win32/text/format.h>

#include <algorithm>

namespace uishim {
namespace {

constexpr LANGID kTurkish = 1055;
constexpr LANGID kHebrew = 1037;
constexpr UINT kOtherPrograms = 105;
constexpr UINT kNoActivity = 106;

}  // namespace

std::u16string LegendText(const std::u16string& name, LONG percent, LANGID language, bool rtl) {
  const char16_t* format = nullptr;
  if (!rtl) {
    // The doubled %% prints a literal percent sign, which is how the Turkish form puts it before
    // the number.
    format = language == kTurkish ? u" (%%%d)" : u" (%d%%)";
  } else {
    format = language == kHebrew ? u" \u202A(%d%%)\u202C" : u" \u202A(%%%d)\u202C";
  }
  return name + plat::FormatW(format, percent);
}

PieSlices ShareOut(const std::vector<TrafficAppRecord*>& byVolume, unsigned long long total, LANGID language,
                   bool rtl) {
  PieSlices slices;
  if (byVolume.empty() || total == 0) {
    slices.values.push_back(100);
    slices.legend.push_back(LoadLocalizedString(kNoActivity));
    return slices;
  }
  LONG remaining = 100;
  for (std::size_t i = 0; i < byVolume.size(); ++i) {
    TrafficAppRecord& record = *byVolume[i];
    // The product is taken in 128 bits so volume * 100 cannot overflow. Every record gets at least
    // 1 while some percent remains, and 0 after that; volumes 60, 30, 10 of 100 give 60, 30, then
    // 10.
    record.percent =
        remaining > 0 ? std::max<LONG>(1, static_cast<LONG>(static_cast<unsigned __int128>(record.volume) * 100 / total)) : 0;
    // The fifth record gets no slice of its own: its slice takes all that remains, for it and
    // every record after it.
    if (i == 4) {
      slices.legend.push_back(LegendText(LoadLocalizedString(kOtherPrograms), remaining, language, rtl));
      slices.values.push_back(remaining);
      break;
    }
    // The last record, when it is not the first, absorbs the rounding loss: volumes 1, 1, 1 of 3
    // give 33, 33, then 34.
    if (i > 0 && i + 1 == byVolume.size()) record.percent = remaining;
    slices.legend.push_back(LegendText(record.displayName, record.percent, language, rtl));
    slices.values.push_back(record.percent);
    remaining = std::max<LONG>(0, remaining - record.percent);
  }
  return slices;
}

}  // namespace uishim
