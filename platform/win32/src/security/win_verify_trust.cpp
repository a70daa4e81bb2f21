/*
 * Implements WinVerifyTrust for the generic verify action by comparing content hashes: a file
 * passes when its SHA-1 matches a machine record of kind Embedded. The file is hashed through its
 * open handle when one is given, else through its path. State handles are opaque entries in a
 * process-wide table; a VERIFY call inserts one and a CLOSE call removes it.
 */
#include <win32/base/no_destructor.h>
#include <wintrust.h>

#include <cstddef>

#include "files/file_object.h"
#include "kernel/opaque_handles.h"
#include "security/signature_list.h"

namespace plat::detail {
namespace {

// Empty: a state handle only has to exist until the matching close call.
struct VerificationState {};

OpaqueHandles<VerificationState>& States() {
  static NoDestructor<OpaqueHandles<VerificationState>> states;
  return *states;
}

bool IsGenericVerify(const GUID* action) {
  static const GUID kGenericVerify = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  return action != nullptr && *action == kGenericVerify;
}

// The content hash of the subject: its open handle, else its path.
std::optional<ContentHash> SubjectHash(const WINTRUST_FILE_INFO& file, DWORD* error) {
  // Both null and INVALID_HANDLE_VALUE mean no handle was given, so the path is used.
  if (file.hFile != nullptr && file.hFile != INVALID_HANDLE_VALUE) {
    const auto object = FileOfHandle(file.hFile);
    if (!object) {
      *error = ERROR_INVALID_HANDLE;
      return std::nullopt;
    }
    return HashOfFd(object->Fd(), error);
  }
  if (file.pcwszFilePath == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  return HashOfPath(file.pcwszFilePath, error);
}

LONG Verify(const WINTRUST_FILE_INFO& file) {
  DWORD error = ERROR_SUCCESS;
  const auto hash = SubjectHash(file, &error);
  // The Win32 error from hashing comes back wrapped as an HRESULT.
  if (!hash) return HRESULT_FROM_WIN32(error);
  for (const SignatureRecord& record : SignatureRecords())
    if (record.kind == SignatureKind::Embedded && record.hash == *hash) return ERROR_SUCCESS;
  return TRUST_E_NOSIGNATURE;
}

}  // namespace
}  // namespace plat::detail

LONG WinVerifyTrust(HWND, GUID* action, LPVOID data) {
  namespace detail = plat::detail;
  auto* trust = static_cast<WINTRUST_DATA*>(data);
  // The structure must reach through hWVTStateData, the last field read or written here; shorter
  // structures are refused.
  if (trust == nullptr || trust->cbStruct < offsetof(WINTRUST_DATA, hWVTStateData) + sizeof(HANDLE))
    return E_INVALIDARG;
  if (!detail::IsGenericVerify(action)) return TRUST_E_PROVIDER_UNKNOWN;
  // Closing needs no subject, so it is handled before the union choice is checked.
  if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
    detail::States().Remove(trust->hWVTStateData);
    trust->hWVTStateData = nullptr;
    return ERROR_SUCCESS;
  }
  if (trust->dwUnionChoice != WTD_CHOICE_FILE) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  if (trust->pFile == nullptr || trust->pFile->cbStruct < sizeof(WINTRUST_FILE_INFO)) return E_INVALIDARG;
  const LONG result = detail::Verify(*trust->pFile);
  // Only a VERIFY call leaves state for a later close, whether or not the file matched.
  if (trust->dwStateAction == WTD_STATEACTION_VERIFY) trust->hWVTStateData = detail::States().Insert({});
  return result;
}
