// Version information of files: the version resource and the queries on it.
#pragma once

#include <win32/modules/resource_types.h>
#include <win32/base/types.h>

#define VS_FILE_INFO RT_VERSION
#define VS_VERSION_INFO 1
#define VS_USER_DEFINED 100
#define VS_FFI_SIGNATURE 0xFEEF04BDL
#define VS_FFI_STRUCVERSION 0x00010000L
#define VS_FFI_FILEFLAGSMASK 0x0000003FL

#define VS_FF_DEBUG 0x00000001L
#define VS_FF_PRERELEASE 0x00000002L
#define VS_FF_PATCHED 0x00000004L
#define VS_FF_PRIVATEBUILD 0x00000008L
#define VS_FF_INFOINFERRED 0x00000010L
#define VS_FF_SPECIALBUILD 0x00000020L

#define VOS_UNKNOWN 0x00000000L
#define VOS_NT 0x00040000L
#define VOS__WINDOWS32 0x00000004L
#define VOS_NT_WINDOWS32 0x00040004L

#define VFT_UNKNOWN 0x00000000L
#define VFT_APP 0x00000001L
#define VFT_DLL 0x00000002L
#define VFT_DRV 0x00000003L
#define VFT_FONT 0x00000004L
#define VFT_VXD 0x00000005L
#define VFT_STATIC_LIB 0x00000007L
#define VFT2_UNKNOWN 0x00000000L

// The fixed part of a version resource, as the root value "\" returns it.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// The size of a file's version resource; 0 with the last error set when it has none
// (ERROR_FILE_NOT_FOUND, ERROR_RESOURCE_DATA_NOT_FOUND for a file without resources,
// ERROR_RESOURCE_TYPE_NOT_FOUND without version information). `handle` receives 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);

// Copies the version resource into `data`. A smaller buffer receives the resource cut
// to its size, and queries then find only what lies within it.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);

// A value of a copied version resource: "\" the VS_FIXEDFILEINFO,
// "\VarFileInfo\Translation" the (language, code page) pairs,
// "\StringFileInfo\<language><code page>\<name>" a string (length in characters with
// the terminator). Names compare without case. FALSE with
// ERROR_RESOURCE_TYPE_NOT_FOUND when the path names nothing.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);
