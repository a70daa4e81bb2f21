// Any text through the bounded reader, read as UTF-16LE units and as UTF-8 bytes: the
// reader never ends the process, takes only admissible text, and what it read is written
// back as text that reads again.
#include <ptxjson/bounded_reader.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using ptxfuzz::Check;

template <class Document>
void ReadAndWriteBack(std::basic_string_view<typename Document::Ch> text) {
  using Encoding = typename Document::EncodingType;
  Document document;
  const bool read = ptxjson::ParseBounded(document, text);
  if (!read) return;
  Check(ptxjson::Admissible(text));
  rapidjson::GenericStringBuffer<Encoding> buffer;
  rapidjson::Writer<decltype(buffer), Encoding, Encoding> writer(buffer);
  Check(ptxjson::WriteValue(document, writer));
  const std::basic_string_view<typename Document::Ch> written(buffer.GetString(),
                                                              buffer.GetSize() / sizeof(typename Document::Ch));
  Document again;
  Check(ptxjson::ParseBounded(again, written));
  Check(again.GetType() == document.GetType());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  ReadAndWriteBack<rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>>(wide);
  ReadAndWriteBack<rapidjson::Document>(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
