// The connection-sharing settings of a handle that need the system: the location of the
// published pipe name (its registry key opened by the SDK where needed), and copies of
// security attributes in self-relative form.
#pragma once

#include <cstdint>

#include "reputation/sdk/api/sq_handle_record.h"

// Parts of a location that sq_pipekey_release releases.
inline constexpr std::uint32_t kPipeKeyReleaseKey = 1;  // closes the key if the SDK opened it
inline constexpr std::uint32_t kPipeKeyReleaseSubKey = 2;
inline constexpr std::uint32_t kPipeKeyReleaseSecurity = 4;
inline constexpr std::uint32_t kPipeKeyReleaseAll = 7;

// An empty location; 1, or 0 for a null one.
int sq_pipekey_init(sqsdk::SqPipeKeyLocation* location) noexcept;
// Releases the parts named; 1, or 0 for a null location.
int sq_pipekey_release(sqsdk::SqPipeKeyLocation* location, std::uint32_t parts) noexcept;
// Makes the location's key one the SDK may keep: HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE,
// HKEY_USERS and HKEY_CURRENT_CONFIG stay as they are; HKEY_CURRENT_USER becomes the
// current user's key (RegOpenCurrentUser); any other key is opened again. What is opened
// gets query, set and create-sub-key access and is closed by the SDK; the caller's key never
// is. 1, or 0
// when the key cannot be opened (the location is unchanged).
int sq_pipekey_reopen(sqsdk::SqPipeKeyLocation* location) noexcept;

// Copies SECURITY_ATTRIBUTES (null: no copy) with its descriptor in self-relative form; 1,
// or 0 with a trace when the descriptor is not valid or cannot be copied.
int sq_copy_secattr_to_self_relative_secattr(sq_handle* handle, const void* given,
                                             sqsdk::SqSecurityAttributesCopy* out) noexcept;

// Asks the handle's network manager to start connection sharing and waits for its answer
// (up to 2,000 ms, longer only once the manager has taken the request); 1 when the service
// runs, 0 with "IPC Server failed to start" otherwise.
int sq_netlookup_request_sharing_start(sq_handle* handle) noexcept;
