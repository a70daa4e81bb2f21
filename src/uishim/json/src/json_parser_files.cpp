// The JSON document wrapper's files: UTF-16LE units behind the byte-order mark FF FE,
// moved through a 256-byte buffer.
#include "uishim/json/json_parser.h"

#include <array>

namespace Tavin {
namespace {

constexpr std::size_t kFileBuffer = 256;

}  // namespace

bool JSONParser::parseFile(std::FILE* stream) {
  if (stream == nullptr) return false;
  std::u16string text;
  std::array<unsigned char, kFileBuffer> buffer{};
  int pending = -1;  // the low byte of a unit split between two reads
  bool first = true;
  for (;;) {
    const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), stream);
    if (read == 0) break;
    std::size_t i = 0;
    if (first && read >= 2 && buffer[0] == 0xFF && buffer[1] == 0xFE) i = 2;
    first = false;
    for (; i < read; ++i) {
      if (pending < 0) {
        pending = buffer[i];
      } else {
        text.push_back(static_cast<char16_t>(pending | (buffer[i] << 8)));
        pending = -1;
      }
    }
  }
  if (pending >= 0) {  // half a unit at the end: no UTF-16 text
    m_document->SetNull();
    return false;
  }
  return ParseRoot(text.c_str());
}

void JSONParser::serializeToFile(std::FILE* stream) {
  if (stream == nullptr) return;
  const std::u16string text = serialize();
  std::array<unsigned char, kFileBuffer> buffer{};
  std::size_t used = 0;
  const auto put = [&](unsigned char byte) {
    if (used == buffer.size()) {
      std::fwrite(buffer.data(), 1, used, stream);
      used = 0;
    }
    buffer[used++] = byte;
  };
  put(0xFF);
  put(0xFE);
  for (const char16_t unit : text) {
    put(static_cast<unsigned char>(unit & 0xFF));
    put(static_cast<unsigned char>(unit >> 8));
  }
  std::fwrite(buffer.data(), 1, used, stream);
  std::fflush(stream);
}

}  // namespace Tavin
