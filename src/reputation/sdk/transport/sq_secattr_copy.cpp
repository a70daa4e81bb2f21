/*
 * Copies a SECURITY_ATTRIBUTES into an SqSecurityAttributesCopy whose descriptor is held as
 * self-relative bytes. The entry point checks the given descriptor and builds the copy in a local
 * object. SelfRelativeBytes either copies a descriptor that is already self-relative or converts
 * an absolute one. The result is validated once more, and only then is it moved into the caller's
 * object. The output is cleared first, so every failure leaves the caller with an empty copy.
 */
#include <windows.h>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/transport/sq_pipe_settings.h"

using namespace sqsdk;

namespace {

// The smallest self-relative descriptor taken as it is.
constexpr DWORD kSmallestSelfRelative = 40;

// The descriptor's self-relative bytes into `out`; false with a trace.
bool SelfRelativeBytes(sq_handle* handle, PSECURITY_DESCRIPTOR descriptor, std::vector<unsigned char>& out) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "GetSecurityDescriptorControl failed %lu",
             static_cast<unsigned long>(GetLastError()));
    return false;
  }
  // A self-relative descriptor is one contiguous block, so its bytes can be copied as they are;
  // lengths under kSmallestSelfRelative are refused.
  if ((control & SE_SELF_RELATIVE) != 0) {
    const DWORD length = GetSecurityDescriptorLength(descriptor);
    if (length < kSmallestSelfRelative) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "GetSecurityDescriptorLength invalid size %d",
               static_cast<int>(length));
      return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(descriptor);
    out.assign(bytes, bytes + length);
    return true;
  }
  DWORD length = 0;
  // The first call passes no buffer, only to learn the required size in length. A reported size of
  // 0 is treated as failure below.
  MakeSelfRelativeSD(descriptor, nullptr, &length);
  out.resize(length);
  if (length == 0 || !MakeSelfRelativeSD(descriptor, out.data(), &length)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "MakeSelfRelativeSD failed %lu",
             static_cast<unsigned long>(GetLastError()));
    return false;
  }
  // The second call may report a smaller length than the first, so the vector is trimmed to it.
  out.resize(length);
  return true;
}

}  // namespace

int sq_copy_secattr_to_self_relative_secattr(sq_handle* handle, const void* given, SqSecurityAttributesCopy* out) noexcept {
  if (out == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Invalid dest_secattr parameter");
    return 0;
  }
  *out = SqSecurityAttributesCopy{};
  // Null attributes are not an error: the result is a copy with present false.
  if (given == nullptr) return 1;
  const auto* attributes = static_cast<const SECURITY_ATTRIBUTES*>(given);
  SqSecurityAttributesCopy copy;
  copy.present = true;
  copy.inheritHandle = attributes->bInheritHandle != FALSE;
  if (PSECURITY_DESCRIPTOR descriptor = attributes->lpSecurityDescriptor; descriptor != nullptr) {
    if (!IsValidSecurityDescriptor(descriptor)) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Invalid SecurityDescriptor received: error = %lu",
               static_cast<unsigned long>(GetLastError()));
      return 0;
    }
    // SelfRelativeBytes grows a vector and can throw std::bad_alloc. The function is noexcept, so
    // the throw is caught here and turned into a return of 0.
    try {
      if (!SelfRelativeBytes(handle, descriptor, copy.descriptor)) return 0;
    } catch (const std::bad_alloc&) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "resultant_secattr->lpSecurityDescriptor malloc failure");
      return 0;
    }
    // The converted bytes are checked again before they replace the caller's copy.
    if (!IsValidSecurityDescriptor(copy.descriptor.data())) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Invalid SecurityDescriptor created: error = %lu",
               static_cast<unsigned long>(GetLastError()));
      return 0;
    }
  }
  *out = std::move(copy);
  return 1;
}
