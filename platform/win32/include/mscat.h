// Catalog administration: the system's catalogs of signed file hashes (see
// win32/security/signatures.h for what the machine lists).
#pragma once

#include <windows.h>

using HCATADMIN = HANDLE;
using HCATINFO = HANDLE;

// A context for catalog queries; `subsystem` and `flags` are not looked at.
BOOL CryptCATAdminAcquireContext(HCATADMIN* catAdmin, const GUID* subsystem, DWORD flags);
BOOL CryptCATAdminReleaseContext(HCATADMIN catAdmin, DWORD flags);

// The hash catalogs list a file under (SHA-1, 20 bytes) of the content behind an open
// handle, whatever its file pointer. A null or too small buffer gets nothing: FALSE with
// ERROR_INSUFFICIENT_BUFFER and the size needed in `hashSize`.
BOOL CryptCATAdminCalcHashFromFileHandle(HANDLE file, DWORD* hashSize, BYTE* hash, DWORD flags);

// The first catalog that lists the hash, or with `prevCatInfo` pointing at one found
// before, the next (the one before is released and `*prevCatInfo` cleared); null with
// ERROR_NOT_FOUND when there is none.
HCATINFO CryptCATAdminEnumCatalogFromHash(HCATADMIN catAdmin, BYTE* hash, DWORD hashSize, DWORD flags,
                                          HCATINFO* prevCatInfo);
BOOL CryptCATAdminReleaseCatalogContext(HCATADMIN catAdmin, HCATINFO catInfo, DWORD flags);
