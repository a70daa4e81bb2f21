// What the scripted user does with an alert of one kind (see alert_manager.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace alertmanager {

enum class UserAction { kNone, kButton, kDefaultButton, kDismiss, kFail, kSuppress, kAsk };

struct UserChoice {
  UserAction action = UserAction::kNone;
  std::u16string button;     // kButton
  std::uint64_t delayMs = 0;  // before the answer
};

// The first line of the script at `file` for `kind` (or "*"); kNone without one.
UserChoice ReadUserChoice(const std::filesystem::path& file, const std::u16string& kind);

}  // namespace alertmanager
