// The shell's folder queries: known folders by id and by the older CSIDL numbers.
#pragma once

#include <win32/base/guid.h>
#include <win32/base/types.h>

#define KF_FLAG_DEFAULT 0x00000000u
#define KF_FLAG_SIMPLE_IDLIST 0x00000100u
#define KF_FLAG_NOT_PARENT_RELATIVE 0x00000200u
#define KF_FLAG_DEFAULT_PATH 0x00000400u
#define KF_FLAG_INIT 0x00000800u
#define KF_FLAG_NO_ALIAS 0x00001000u
#define KF_FLAG_DONT_UNEXPAND 0x00002000u
#define KF_FLAG_DONT_VERIFY 0x00004000u
#define KF_FLAG_CREATE 0x00008000u
#define KF_FLAG_NO_APPCONTAINER_REDIRECTION 0x00010000u
#define KF_FLAG_ALIAS_ONLY 0x80000000u

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTUP 0x0007
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_STARTUP 0x0018
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_SYSTEMX86 0x0029
#define CSIDL_PROGRAM_FILESX86 0x002a
#define CSIDL_PROGRAM_FILES_COMMON 0x002b
#define CSIDL_PROGRAM_FILES_COMMONX86 0x002c
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00

enum SHGFP_TYPE { SHGFP_TYPE_CURRENT = 0, SHGFP_TYPE_DEFAULT = 1 };

// The folder's path in a block from CoTaskMemAlloc that the caller frees (null on
// failure). KF_FLAG_CREATE makes a missing folder with its parents; otherwise a missing
// folder fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) unless KF_FLAG_DONT_VERIFY
// is given. An unknown id gives E_INVALIDARG. The token is not looked at: every query is for the
// machine's user.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);

// The folder of a CSIDL (with CSIDL_FLAG_CREATE or CSIDL_FLAG_DONT_VERIFY) into a buffer
// of MAX_PATH characters; the current and the default path are the same here.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
