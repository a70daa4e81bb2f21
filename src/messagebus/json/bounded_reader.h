// The reader of JSON text from peers, as the bus library's JSON classes use it: the
// bounded reader and writer of <ptxjson/bounded_reader.h> under the library's names.
// Text is refused when its arrays and objects nest more than kMaxNesting levels deep,
// when it holds a raw U+0000 or an escaped half of a surrogate pair alone; it is parsed
// iteratively, and values are written back without the thread's stack.
#pragma once

#include <ptxjson/bounded_reader.h>

namespace Tavin::json {

using ptxjson::kMaxNesting;
using ptxjson::ParseBounded;
using ptxjson::WriteValue;

}  // namespace Tavin::json
