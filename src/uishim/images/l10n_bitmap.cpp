/*
 * Loads bitmaps from the localisation library through one loader shared by all callers. The loader
 * is made under a mutex on first use and dropped by the test reset. Each bitmap's pixels are
 * copied through a 24-bit device-independent buffer into a bitmap compatible with the screen.
 */
#include "uishim/images/l10n_bitmap.h"

#include "shared/os/resource_loader.h"
#include "shared/os/rt_mui.h"
#include "uishim/images/gdi_objects.h"

#include <wingdi.h>

#include <memory>
#include <mutex>
#include <vector>

namespace uishim {
namespace {

std::mutex g_loaderLock;
std::unique_ptr<CResourceLoader> g_loader;  // made on the first request

// The library's module, its loader made when there is none yet.
HMODULE L10NModule() {
  std::lock_guard guard(g_loaderLock);
  if (g_loader == nullptr) g_loader = std::make_unique<CResourceLoader>();
  return g_loader->GetModule();
}

}  // namespace

void ResetL10NBitmapsForTesting() {
  std::lock_guard guard(g_loaderLock);
  g_loader.reset();
}

HBITMAP LoadL10NBitmap(UINT id) {
  const HMODULE module = L10NModule();
  if (module == nullptr) return nullptr;
  // GdiHandle deletes the loaded bitmap on every return, including the early failures.
  const GdiHandle loaded(RtMuiImpl::LoadBitmap(module, MAKEINTRESOURCEW(id), 0));
  BITMAP description{};
  if (loaded.Get() == nullptr || GetObjectW(loaded.Get(), sizeof description, &description) == 0) return nullptr;
  // Its pixels copied into a bitmap of the screen's kind.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), description.bmWidth, description.bmHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // Each 24-bit row is rounded up to a multiple of 4 bytes: a width of 10 needs 30 bytes and is
  // stored as 32.
  const LONG stride = (24 * description.bmWidth + 31) / 32 * 4;
  std::vector<BYTE> rows(static_cast<std::size_t>(stride) * static_cast<std::size_t>(description.bmHeight));
  const UINT height = static_cast<UINT>(description.bmHeight);
  if (GetDIBits(nullptr, loaded.As<HBITMAP>(), 0, height, rows.data(), &info, DIB_RGB_COLORS) == 0) return nullptr;
  GdiHandle drawable(CreateCompatibleBitmap(nullptr, description.bmWidth, description.bmHeight));
  if (drawable.Get() == nullptr ||
      SetDIBits(nullptr, drawable.As<HBITMAP>(), 0, height, rows.data(), &info, DIB_RGB_COLORS) == 0)
    return nullptr;
  // Release keeps the destructor from deleting the bitmap handed to the caller.
  return static_cast<HBITMAP>(drawable.Release());
}

}  // namespace uishim
