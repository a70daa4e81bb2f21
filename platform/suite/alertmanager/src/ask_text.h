// What a person at a terminal is shown of an alert: its texts without markup and the
// buttons it offers, one line each.
#pragma once

#include "shown_alert.h"

#include <string>
#include <string_view>

namespace alertmanager {

// The text of an alert's markup as plain text: a line break for each <br> (and for <p>
// and </p>), a link as its text followed by its address in parentheses, other tags left
// out, the usual character entities replaced; each line trimmed, runs of blank lines
// made one, none at either end. A '<' that opens no tag stays as it is.
std::u16string PlainText(std::u16string_view markup);

// The alert as the ask file holds it (UTF-8): a line naming the alert, its title and texts
// as plain text (no line of them begins with a blank), then a line per button,
// "  [<id>] <text>", the default one marked " (default)".
std::string AskText(const ShownAlert& alert);

}  // namespace alertmanager
