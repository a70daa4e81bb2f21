// The shell's link object: a shortcut file read through IPersistFile and asked for its
// target through IShellLinkW. Only links to a local file are read (the target's local
// path in the link's location record); setting or saving a link is not offered.
#pragma once

#include <com/stream.h>
#include <com/unknown.h>
#include <windows.h>

struct IPersistFile : IPersist {
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(LPCOLESTR fileName, DWORD mode) PURE;
  STDMETHOD(Save)(LPCOLESTR fileName, BOOL remember) PURE;
  STDMETHOD(SaveCompleted)(LPCOLESTR fileName) PURE;
  STDMETHOD(GetCurFile)(LPOLESTR* fileName) PURE;
};
DECLARE_INTERFACE_IID(IPersistFile, "0000010B-0000-0000-C000-000000000046")

// An item-id list: opaque here.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using LPITEMIDLIST = ITEMIDLIST*;

// GetPath flags.
#define SLGP_SHORTPATH 0x0001
#define SLGP_UNCPRIORITY 0x0002
#define SLGP_RAWPATH 0x0004
// Resolve flags.
#define SLR_NO_UI 0x0001
#define SLR_ANY_MATCH 0x0002
#define SLR_UPDATE 0x0004
#define SLR_NOUPDATE 0x0008
#define SLR_NOSEARCH 0x0010
#define SLR_NOTRACK 0x0020
#define SLR_NOLINKINFO 0x0040
#define SLR_INVOKE_MSI 0x0080

struct IShellLinkW : IUnknown {
  STDMETHOD(GetPath)(LPWSTR file, int size, WIN32_FIND_DATAW* findData, DWORD flags) PURE;
  STDMETHOD(GetIDList)(PIDLIST_ABSOLUTE* list) PURE;
  STDMETHOD(SetIDList)(PCIDLIST_ABSOLUTE list) PURE;
  STDMETHOD(GetDescription)(LPWSTR name, int size) PURE;
  STDMETHOD(SetDescription)(LPCWSTR name) PURE;
  STDMETHOD(GetWorkingDirectory)(LPWSTR folder, int size) PURE;
  STDMETHOD(SetWorkingDirectory)(LPCWSTR folder) PURE;
  STDMETHOD(GetArguments)(LPWSTR arguments, int size) PURE;
  STDMETHOD(SetArguments)(LPCWSTR arguments) PURE;
  STDMETHOD(GetHotkey)(WORD* hotkey) PURE;
  STDMETHOD(SetHotkey)(WORD hotkey) PURE;
  STDMETHOD(GetShowCmd)(int* showCommand) PURE;
  STDMETHOD(SetShowCmd)(int showCommand) PURE;
  STDMETHOD(GetIconLocation)(LPWSTR iconPath, int size, int* icon) PURE;
  STDMETHOD(SetIconLocation)(LPCWSTR iconPath, int icon) PURE;
  STDMETHOD(SetRelativePath)(LPCWSTR path, DWORD reserved) PURE;
  STDMETHOD(Resolve)(HWND window, DWORD flags) PURE;
  STDMETHOD(SetPath)(LPCWSTR file) PURE;
};
DECLARE_INTERFACE_IID(IShellLinkW, "000214F9-0000-0000-C000-000000000046")

class ShellLink;
DECLARE_CLASS_CLSID(ShellLink, "00021401-0000-0000-C000-000000000046")
