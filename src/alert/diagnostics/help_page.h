// The local help page that the diagnostics repair opens: "FWBlock.htm" in the product's
// folder of the common application data, written from the localised texts 21702 to 21706.
#pragma once

#include <string>

namespace diagnostics {

// The page's Windows path (its folder is made when missing).
std::u16string HelpPagePath();

// When all five texts exist, writes them in order after the UTF-16 byte-order mark, each
// without its terminator, replacing an old page (opened without sharing). Whether the
// page was written; nothing is written when a text is missing.
bool WriteHelpPage(const std::u16string& path);

}  // namespace diagnostics
