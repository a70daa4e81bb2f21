// The machine's GUID as the system keeps it (HKLM "SOFTWARE\Microsoft\Cryptography"
// "MachineGuid", 64-bit view).
#pragma once

#include <string>

namespace sqsdk {

struct MachineGuid {
  enum class Status {
    kKeyUnavailable,    // the key cannot be opened
    kValueUnavailable,  // the key has no readable value
    kFound,
  };
  Status status = Status::kKeyUnavailable;
  std::string text;
};

MachineGuid ReadMachineGuid();

}  // namespace sqsdk
