// Reading an attributes object's results by info type.
#include <cstring>
#include <optional>

#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// What one info type hands out: the bytes and the room they need.
struct Info {
  // Points into the attributes object, into a static empty text, or at the caller's scratch
  // integer. It is valid only as long as that storage lives.
  const void* bytes;
  std::uint32_t length;  // bytes copied
  std::uint32_t needed;  // smallest destination size
};

// The Info refers to value itself, so the argument must outlive it. Fields of another width go
// through the scratch lambda in Lookup instead.
Info Integer(const std::int32_t& value) { return {&value, sizeof value, sizeof value}; }

Info Code(const char (&code)[kCodeSize]) { return {code, kCodeSize, kCodeSize}; }

// A terminated text (an empty one when there is none), needing room for its terminator.
Info TextInfo(const OwnedText& text) {
  // Static so that the returned pointer stays valid after TextInfo returns.
  static const char kEmpty[] = "";
  const char* bytes = text.text ? text.text.get() : kEmpty;
  // The length counts the terminator: "ab" copies 3 bytes and needs a size of at least 3.
  const auto length = static_cast<std::uint32_t>(std::strlen(bytes) + 1);
  return {bytes, length, length};
}

// Maps an info type to its bytes and needed room, or nullopt for an unknown type. Fields that are
// not int32_t (unsigned or 8-bit) are converted into scratch, which the caller owns, so bytes
// still points to live storage after Lookup returns.
std::optional<Info> Lookup(const sq_attributes& a, int type, std::int32_t& scratch) {
  const auto integer = [&scratch](std::int64_t value) {
    scratch = static_cast<std::int32_t>(value);
    return Integer(scratch);
  };
  switch (type) {
    case SQ_INFO_REPUTATION: return Integer(a.reputation);
    case SQ_INFO_REPUTATION_ADDRESS1: return Integer(a.reputation1);
    case SQ_INFO_REPUTATION_ADDRESS2: return Integer(a.reputation2);
    case SQ_INFO_CODE: return Code(a.code);
    case SQ_INFO_CODE_ADDRESS1: return Code(a.code1);
    case SQ_INFO_CODE_ADDRESS2: return Code(a.code2);
    case SQ_INFO_TTL: return integer(a.timeToLive);
    case SQ_INFO_TTL_ADDRESS2: return integer(a.timeToLive2);
    case SQ_INFO_VALUE_B: return integer(a.valueB);
    case SQ_INFO_VALUE_C: return integer(a.valueC);
    case SQ_INFO_RAW_REQUEST:
      // The bytes exactly, needing one byte more; without a request an empty text.
      if (!a.rawRequest) return TextInfo(OwnedText{});
      // Copies rawRequestLength bytes but demands room for one more, which is left unwritten. A
      // 10-byte request needs size 11 and copies 10 bytes.
      return Info{a.rawRequest.get(), a.rawRequestLength, a.rawRequestLength + 1};
    case SQ_INFO_RAW_REQUEST_LENGTH: return integer(a.rawRequestLength);
    // Reported as 0 or 1 whichever bit the flag occupies.
    case SQ_INFO_APPLY_TO_CHILDREN: return integer((a.resultFlags & SQ_URL_FLAGS_APPLY_REP_TO_CHILDREN) != 0 ? 1 : 0);
    case SQ_INFO_REP_FROM: return TextInfo(a.repFrom);
    case SQ_INFO_CAT_BY: return TextInfo(a.catBy);
    case SQ_INFO_VALUE_A: return integer(a.valueA);
    case SQ_INFO_RESULT_FLAGS: return integer(a.resultFlags);
    case SQ_INFO_RESULT_D: return integer(a.resultD);
    case SQ_INFO_RESULT_E: return integer(a.resultE);
    case SQ_INFO_RESULT_F: return integer(a.resultF);
    default: return std::nullopt;
  }
}

}  // namespace

extern "C" {

int SQ_AttributesInfoGet(sq_handle* handle, sq_attributes* attributes, int info_type, void* destination,
                         uint32_t size) noexcept {
  // A handle that is not live returns SQ_ERROR before anything is traced.
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaAttributes, "args(%p, %d, %p, %u)", static_cast<void*>(attributes), info_type,
                 destination, size);
  if (!sq_attributes_valid(attributes))
    return TraceFailure(handle, kAreaAttributes, __func__, "Invalid attributes parameter", SQ_ERROR);
  if (destination == nullptr)
    return TraceFailure(handle, kAreaAttributes, __func__, "Invalid (NULL) info parameter", SQ_ERROR);
  std::int32_t scratch = 0;
  const std::optional<Info> info = Lookup(*attributes, info_type, scratch);
  if (!info) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Invalid info_type parameter: %d", info_type);
    return TraceExit(handle, kAreaAttributes, __func__, SQ_ERROR);
  }
  // A destination that is too small gets SQ_ERROR with nothing copied and no needed size reported
  // back.
  if (size < info->needed) return TraceExit(handle, kAreaAttributes, __func__, SQ_ERROR);
  // A present raw request of length 0 copies nothing.
  if (info->length > 0) std::memcpy(destination, info->bytes, info->length);
  return TraceExit(handle, kAreaAttributes, __func__, SQ_OK);
}

}  // extern "C"
