// The host's local time zone (the TZ variable) set for a scope and restored after it: the
// platform's local time follows the host's zone where the machine record names none.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace ptxtest {

class ScopedTz {
 public:
  // `value` is a TZ text, such as "CET-1CEST,M3.5.0,M10.5.0/3".
  explicit ScopedTz(const char* value) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", value, 1);
    tzset();
  }
  ~ScopedTz() {
    if (previous_)
      setenv("TZ", previous_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace ptxtest
