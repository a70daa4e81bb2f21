/*
 * Turns a comma-separated list of decimal ids such as "12,7" into a VT_ARRAY | VT_VARIANT safe
 * array of VT_I4 elements. The text is cut at each comma and each piece is parsed by ReadPiece.
 * The first bad piece logs its error and ends the conversion with false. The array is built and
 * put into *out only after every piece has parsed.
 */
#include "module/requests/convert_to.h"

#include "module/requests/request_members.h"
#include "shared/logging/logging.h"

#include <com/safearray.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace Tavin {
namespace {

constexpr char16_t kConvert[] = u"Tavin::CConvertTo::ConvertstrNumToVariantSafeArray";

enum class PieceError { None, NotDigits, EmptyOrTooLarge };

// The piece's number; an error for anything but 1 to 10 digits of at most 2147483647.
PieceError ReadPiece(std::u16string_view piece, std::int32_t& number) {
  // The value is kept in 64 bits so that one more digit past the int32 maximum cannot overflow
  // before the test below catches it.
  std::int64_t value = 0;
  bool tooLarge = false;
  for (const char16_t c : piece) {
    if (c < u'0' || c > u'9') return PieceError::NotDigits;
    // Once the value passes 2147483647, accumulation stops, but the remaining characters are still
    // checked. So "2147483648" gives EmptyOrTooLarge, while "99999999999x" gives NotDigits.
    if (!tooLarge) {
      value = value * 10 + (c - u'0');
      tooLarge = value > std::numeric_limits<std::int32_t>::max();
    }
  }
  // An empty piece, as in "1,,2" or a trailing comma, is rejected just like an oversized number.
  if (piece.empty() || tooLarge) return PieceError::EmptyOrTooLarge;
  number = static_cast<std::int32_t>(value);
  return PieceError::None;
}

}  // namespace

bool CConvertTo::ConvertstrNumToVariantSafeArray(std::u16string text, VARIANT* out) {
  using requests::kRequestsLog;
  if (text.empty()) {
    ETW_LOG(4, kRequestsLog, kConvert, u"Empty string received.");
    return false;
  }
  if (out == nullptr) return false;
  std::vector<std::int32_t> numbers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(u',', start);
    const std::size_t end = comma == std::u16string::npos ? text.size() : comma;
    std::int32_t number = 0;
    switch (ReadPiece(std::u16string_view(text).substr(start, end - start), number)) {
      case PieceError::NotDigits:
        ETW_LOG(4, kRequestsLog, kConvert, u"Input string is not digit string.");
        return false;
      case PieceError::EmptyOrTooLarge:
        ETW_LOG(4, kRequestsLog, kConvert, u"Id list holds an empty or too large number.");
        return false;
      case PieceError::None:
        numbers.push_back(number);
        break;
    }
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  // The vector has lower bound 0 and one slot per parsed id. On success the caller owns the array
  // through *out.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(numbers.size()));
  if (array == nullptr) return false;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    VARIANT element{};
    element.vt = VT_I4;
    element.lVal = numbers[i];
    LONG index = static_cast<LONG>(i);
    if (FAILED(SafeArrayPutElement(array, &index, &element))) {
      SafeArrayDestroy(array);
      return false;
    }
  }
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
  return true;
}

}  // namespace Tavin
