// Who may use the settings files that every user's processes read, the product's data
// folder and the files the service keeps there.
#pragma once

#include "shared/base/local_block.h"

#include <windows.h>

// Rewrites the file's access list to RestrictedSettingsFileAcl of it. Failures change
// nothing and are not reported.
void RestrictSettingsFileAccess(LPCWSTR path);

// The list a settings file gets: `dacl` (null: none) without its allowed and denied
// entries for Everyone (S-1-1-0), with Authenticated Users (S-1-5-11) granted all
// access (0x101F01FF, not inherited). Null when it cannot be made.
Fennrock::LocalBlock<ACL> RestrictedSettingsFileAcl(PACL dacl);

// Rewrites the folder's access list to RestrictedDataFolderAcl of it. Failures change
// nothing and are not reported.
void RestrictDataFolderAccess(LPCWSTR path);
// The list the product's data folder gets: `dacl` (null: none) without its allowed and
// denied entries for Everyone, with Authenticated Users' own entries replaced by one that
// grants read and execute (0x1200A9), inherited by files and sub-folders. Null when it
// cannot be made.
Fennrock::LocalBlock<ACL> RestrictedDataFolderAcl(PACL dacl);

// The same for a file the service keeps in that folder (its event logs): the list with
// Authenticated Users' entries replaced by one that grants read and execute, not
// inherited.
void RestrictDataFileAccess(LPCWSTR path);
Fennrock::LocalBlock<ACL> RestrictedDataFileAcl(PACL dacl);
