/*
 * Finds the scripted user's choice for an alert kind. Each script line reads "<kind or *> <action>
 * [button id] [delay ms]". The first line naming the kind or "*" wins, so a "*" line placed
 * earlier shadows later specific ones.
 */
#include "user_script.h"

#include <win32/text/utf.h>

#include <fstream>
#include <sstream>

namespace alertmanager {
namespace {

std::uint64_t DelayOf(std::istringstream& words) {
  std::uint64_t delay = 0;
  // A missing or non-numeric delay gives 0.
  return words >> delay ? delay : 0;
}

}  // namespace

UserChoice ReadUserChoice(const std::filesystem::path& file, const std::u16string& kind) {
  std::ifstream in(file);
  const std::string wanted = plat::Utf16ToUtf8(kind);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    std::string action;
    // Lines with fewer than two words are skipped.
    if (!(words >> name >> action) || (name != wanted && name != "*")) continue;
    UserChoice choice;
    if (action == "button") {
      std::string button;
      // For example, "Backup button ok 500" gives button "ok" and a delay of 500. An unknown
      // action word leaves kNone but still reads the delay.
      words >> button;
      choice.action = UserAction::kButton;
      choice.button = plat::Utf8ToUtf16(button);
    } else if (action == "default") {
      choice.action = UserAction::kDefaultButton;
    } else if (action == "dismiss") {
      choice.action = UserAction::kDismiss;
    } else if (action == "fail") {
      choice.action = UserAction::kFail;
    } else if (action == "suppress") {
      choice.action = UserAction::kSuppress;
    } else if (action == "ask") {
      choice.action = UserAction::kAsk;
    }
    choice.delayMs = DelayOf(words);
    return choice;
  }
  // A file that is missing or has no match gives kNone.
  return {};
}

}  // namespace alertmanager
