// The runtime resource library "HvRtMui.dll" of the suite's platform, which picks the
// resources of the user's language. Bound once per process; when it is absent or lacks
// one of its functions, every call falls back to the plain resource call with the
// language 1033.
#pragma once

#include "shared/os/dll_wrapper.h"

#include <windows.h>

#include <string>

// The library's functions. Every one but "RtMUIGetMappedLocale" takes one more trailing
// argument, 0.
class RtMuiDllInterface {
 public:
  using GetMappedLocaleFn = LCID (*)();
  using LoadLibraryFn = HMODULE (*)(LPCWSTR fileName, DWORD reserved);
  using LoadLibraryExFn = HMODULE (*)(LPCWSTR fileName, HANDLE file, DWORD flags, DWORD reserved);
  using LoadLibraryImplFn = HMODULE (*)(LPCWSTR fileName, HANDLE file, DWORD flags, DWORD reserved);
  using LoadStringFn = int (*)(HINSTANCE module, UINT id, LPWSTR buffer, int capacity, DWORD reserved);
  using LoadStringExFn = int (*)(HINSTANCE module, UINT id, LPWSTR buffer, int capacity, LANGID language,
                                 DWORD reserved);
  using FindResourceFn = HRSRC (*)(HMODULE module, LPCWSTR name, LPCWSTR type, DWORD reserved);
  using FindResourceExFn = HRSRC (*)(HMODULE module, LPCWSTR name, LPCWSTR type, LANGID language, DWORD reserved);
  using LoadImageFn = HANDLE (*)(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags,
                                 DWORD reserved);
  using LoadImageExFn = HANDLE (*)(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags,
                                   LANGID language, DWORD reserved);
  using LoadBitmapFn = HBITMAP (*)(HINSTANCE module, LPCWSTR name, DWORD reserved);
  using LoadBitmapExFn = HBITMAP (*)(HINSTANCE module, LPCWSTR name, LANGID language, DWORD reserved);
  using LoadIconFn = HICON (*)(HINSTANCE module, LPCWSTR name, DWORD reserved);
  using LoadIconExFn = HICON (*)(HINSTANCE module, LPCWSTR name, LANGID language, DWORD reserved);

 protected:
  GetMappedLocaleFn m_getMappedLocale = nullptr;
  LoadLibraryFn m_loadLibrary = nullptr;
  LoadLibraryExFn m_loadLibraryEx = nullptr;
  LoadLibraryImplFn m_loadLibraryImpl = nullptr;  // must be there; never called
  LoadStringFn m_loadString = nullptr;
  LoadStringExFn m_loadStringEx = nullptr;
  FindResourceFn m_findResource = nullptr;
  FindResourceExFn m_findResourceEx = nullptr;
  LoadImageFn m_loadImage = nullptr;
  LoadImageExFn m_loadImageEx = nullptr;
  LoadBitmapFn m_loadBitmap = nullptr;
  LoadBitmapExFn m_loadBitmapEx = nullptr;
  LoadIconFn m_loadIcon = nullptr;
  LoadIconExFn m_loadIconEx = nullptr;
};

class RtMuiImpl : public RtMuiDllInterface, public Fennrock::CDllWrapperBase {
  struct Key {};  // only the process-wide instance is made

 public:
  explicit RtMuiImpl(Key);
  ~RtMuiImpl() override;

  // The user's language; 1033 without the library.
  static LCID GetMappedLocale();
  static HMODULE LoadLibrary(LPCWSTR fileName);
  static HMODULE LoadLibraryEx(LPCWSTR fileName, HANDLE file, DWORD flags);
  // A language of 0 takes the library's plain functions, any other its language variants.
  static int LoadString(HINSTANCE module, UINT id, LPWSTR buffer, int capacity, LANGID language);
  static HRSRC FindResource(HMODULE module, LPCWSTR name, LPCWSTR type, LANGID language);
  static HANDLE LoadImage(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags,
                          LANGID language);
  static HBITMAP LoadBitmap(HINSTANCE module, LPCWSTR name, LANGID language);
  static HICON LoadIcon(HINSTANCE module, LPCWSTR name, LANGID language);

  // The string `id` into `text`; false (and `text` emptied) when there is none.
  static bool LoadStringToCString(std::u16string& text, HINSTANCE module, UINT id, LANGID language);
  // Whether the library is loaded and complete.
  static bool IsAvailable();
  // Where to load the library from instead of the suite's platform folder; heeded only
  // before the first call. False when the path is longer than 259 characters (it is
  // kept cut to that).
  static bool SetPath(LPCWSTR path);

  // Tests only: drops the instance (releasing the library), so that the next call binds
  // anew, after SetPath or a change to the machine.
  static void ResetForTesting();

 private:
  static RtMuiImpl& Instance();
  bool Bound() const { return m_status == ERROR_SUCCESS; }
  DWORD Bind(LPCWSTR path);

  DWORD m_status = ERROR_SUCCESS;
};
