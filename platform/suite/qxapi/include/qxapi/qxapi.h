// The maker's application-reputation service as the product reaches it through COM: the
// API object hands out the application entry, which gives the details of one program
// from the local or the online database. Slots marked reserved are not called.
#pragma once

#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

struct IQXAppDetails;

// The verdict bits of a program.
inline constexpr DWORD HVQX_APP_ALLOW = 0x1;
inline constexpr DWORD HVQX_APP_DENY = 0x2;
inline constexpr DWORD HVQX_APP_QUESTION = 0x4;
inline constexpr DWORD HVQX_APP_EXPLOIT = 0x8;
inline constexpr DWORD HVQX_APP_HALVEX = 0x10;
inline constexpr DWORD HVQX_APP_SIGNED = 0x100;  // set by the client, never by the service

// Output of GetPermission; only `flags` is read.
struct QXPermissionRecord {
  DWORD word0;
  DWORD word1;
  DWORD flags;
  DWORD word3;
};

// Input of the two set methods: {0x10000, 0x1000, 1 allow or 2 block}.
struct QXDecisionRecord {
  DWORD kind;
  DWORD source;
  DWORD decision;
};

struct IQXAppEntry : IUnknown {
  // `local` 1: the local database, 0: the online one. `text` may be empty.
  virtual HRESULT STDMETHODCALLTYPE GetApplicationDetails(LPCWSTR path, LPCWSTR text, DWORD local,
                                                          IQXAppDetails** details, DWORD* serviceError) = 0;
};
DECLARE_INTERFACE_IID(IQXAppEntry, "9AF0F666-BC91-45C9-954B-A24AB79B0BF9")

struct IQXAPI : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAppEntry(IQXAppEntry** entry, DWORD* serviceError) = 0;
};
DECLARE_INTERFACE_IID(IQXAPI, "73D22CCA-2404-4B7E-A602-8E6F70AC1548")

struct IQXAppDetails : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPermission(QXPermissionRecord* permission, DWORD* serviceError) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPermission(const QXDecisionRecord* decision, DWORD* serviceError) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPermissionForAddress(const QXDecisionRecord* decision, DWORD address,
                                                            USHORT port, DWORD* serviceError) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeletePermission(DWORD kind, DWORD reserved, DWORD* serviceError) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasRecognizedSignature(BOOL* recognized, DWORD* serviceError) = 0;
};
// The service's identifier of this interface is its own business; proxies are not needed
// in one process.
DECLARE_INTERFACE_IID(IQXAppDetails, "5E0F7E9C-3C2B-4C1E-9F4D-6A2B8C0D1E21")

struct IQXAppEntryUtil : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EmptyCache() = 0;
};
DECLARE_INTERFACE_IID(IQXAppEntryUtil, "A5E23B81-40C9-4746-8E64-29CE89E55A4A")

// The API object's class.
inline constexpr CLSID CLSID_QXAPI = {0x36C29AB6, 0xFF73, 0x4F74, {0xA2, 0xD1, 0xC5, 0xC0, 0x9B, 0x54, 0xE5, 0xC9}};
