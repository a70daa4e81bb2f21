// Icons of files as the shell shows them: the icons stored in a file's resources
// (win32/modules/resources.h) and the shell's own icon for files that carry none.
#pragma once

#include <win32/base/types.h>

#define SHGFI_LARGEICON 0x000000000
#define SHGFI_SMALLICON 0x000000001
#define SHGFI_USEFILEATTRIBUTES 0x000000010
#define SHGFI_ICON 0x000000100

// The size of small icons (SM_CXSMICON, SM_CYSMICON); large ones are
// PTX_DEFAULT_ICON_SIZE.
#define PTX_SMALL_ICON_SIZE 16

struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[MAX_PATH];
  WCHAR szTypeName[80];
};

// Icons from a file's icon groups, ordered as at home (named groups by name, then ids
// ascending). `index` >= 0 starts at that group, a negative index takes the group whose
// id is -index; up to `icons` groups give one large and one small icon each, into the
// arrays that are not null (each icon is the caller's to destroy). Returns the number of
// groups taken; with `index` -1 and both arrays null, the number of groups. A file that
// carries no icon gives 0 (last error the resource error); a file that cannot be read
// gives UINT_MAX with the last error (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED).
UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT icons);

// With SHGFI_ICON (and SHGFI_SMALLICON or SHGFI_LARGEICON): the icon the shell shows for
// the path, the file's first icon or else the shell's document icon, into `info->hIcon`
// (the caller's to destroy). The path must exist unless SHGFI_USEFILEATTRIBUTES is given,
// which takes the document icon without touching the file. Returns non-zero on success;
// 0 with the last error when the path cannot be read, `info` is missing or short, or a
// flag other than these is given (ERROR_NOT_SUPPORTED).
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD fileAttributes, SHFILEINFOW* info, UINT infoSize, UINT flags);
