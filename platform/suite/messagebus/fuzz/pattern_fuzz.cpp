// The patterns a broker compiles for its clients' subscriptions: any UTF-16 text (the
// input's bytes, little-endian pairs) compiled within the bounds, and, when it compiles,
// matched against names that patterns backtrack on; each match ends within its bounds.
#include "fuzz_support.h"
#include "name_pattern.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const auto pattern = msgbus::NamePattern::Compile(text);
  if (!pattern) return 0;
  ptxfuzz::Check(pattern->Bytes() >= text.size() * sizeof(char16_t));
  static const std::u16string names[] = {u"", u"Core.Firewall.Status", std::u16string(512, u'1'),
                                         u"AlertManager.Alert.12.Shown.7" + std::u16string(200, u'a')};
  for (const std::u16string& name : names) static_cast<void>(pattern->Match(name));
  return 0;
}
