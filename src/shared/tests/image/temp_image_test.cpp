#include "shared/image/dib_surface.h"
#include "shared/image/temp_image.h"
#include "shared/image/temp_names.h"

#include <ptxtest/build_file.h>
#include <ptxtest/machine_test.h>
#include <win32/files/path.h>
#include <win32/modules/images.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char16_t kTempFolder[] = u"C:\\ProgramData\\Halvex\\PTX\\Temp";

// A 32x32 icon: a colour ramp, opaque in its upper half, fading out in its lower half,
// with a transparent border column.
HICON RampIcon() {
  plat::images::Image image{32, 32, {}};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const std::uint32_t alpha = x == 0 ? 0 : y < 16 ? 0xFF : 0xFF - (y - 16) * 16;
      image.pixels.push_back(alpha << 24 | (x * 8) << 16 | (y * 8) << 8 | ((x + y) * 4 & 0xFF));
    }
  }
  return plat::images::NewIcon(std::move(image));
}

std::string FileBytes(const std::u16string& windowsPath) {
  std::ifstream in(plat::HostPathOf(windowsPath).value(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const std::u16string& windowsPath) { return GetFileAttributesW(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES; }

class TempImage : public ptxtest::MachineTest {
 protected:
  ~TempImage() override { DestroyIcon(icon_); }
  HICON icon_ = RampIcon();
};

TEST_F(TempImage, AnIconsBitmapIsByteExact) {
  CTempImage image(u"app", FALSE);
  ASSERT_TRUE(image.CreateFromIcon(icon_, u"ramp"));
  const std::u16string path = image.GetPath();
  EXPECT_EQ(path, std::u16string(kTempFolder) + u"\\app_ramp.bmp");
  const std::string written = FileBytes(path);
  std::ifstream golden(ptxtest::BuildFile(PTX_ICON_BITMAP_GOLDEN), std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(golden), std::istreambuf_iterator<char>()};
  ASSERT_EQ(written.size(), 54u + 32 * 32 * 3) << "file header, bitmap header, 24-bit rows";
  EXPECT_TRUE(written == expected) << "differs from the golden file";
  // The header's fields, read byte by byte.
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<BYTE>(written[at])) |
           static_cast<std::uint32_t>(static_cast<BYTE>(written[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<BYTE>(written[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<BYTE>(written[at + 3])) << 24;
  };
  EXPECT_EQ(written.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), written.size());
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 32u);
  EXPECT_EQ(u32(22), 32u);
  EXPECT_EQ(u32(34), 32u * 32 * 3);
  // The bottom row comes first: the transparent column is white, the faded rows lighter.
  EXPECT_EQ(written.substr(54, 3), std::string(3, '\xFF'));
}

TEST_F(TempImage, NumberedNamesAreFreeOnesAndATaggedFileIsReused) {
  CTempImage first(u"app", FALSE);
  CTempImage second(u"app", FALSE);
  ASSERT_TRUE(first.CreateFromIcon(icon_));
  ASSERT_TRUE(second.CreateFromIcon(icon_));  // the same tick: the next free number
  EXPECT_NE(first.GetPath(), second.GetPath());
  EXPECT_TRUE(Exists(first.GetPath()));
  EXPECT_TRUE(Exists(second.GetPath()));

  // Another file takes the place of the one held, which goes.
  const std::u16string numbered = first.GetPath();
  ASSERT_TRUE(first.CreateFromIcon(icon_, u"tagged"));
  EXPECT_FALSE(Exists(numbered));
  const std::u16string tagged = first.GetPath();

  // The tagged name again: the file is taken as it is, not drawn, and stays.
  { std::ofstream(plat::HostPathOf(tagged).value(), std::ios::binary) << "kept"; }
  CTempImage again(u"app", FALSE);
  ASSERT_TRUE(again.CreateFromIcon(icon_, u"tagged"));
  EXPECT_EQ(again.GetPath(), tagged);
  ASSERT_TRUE(first.CreateFromIcon(icon_, u"tagged"));
  EXPECT_EQ(FileBytes(tagged), "kept");

  DeleteFileW(tagged.c_str());
  EXPECT_EQ(first.GetPath(), u"") << "a file that is gone is forgotten";
}

TEST_F(TempImage, NumberedNamesAreNeverSharedByObjectsOnSeveralThreads) {
  // All start from the same number (the clock stands still): each name is made by the
  // first that takes it, so every object gets a file of its own.
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::vector<std::u16string> paths[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, &paths, t] {
      for (int i = 0; i < kEach; ++i) {
        CTempImage image(u"app", FALSE);
        if (image.CreateFromIcon(icon_)) paths[t].push_back(image.GetPath());
      }
    });
  for (auto& thread : threads) thread.join();
  std::set<std::u16string> distinct;
  for (const auto& list : paths) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(TempImage, WhatIsMadeToBeDeletedGoesWithTheObject) {
  std::u16string path;
  {
    CTempImage image(u"graph", TRUE);
    ASSERT_TRUE(image.CreateFromIcon(icon_, u"x"));
    path = image.GetPath();
    EXPECT_TRUE(Exists(path));
  }
  EXPECT_FALSE(Exists(path));
  CTempImage image(u"app", TRUE);
  EXPECT_FALSE(image.CreateFromIcon(nullptr));
  EXPECT_FALSE(image.CreateFromIcon(reinterpret_cast<HICON>(0x1234)));
  EXPECT_EQ(image.GetPath(), u"");
}

// Drops, for the calling thread only, the superuser's right to write where the folder's
// mode forbids it: a test running as root then meets a read-only folder as a user would.
bool TempNamesThreadObeysFileModes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return syscall(SYS_capset, &header, data) == 0;
}

double TempNamesThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(TempImage, AFolderThatCannotBeWrittenEndsTheSearchAtItsFirstRefusal) {
  const std::u16string writable = std::u16string(kTempFolder) + u"\\Open";
  const std::u16string readOnly = std::u16string(kTempFolder) + u"\\Sealed";
  ASSERT_TRUE(std::filesystem::create_directories(plat::HostPathOf(writable).value()));
  const auto sealed = plat::HostPathOf(readOnly).value();
  ASSERT_TRUE(std::filesystem::create_directories(sealed));
  std::filesystem::permissions(sealed, std::filesystem::perms(0555));
  struct Unseal {
    std::filesystem::path path;
    ~Unseal() { std::filesystem::permissions(path, std::filesystem::perms(0755)); }
  } unseal{sealed};

  // On a thread of its own: the reservations in the writable folder price one name, the
  // refused one must cost about as much, not a search through every number.
  constexpr int kPricedNames = 20;
  bool modesObeyed = false;
  int reserved = 0;
  std::u16string refusedName = u"unset";
  DWORD refusal = 0;
  double perName = 0;
  double refused = 0;
  std::thread([&] {
    modesObeyed = TempNamesThreadObeysFileModes();
    if (!modesObeyed) return;
    ReserveNumberedImageName(writable, u"warm");
    double start = TempNamesThreadSeconds();
    for (int i = 0; i < kPricedNames; ++i) {  // a prefix each: the first number tried is free
      const std::u16string prefix{u'a', static_cast<char16_t>(u'a' + i)};
      reserved += ReserveNumberedImageName(writable, prefix).empty() ? 0 : 1;
    }
    perName = (TempNamesThreadSeconds() - start) / kPricedNames;
    start = TempNamesThreadSeconds();
    refusedName = ReserveNumberedImageName(readOnly, u"app");
    refusal = GetLastError();
    refused = TempNamesThreadSeconds() - start;
  }).join();
  ASSERT_TRUE(modesObeyed);
  EXPECT_EQ(reserved, kPricedNames);
  EXPECT_EQ(refusedName, u"");
  EXPECT_EQ(refusal, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_LT(refused, 50 * perName) << "a refusal that holds for every number is not tried on each";
  EXPECT_TRUE(std::filesystem::is_empty(sealed));
}

TEST_F(TempImage, TheHeaderBlockFollowsTheBitmapsDepth) {
  CDibSurface surface;
  ASSERT_TRUE(surface.Create(RECT{0, 0, 5, 3}));
  const BITMAPINFOHEADER& header = surface.Info()->bmiHeader;
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biClrUsed, 0u);
  EXPECT_EQ(header.biSizeImage, 16u * 3) << "15 bytes a row, padded to 16";

  // A fresh context's monochrome bitmap: a palette of two entries.
  const HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  const HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ stock = SelectObject(dc, section);
  const std::vector<DWORD> block = CDibSurface::CreateBitmapInfo(static_cast<HBITMAP>(stock));
  ASSERT_EQ(block.size(), (40u + 2 * 4) / 4);
  const auto& mono = reinterpret_cast<const BITMAPINFO*>(block.data())->bmiHeader;
  EXPECT_EQ(mono.biClrUsed, 2u);
  EXPECT_EQ(mono.biSizeImage, 4u);
  EXPECT_TRUE(CDibSurface::CreateBitmapInfo(nullptr).empty());
  SelectObject(dc, stock);
  DeleteObject(section);
  DeleteDC(dc);

  EXPECT_FALSE(surface.Save(u"C:\\No\\Such\\Folder\\x.bmp"));
  surface.Destroy();
  EXPECT_EQ(surface.DC(), nullptr);
  EXPECT_FALSE(surface.Save(u"C:\\x.bmp")) << "nothing to save once destroyed";
}

}  // namespace
