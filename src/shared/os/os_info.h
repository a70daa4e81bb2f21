// Facts about the running Windows: its generation, version numbers, service pack and
// platform, computed once per object from kernel32's product version and refined with
// version tests; whether the process runs under WOW64; whether the system is NT.
#pragma once

#include "shared/os/file_version_info.h"
#include "shared/os/os_version_detection.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

namespace Fennrock {

// One-call wrapper of the version test, so that tests can replace it.
class WinOSVersionAPI {
 public:
  virtual ~WinOSVersionAPI() = default;
  virtual BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
    return ::VerifyVersionInfoW(info, typeMask, conditionMask);
  }
};

namespace internal {

// The version record the proxy reports.
struct OSVersion {
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  WORD wServicePackMajor;
};

// Operating-system generations; the Windows release each stands for is a guide.
enum OSGeneration : DWORD {
  kGenerationUnknownYet = 0,  // detection failed
  kWindows95 = 1,
  kWindows98 = 2,
  kWindowsNT4 = 3,
  kWindows2000 = 4,
  kWindowsMe = 5,
  kWindowsXP = 6,
  kWindowsVista = 7,
  kWindows7 = 8,
  kWindows8 = 9,
  kWindows81 = 10,
  kWindows10 = 11,
  kWindowsUnknown = 12,
};

// Platform codes: 0 "win32", 1 "x64", 2 unknown (also while detection fails).
inline constexpr DWORD kPlatformUnknown = 2;

template <class VersionAPI>
class OSInfoProxy {
 public:
  OSInfoProxy() : OSInfoProxy(VersionAPI()) {}
  explicit OSInfoProxy(VersionAPI api) : m_api(std::move(api)), m_impl(std::make_shared<_Impl>(&m_api)) {}
  virtual ~OSInfoProxy() = default;
  // The detection state points at this object's API.
  OSInfoProxy(const OSInfoProxy&) = delete;
  OSInfoProxy& operator=(const OSInfoProxy&) = delete;

  virtual DWORD GetOSGeneration() { return m_impl->Detected() ? m_impl->m_generation : kGenerationUnknownYet; }

  virtual DWORD GetPlatform() { return m_impl->Detected() ? m_impl->m_platform : kPlatformUnknown; }

  // The version record; true when detection succeeded on a known generation.
  virtual bool GetVersion(OSVersion* version) {
    *version = OSVersion{};
    if (!m_impl->Detected()) return false;
    *version = m_impl->m_version;
    return m_impl->m_generation != kWindowsUnknown;
  }

  virtual bool GetOSGenerationAndPlatform(DWORD* generation, DWORD* platform) {
    *generation = kGenerationUnknownYet;
    *platform = kPlatformUnknown;
    if (!m_impl->Detected()) return false;
    *generation = m_impl->m_generation;
    *platform = m_impl->m_platform;
    return true;
  }

  // Whether this process is a 32-bit process on 64-bit Windows; false when kernel32,
  // its IsWow64Process or the call fails.
  virtual bool IsWow64() {
    HMODULE kernel32 = GetModuleHandleW(u"kernel32");
    if (kernel32 == nullptr) return false;
    using IsWow64ProcessFn = BOOL (*)(HANDLE, PBOOL);
    auto isWow64Process =
        reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel32, "IsWow64Process"));
    BOOL wow64 = FALSE;
    return isWow64Process != nullptr && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
  }

  // Tested on every call, without the cached detection.
  virtual bool IsNT() { return internal::IsPlatformId(m_impl->Test(), VER_PLATFORM_WIN32_NT); }

  virtual bool GetKernelVersion(KernelVersion* version) {
    *version = KernelVersion{};
    if (!m_impl->Detected()) return false;
    *version = m_impl->m_kernelVersion;
    return true;
  }

 protected:
  // The once-only detection state.
  class _Impl {
   public:
    explicit _Impl(VersionAPI* api) : m_api(api) {}
    virtual ~_Impl() = default;

    // Reads kernel32.dll's product version into m_kernelVersion.
    virtual bool GetKernelProductVersion() {
      SystemFileVersionInfo kernel32;
      return kernel32.Load(u"kernel32.dll") &&
             ParseKernelProductVersion(kernel32.GetStringValue(u"ProductVersion"), m_kernelVersion);
    }

    // Runs the detection unless it has succeeded: one thread detects while the
    // others wait; a failed detection is tried again by the next query.
    bool Detected() {
      for (;;) {
        std::uint32_t expected = kNotRun;
        if (m_once.compare_exchange_strong(expected, kRunning)) {
          const bool succeeded = Initialize();
          m_once.store(succeeded ? kDone : kNotRun);
          break;
        }
        if (expected == kDone) break;
        Pause();
      }
      return m_status == 1;
    }

    VersionTest Test() const {
      return [api = m_api](LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
        return api->VerifyVersionInfoW(info, typeMask, conditionMask);
      };
    }

    std::atomic<std::uint32_t> m_once{kNotRun};
    std::uint32_t m_status = 0;
    OSVersion m_version{};
    KernelVersion m_kernelVersion{};
    DWORD m_generation = kGenerationUnknownYet;
    DWORD m_platform = kPlatformUnknown;
    VersionAPI* m_api;

   private:
    static constexpr std::uint32_t kNotRun = 0;
    static constexpr std::uint32_t kRunning = 1;
    static constexpr std::uint32_t kDone = 2;
    static constexpr DWORD kMinorVersionLimit = 100;

    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#else
      std::this_thread::yield();
#endif
    }

    bool Initialize() {
      if (!GetKernelProductVersion()) return false;
      const VersionTest test = Test();
      if (IsPlatformId(test, VER_PLATFORM_WIN32_WINDOWS)) {
        const DWORD minor = FindMinorVersion(test, kMinorVersionLimit);
        if (minor == kMinorVersionLimit) return false;
        m_version = OSVersion{4, minor, 0};
        m_generation = minor == 0 ? kWindows95 : (minor < 90 ? kWindows98 : kWindowsMe);
        m_platform = 0;
        m_status = 1;
        return true;
      }
      if (IsPlatformId(test, VER_PLATFORM_WIN32_NT)) {
        const NtGeneration nt = ClassifyNtVersion(m_kernelVersion.major, m_kernelVersion.minor);
        m_version = OSVersion{m_kernelVersion.major, m_kernelVersion.minor, FindServicePack(test, nt.servicePackSearchFrom)};
        m_generation = nt.generation;
        m_platform = nt.platform;
        m_status = 1;
        return true;
      }
      return false;
    }
  };

  VersionAPI m_api;
  std::shared_ptr<_Impl> m_impl;
};

}  // namespace internal
}  // namespace Fennrock
