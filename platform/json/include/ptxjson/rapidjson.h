// RapidJSON as every program of this project uses it: an invariant the library finds
// broken (its RAPIDJSON_ASSERT) throws ptxjson::BrokenInvariant instead of aborting the
// process, so that no text from a peer can end a program through the library's checks.
// Readers and writers catch it and fail (bounded_reader.h); anything else that breaks an
// invariant (reading a member of the wrong type, say) throws to its caller.
//
// Include this header before any RapidJSON header: the library takes its assertion from
// the first of its headers a file includes. A file that includes RapidJSON first does not
// compile, and the targets that use RapidJSON say the assertion on their command line
// (ptx_json_checked), so that a file that never includes this header does not compile
// either.
#pragma once

#ifdef RAPIDJSON_RAPIDJSON_H_
#error "a RapidJSON header was included before <ptxjson/rapidjson.h>"
#endif

#include <stdexcept>

namespace ptxjson {

// An invariant of RapidJSON that did not hold; what() names the condition.
class BrokenInvariant : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] inline void FailInvariant(const char* condition) { throw BrokenInvariant(condition); }

}  // namespace ptxjson

#define PTXJSON_ASSERT(condition) ((condition) ? static_cast<void>(0) : ::ptxjson::FailInvariant(#condition))
#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(condition) PTXJSON_ASSERT(condition)
#endif
