// The machine's list of signed contents (win32/security/signatures.h) and the hash it keys them by.
#pragma once

#include <win32/security/signatures.h>
#include <win32/base/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace plat::detail {

using ContentHash = std::array<BYTE, 20>;  // SHA-1

// The hash of everything in the open file `fd`, read from its start without moving its
// file pointer; nothing, with the home error code, when it cannot be read.
std::optional<ContentHash> HashOfFd(int fd, DWORD* error);
// The same for the file at a Windows path.
std::optional<ContentHash> HashOfPath(std::u16string_view path, DWORD* error);

struct SignatureRecord {
  SignatureKind kind;
  ContentHash hash;
  std::u16string name;
};

// The records of the current machine, in the order they were made.
std::vector<SignatureRecord> SignatureRecords();

}  // namespace plat::detail
