// Attributes objects: life, copies and their field lists.
#include <cstring>
#include <memory>

#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// An allocation failure becomes a null pointer instead of an exception, so the noexcept entry
// points can report SQ_NOMEM. The elements start uninitialised, and callers copy into them.
template <class T>
std::unique_ptr<T[]> NewArray(std::size_t n) noexcept {
  try {
    return std::make_unique_for_overwrite<T[]>(n);
  } catch (...) {
    return nullptr;
  }
}

// Copies the source's text into the destination's buffer, growing it when it is too small.
int CopyOwnedText(sq_handle* handle, const OwnedText& source, OwnedText& destination, const char* outOfMemory) {
  // A source without text empties the destination, dropping its buffer.
  if (!source.text) {
    destination = OwnedText{};
    return SQ_OK;
  }
  const std::size_t needed = std::strlen(source.text.get()) + 1;
  // An existing buffer is reused when it holds the text plus its terminator. Copying "abc" (4
  // bytes) into a 16-byte buffer keeps size 16; into a 2-byte buffer it installs a new 4-byte one.
  // On failure the destination is unchanged.
  if (destination.size < needed) {
    auto text = NewArray<char>(needed);
    if (!text) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "%s", outOfMemory);
      return SQ_NOMEM;
    }
    destination.text = std::move(text);
    destination.size = static_cast<std::uint32_t>(needed);
  }
  std::memcpy(destination.text.get(), source.text.get(), needed);
  return SQ_OK;
}

int CopyRawRequest(sq_handle* handle, const sq_attributes& source, sq_attributes& destination) {
  // The old request is dropped first, so a failed allocation leaves the destination with no
  // request rather than the old bytes.
  destination.rawRequest.reset();
  destination.rawRequestLength = 0;
  if (!source.rawRequest) return SQ_OK;
  // A source request of length 0 still gets one byte, so the copy's pointer is non-null and the
  // request stays present; nothing is copied into that byte.
  auto bytes = NewArray<unsigned char>(source.rawRequestLength > 0 ? source.rawRequestLength : 1);
  if (!bytes) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Out of memory allocating string for raw_request");
    return SQ_NOMEM;
  }
  std::memcpy(bytes.get(), source.rawRequest.get(), source.rawRequestLength);
  destination.rawRequest = std::move(bytes);
  destination.rawRequestLength = source.rawRequestLength;
  return SQ_OK;
}

int CopyFields(sq_handle* handle, const sq_attributes& source, sq_attributes& destination) {
  sq_query_fields_free(destination.fields.get());
  if (!source.fields) {
    destination.fields.reset();
    return SQ_OK;
  }
  // A list is created only when the destination has none; an existing list object is reused.
  if (!destination.fields) {
    Drel_List* list = nullptr;
    if (Drel_ListCreate(&list) != 1) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Couldn't create destination's user data list");
      return SQ_ERROR;
    }
    destination.fields.reset(list);
  }
  int result = SQ_OK;
  // Entries are copied in order. Returning false ends the walk at the first failure, which leaves
  // the entries already appended in the destination and the failure code in result.
  ForEachField(source.fields.get(), [&](const sq_query_field& entry) {
    sq_query_field* copy = NewQueryField(entry.type, entry.value(), entry.length);
    if (copy == nullptr) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Failed to allocate entry");
      result = SQ_NOMEM;
    } else if (Drel_ListAppend(destination.fields.get(), copy) != 1) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Failed to add user data");
      FreeQueryField(copy);
      result = SQ_ERROR;
    }
    return result == SQ_OK;
  });
  return result;
}

// Every scalar result and the three fixed-size codes are copied. The owned texts, the raw request
// and the field list are left to the helpers above.
void CopyScalars(const sq_attributes& source, sq_attributes& destination) {
  destination.reputation = source.reputation;
  destination.reputationSource = source.reputationSource;
  destination.valueA = source.valueA;
  destination.resultD = source.resultD;
  destination.resultE = source.resultE;
  destination.resultF = source.resultF;
  destination.resultFlags = source.resultFlags;
  destination.valueB = source.valueB;
  destination.valueC = source.valueC;
  std::memcpy(destination.code, source.code, kCodeSize);
  std::memcpy(destination.code1, source.code1, kCodeSize);
  std::memcpy(destination.code2, source.code2, kCodeSize);
  destination.reputation1 = source.reputation1;
  destination.timeToLive = source.timeToLive;
  destination.reputation2 = source.reputation2;
  destination.timeToLive2 = source.timeToLive2;
}

}  // namespace

// The list is created on the first field. This helper checks neither the handle, the object nor a
// null value; SQ_AttributesAddSQQueryField checks those before calling it.
int sq_attributes_add_sq_query_field(sq_handle* handle, sq_attributes* attributes, std::uint32_t type,
                                     const void* value, std::uint32_t length) noexcept {
  if (!attributes->fields) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaAttributes, "Creating list in attribute object");
    Drel_List* list = nullptr;
    if (Drel_ListCreate(&list) != 1) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Failed to create user data list");
      return SQ_ERROR;
    }
    attributes->fields.reset(list);
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaAttributes, "Allocating %d for structure, %d for data",
           static_cast<int>(sizeof(sq_query_field)), static_cast<int>(length));
  sq_query_field* entry = NewQueryField(type, value, length);
  if (entry == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Failed to allocate query field entry");
    return SQ_NOMEM;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaAttributes, "Adding structure to list");
  // On a failed append the entry is freed here because the list did not take it. A list created
  // above stays, empty.
  if (Drel_ListAppend(attributes->fields.get(), entry) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Failed to add user data");
    FreeQueryField(entry);
    return SQ_ERROR;
  }
  return SQ_OK;
}

// Every failure also returns 1, the same answer as a set SQ_URL_FLAGS_SKIP_EMBEDDED bit. Only a
// valid object with that bit clear gives 0.
int sq_attributes_check_skip_embedded(sq_handle* handle, sq_attributes* attributes) noexcept {
  if (!IsLiveHandle(handle)) return 1;
  if (!sq_attributes_valid(attributes)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Invalid attributes object");
    return 1;
  }
  return (attributes->resultFlags & SQ_URL_FLAGS_SKIP_EMBEDDED) != 0 ? 1 : 0;
}

extern "C" {

int SQ_AttributesCreate(sq_handle* handle, sq_attributes** out_attributes) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaAttributes, "args(%p)", static_cast<void*>(out_attributes));
  if (out_attributes == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Invalid (NULL) attributes parameter");
    SQ_TRACE_EXIT(handle, kAreaAttributes, "Returning SQ_ERROR");
    return SQ_ERROR;
  }
  // Ownership passes to the caller through release. On an allocation failure *out_attributes is
  // left untouched.
  auto attributes = drel::MakeNoThrow<sq_attributes>();
  if (!attributes)
    return TraceFailure(handle, kAreaAttributes, __func__, "Failed to allocate memory for attributes object", SQ_NOMEM);
  *out_attributes = attributes.release();
  return TraceExit(handle, kAreaAttributes, __func__, SQ_OK);
}

int SQ_AttributesDestroy(sq_handle* handle, sq_attributes** attributes) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaAttributes, "args(%p)", static_cast<void*>(attributes));
  if (attributes == nullptr)
    return TraceFailure(handle, kAreaAttributes, __func__, "NULL attributes parameter", SQ_ERROR);
  if (!sq_attributes_valid(*attributes))
    return TraceFailure(handle, kAreaAttributes, __func__, "Invalid attributes object", SQ_ERROR);
  std::unique_ptr<sq_attributes> owned(*attributes);
  *attributes = nullptr;
  // Zeroing magic marks the object dead before the unique_ptr frees it on return; the caller's
  // pointer is already null by then.
  owned->magic = 0;
  return TraceExit(handle, kAreaAttributes, __func__, SQ_OK);
}

int SQ_AttributesReset(sq_handle* handle, sq_attributes* attributes) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaAttributes, "args(%p)", static_cast<void*>(attributes));
  if (!sq_attributes_valid(attributes))
    return TraceFailure(handle, kAreaAttributes, __func__, "Invalid attributes parameter", SQ_ERROR);
  *attributes = sq_attributes{};
  return TraceExit(handle, kAreaAttributes, __func__, SQ_OK);
}

int SQ_AttributesCopy(sq_handle* handle, const sq_attributes* source, sq_attributes* destination) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaAttributes, "args(%p, %p)", static_cast<const void*>(source),
                 static_cast<void*>(destination));
  if (!sq_attributes_valid(source))
    return TraceFailure(handle, kAreaAttributes, __func__, "Invalid source attributes parameter", SQ_ERROR);
  if (!sq_attributes_valid(destination))
    return TraceFailure(handle, kAreaAttributes, __func__, "Invalid destination attributes parameter", SQ_ERROR);
  // Copying an object onto itself would free the list it copies from.
  if (source == destination) return TraceExit(handle, kAreaAttributes, __func__, SQ_OK);
  // Scalars are copied first and unconditionally. The owned parts follow in order and stop at the
  // first failure, so a failed copy leaves the destination with the source's scalars and only some
  // of its owned parts.
  CopyScalars(*source, *destination);
  int result =
      CopyOwnedText(handle, source->repFrom, destination->repFrom, "Out of memory allocating string for rep_from");
  if (result == SQ_OK)
    result = CopyOwnedText(handle, source->catBy, destination->catBy, "Out of memory allocating string for cat_by");
  if (result == SQ_OK) result = CopyRawRequest(handle, *source, *destination);
  if (result == SQ_OK) result = CopyFields(handle, *source, *destination);
  return TraceExit(handle, kAreaAttributes, __func__, result);
}

int SQ_AttributesAddSQQueryField(sq_handle* handle, sq_attributes* attributes, uint32_t type, const void* value,
                                 uint32_t length) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaAttributes, "args(%p, %u, %p, %u)", static_cast<void*>(attributes), type, value, length);
  if (!sq_attributes_valid(attributes))
    return TraceFailure(handle, kAreaAttributes, __func__, "Invalid attributes parameter", SQ_ERROR);
  // A null value is refused here even for length 0, because the inner helper does not check it.
  if (value == nullptr)
    return TraceFailure(handle, kAreaAttributes, __func__, "Invalid field value parameter", SQ_ERROR);
  return TraceExit(handle, kAreaAttributes, __func__,
                   sq_attributes_add_sq_query_field(handle, attributes, type, value, length));
}

int SQ_AttributesGetSQResponseField(sq_handle* handle, sq_attributes* attributes, uint32_t type, void* destination,
                                    uint32_t* size) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaAttributes, "args(%p, %u, %p, %p)", static_cast<void*>(attributes), type, destination,
                 static_cast<void*>(size));
  if (!sq_attributes_valid(attributes))
    return TraceFailure(handle, kAreaAttributes, __func__, "Invalid attributes parameter", SQ_ERROR);
  if (size == nullptr)
    return TraceFailure(handle, kAreaAttributes, __func__, "Invalid field value size parameter", SQ_ERROR);
  // Only the first field of the type answers, because the walk stops there. Example: a 10-byte
  // field with *size 4 gives SQ_BUFFER_TOO_SMALL and *size 10, with nothing copied. A null
  // destination just reports the length. When no field matches, the result stays SQ_ERROR and
  // *size is unchanged.
  int result = SQ_ERROR;
  ForEachField(attributes->fields.get(), [&](const sq_query_field& entry) {
    if (entry.type != type) return true;
    if (destination == nullptr) {
      result = SQ_OK;
    } else if (*size < entry.length) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaAttributes, "Parameter field_value is not large enough for the data");
      result = SQ_BUFFER_TOO_SMALL;
    } else {
      // A zero-length field copies nothing and still returns SQ_OK with *size 0.
      if (entry.length > 0) std::memcpy(destination, entry.value(), entry.length);
      result = SQ_OK;
    }
    *size = entry.length;
    return false;
  });
  return TraceExit(handle, kAreaAttributes, __func__, result);
}

}  // extern "C"
