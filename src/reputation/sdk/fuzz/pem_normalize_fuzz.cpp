// Turns the input into canonical PEM; the first byte chooses the label asked for and the room
// for the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reputation/sdk/crypto/drel_pem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kLabels[] = {nullptr, "CERTIFICATE", "RSA PRIVATE KEY", ""};
  const char* label = kLabels[data[0] & 3];
  const size_t capacity = (data[0] >> 2) * 32u;
  std::vector<char> out(capacity + 1, 'x');
  size_t produced = capacity;
  if (Drel_PemNormalize(reinterpret_cast<const char*>(data + 1), size - 1, out.data(), &produced, label) == 1) {
    if (produced >= capacity || out[produced] != '\0') std::abort();
    if (std::strncmp(out.data(), "-----BEGIN ", 11) != 0 || out[produced - 1] != '\n') std::abort();
    // Without a label asked for, the text's own label (whatever it holds) is copied as it is.
    if (label != nullptr && std::strlen(out.data()) != produced) std::abort();
  }
  return 0;
}
