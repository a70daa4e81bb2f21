// Decodes the input as PEM or bare base64; the first byte chooses the room for the bytes and
// the label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reputation/sdk/crypto/drel_pem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t capacity = data[0] * 8u;
  const size_t labelSize = data[0] % 40;
  std::vector<unsigned char> out(capacity + 1);
  std::vector<char> label(labelSize + 1, 'x');
  size_t produced = capacity;
  const char* text = reinterpret_cast<const char*>(data + 1);
  if (Drel_PemToDer(text, size - 1, out.data(), &produced, labelSize > 0 ? label.data() : nullptr, labelSize) == 1) {
    if (produced > capacity) std::abort();
    if (labelSize > 0 && std::strlen(label.data()) >= labelSize) std::abort();
  }
  return 0;
}
