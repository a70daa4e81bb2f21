// What the chart tests share: a traffic object of the automation API made of doubles
// (properties whose values are collections of buckets with two VT_DECIMAL counters), and
// bitmap files read back pixel by pixel.
#pragma once

#include "shared/base/init_com.h"
#include "shared/image/dib_surface.h"
#include "shared/tests/class_double.h"
#include "shared/tests/util/api_config_double.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace chart_test {

using Buckets = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using TrafficObject = ATL::CComPtr<ATL::CComObject<api_double::CategoryDouble>>;

inline ATL::CComVariant DecimalOf(std::uint64_t value) {
  ATL::CComVariant decimal;
  decimal.vt = VT_DECIMAL;
  decimal.decVal.Hi32 = 0;
  decimal.decVal.Lo64 = value;
  return decimal;
}

// A collection of buckets holding the counters.
inline ATL::CComVariant BucketCollection(const Buckets& buckets) {
  auto collection = ptxtest::MakeDouble<api_double::CollectionDouble>();
  for (const auto& [first, second] : buckets) collection->AddNew({{0, DecimalOf(first)}, {1, DecimalOf(second)}});
  return ATL::CComVariant(static_cast<IDispatch*>(collection));
}

// An object whose properties are bucket collections (and any other values given).
inline TrafficObject TrafficOf(const std::map<LONG, Buckets>& series) {
  TrafficObject traffic = ptxtest::MakeDouble<api_double::CategoryDouble>();
  for (const auto& [property, buckets] : series) traffic->values[property] = BucketCollection(buckets);
  return traffic;
}

// A 24-bit bitmap file: its size and pixels (as COLORREFs, rows from the top).
struct BitmapFile {
  LONG width = 0;
  LONG height = 0;
  std::vector<COLORREF> pixels;

  COLORREF At(LONG x, LONG y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  // The file mirrored left to right.
  BitmapFile Mirrored() const {
    BitmapFile mirrored = *this;
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x) mirrored.pixels[static_cast<std::size_t>(y * width + x)] = At(width - 1 - x, y);
    return mirrored;
  }
};

inline BitmapFile ReadBitmapFile(const std::u16string& path) {
  std::ifstream in(plat::HostPathOf(path).value(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  BitmapFile file;
  if (bytes.size() < 54) return file;
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<BYTE>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<BYTE>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<BYTE>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<BYTE>(bytes[at + 3])) << 24;
  };
  file.width = static_cast<LONG>(u32(18));
  file.height = static_cast<LONG>(u32(22));
  const std::size_t offset = u32(10);
  const std::size_t stride = static_cast<std::size_t>((24 * file.width + 31) / 32 * 4);
  if (bytes.size() < offset + stride * static_cast<std::size_t>(file.height)) return BitmapFile{};
  for (LONG y = 0; y < file.height; ++y) {
    const std::size_t row = offset + stride * static_cast<std::size_t>(file.height - 1 - y);
    for (LONG x = 0; x < file.width; ++x) {
      const std::size_t at = row + static_cast<std::size_t>(x) * 3;
      file.pixels.push_back(static_cast<COLORREF>(static_cast<BYTE>(bytes[at + 2]) |
                                                  static_cast<BYTE>(bytes[at + 1]) << 8 |
                                                  static_cast<BYTE>(bytes[at]) << 16));
    }
  }
  return file;
}

// The pixels of the surface's bitmap as COLORREFs, rows from the top; its width in
// `width`.
inline std::vector<COLORREF> SurfacePixels(const CDibSurface& surface, LONG* width = nullptr) {
  BITMAP description{};
  GetObjectW(surface.Bitmap(), sizeof description, &description);
  const LONG stride = (24 * description.bmWidth + 31) / 32 * 4;
  std::vector<BYTE> bits(static_cast<std::size_t>(stride * description.bmHeight));
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), description.bmWidth, -description.bmHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  GetDIBits(surface.DC(), surface.Bitmap(), 0, static_cast<UINT>(description.bmHeight), bits.data(), &info,
            DIB_RGB_COLORS);
  std::vector<COLORREF> pixels;
  for (LONG y = 0; y < description.bmHeight; ++y)
    for (LONG x = 0; x < description.bmWidth; ++x) {
      const BYTE* p = bits.data() + y * stride + x * 3;
      pixels.push_back(RGB(p[2], p[1], p[0]));
    }
  if (width != nullptr) *width = description.bmWidth;
  return pixels;
}

class ChartTest : public ptxtest::MachineTest {
 protected:
  CInitCom com_;
};

}  // namespace chart_test
