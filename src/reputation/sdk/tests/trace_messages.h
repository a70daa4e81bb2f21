// The messages of recorded trace records, without the decoration that levels from 6 up add.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk_fixture.h"

namespace sdktest {

// "time|thread|tag|file|line| message" -> "message"; a bare message stays as it is.
inline std::string BareMessage(const std::string& text) {
  std::size_t at = 0;
  for (int bar = 0; bar < 5; ++bar) {
    at = text.find('|', at);
    if (at == std::string::npos) return text;
    ++at;
  }
  return text.compare(at, 1, " ") == 0 ? text.substr(at + 1) : text;
}

// The messages of the records of `level` taken since the last take.
inline std::vector<std::string> TakeMessages(std::uint32_t level) {
  std::vector<std::string> messages;
  for (const auto& record : RecordedLog::Take())
    if (record.level == level) messages.push_back(BareMessage(record.text));
  return messages;
}

}  // namespace sdktest
