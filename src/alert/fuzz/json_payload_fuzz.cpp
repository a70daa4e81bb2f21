// Any bus peer's answer through the alert program's payload reader: it never ends the
// process, takes only text the bounded reader admits, and hands back a name and a value
// for each member of the object it read.
#include "alert/alerts/json_payload.h"

#include <ptxjson/bounded_reader.h>

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using ptxfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ptxfuzz::MachineRootForRun("ptx-json-payload-fuzz");  // the logger's registry
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  std::vector<std::u16string> pairs;
  if (ExtractJSONPayload(text, pairs)) {
    Check(ptxjson::Admissible(std::u16string_view(text)));
    Check(pairs.size() % 2 == 0);
  } else {
    Check(pairs.empty());
  }
  return 0;
}
