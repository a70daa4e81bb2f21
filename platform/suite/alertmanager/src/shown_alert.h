// One alert as the manager keeps it: read from the message context of a show request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace alertmanager {

struct BusText {
  std::u16string name;
  std::u16string payload;
};

struct AlertButtonEntry {
  std::u16string id;
  std::u16string text;
  BusText message;
  bool isDefault = false;
};

struct ShownAlert {
  std::u16string kind;
  std::u16string instance;
  std::u16string title;
  std::vector<std::u16string> texts;  // short and long description
  std::optional<std::uint64_t> timeoutSeconds;
  std::vector<AlertButtonEntry> buttons;
  std::vector<BusText> timeoutActions;
  std::vector<BusText> dismissalActions;
};

// The alert of a message context; none when the context is no JSON object, its "context"
// (the definition) is none, or a button or a time-out action lacks its message name.
std::optional<ShownAlert> ReadShownAlert(const std::u16string& messageContext);

}  // namespace alertmanager
