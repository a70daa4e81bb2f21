/*
 * Implements the argument reading shared by the list responses: bounded access to the argument
 * array, the common head, conversion of a variant to text, number or flag, and the checking and
 * reading of list columns. ListColumns::At relies on a successful Open having confirmed that each
 * column is a one-dimensional array of variants. A failed conversion or read gives "", 0 or false
 * rather than an error.
 */
#include "uishim/responses/response_arguments.h"

#include "shared/logging/logging.h"

#include <com/safearray.h>

namespace Tavin::responses {
namespace {

constexpr char16_t kResponsesLog[] = u"Responses";

const VARIANT& EmptyVariant() {
  // A zero-initialized VARIANT is VT_EMPTY; because it is static, the returned reference stays
  // valid for every caller.
  static const VARIANT empty{};
  return empty;
}

// The lower bound and row count of a one-dimensional array of variants; false for anything else.
bool ColumnShape(const VARIANT& column, LONG& lower, std::size_t& rows) {
  if (column.vt != (VT_ARRAY | VT_VARIANT) || column.parray == nullptr || SafeArrayGetDim(column.parray) != 1)
    return false;
  LONG upper = 0;
  if (FAILED(SafeArrayGetLBound(column.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(column.parray, 1, &upper)))
    return false;
  // Bounds are inclusive: lower 0 and upper 4 give 5 rows, while an upper below the lower bound (0
  // and -1) gives 0 rows.
  rows = upper >= lower ? static_cast<std::size_t>(upper - lower) + 1 : 0;
  return true;
}

}  // namespace

const VARIANT& ResponseArguments::At(std::size_t index) const {
  // Any index at or past the count reads as VT_EMPTY, and so does every index when the array
  // pointer was null (the count is then 0).
  return index < m_count ? m_args[index] : EmptyVariant();
}

void SetHead(JSONParser& json, const ResponseArguments& args, HeadOrder order) {
  const auto success = [&] {
    // Any non-zero boolVal counts as success here, unlike DataFollow, which needs exactly
    // VARIANT_TRUE.
    if (args.At(2).vt == VT_BOOL) json.setBool(u"Successful", args.At(2).boolVal != 0);
  };
  // SuccessFirst writes Successful, ErrCode, ErrMessage; CodeFirst moves Successful to the end.
  if (order == HeadOrder::SuccessFirst) success();
  if (args.At(0).vt == VT_I4) json.setUint64(u"ErrCode", Unsigned64(args.At(0).lVal));
  if (args.At(1).vt == VT_BSTR) json.setString(u"ErrMessage", TextOf(args.At(1)));
  if (order == HeadOrder::CodeFirst) success();
}

std::u16string TextOf(const VARIANT& value) {
  if (value.vt == VT_BSTR)
    return value.bstrVal != nullptr ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : std::u16string();
  ATL::CComVariant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || text.bstrVal == nullptr) return {};
  return std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
}

LONG NumberOf(const VARIANT& value) {
  if (value.vt == VT_I4) return value.lVal;
  ATL::CComVariant number;
  // A BSTR "12" becomes 12; text that is not a number, or any failed conversion, gives 0.
  return SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4)) ? number.lVal : 0;
}

bool FlagOf(const VARIANT& value) {
  if (value.vt == VT_BOOL) return value.boolVal != VARIANT_FALSE;
  ATL::CComVariant flag;
  // Success of the conversion is checked before the result is read, so a failed conversion gives
  // false.
  return SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL)) && flag.boolVal != VARIANT_FALSE;
}

bool ListColumns::Open(const ResponseArguments& args, std::initializer_list<std::size_t> required,
                       std::initializer_list<std::size_t> read, std::size_t counting, const Response& response) {
  m_args = &args;
  m_rows = 0;
  // Required elements are only tested for presence: VT_NULL or a non-array value passes this
  // check.
  for (const std::size_t element : required)
    if (args.At(element).vt == VT_EMPTY) return false;
  LONG lower = 0;
  std::size_t rows = 0;
  // The counting column sets the row count; if it is not a one-dimensional array of variants, the
  // failure is logged and the list is dropped.
  if (!ColumnShape(args.At(counting), lower, rows)) {
    ETW_LOG(4, kResponsesLog, u"Tavin::ListColumns::Open",
            u"Element %u of %s is no list of values; the list is left out.", static_cast<ULONG>(counting),
            response.name().c_str());
    return false;
  }
  for (const std::size_t element : read) {
    std::size_t columnRows = 0;
    // A read column may be longer than the counting column: with 7 values against 5, only the
    // first 5 are read. A shorter column drops the list.
    if (!ColumnShape(args.At(element), lower, columnRows) || columnRows < rows) {
      ETW_LOG(4, kResponsesLog, u"Tavin::ListColumns::Open",
              u"Element %u of %s does not hold %u values; the list is left out.", static_cast<ULONG>(element),
              response.name().c_str(), static_cast<ULONG>(rows));
      return false;
    }
  }
  // m_rows stays 0 on every failure path, so a failed Open yields no rows.
  m_rows = rows;
  return true;
}

ATL::CComVariant ListColumns::At(std::size_t element, std::size_t row) const {
  ATL::CComVariant value;
  const VARIANT& column = m_args->At(element);
  LONG lower = 0;
  // The lower bound is read again for each column, so row 0 maps to that column's own first index
  // even if the columns start at different bounds.
  SafeArrayGetLBound(column.parray, 1, &lower);
  LONG index = lower + static_cast<LONG>(row);
  // A failed read gives VT_EMPTY, which the converters turn into "", 0 or false.
  if (FAILED(SafeArrayGetElement(column.parray, &index, &value))) value.Clear();
  return value;
}

void SetRowMembers(JSONParser& item, const ListColumns& columns, std::size_t row,
                   std::initializer_list<RowMember> members) {
  for (const RowMember& member : members) {
    const ATL::CComVariant value = columns.At(member.element, row);
    switch (member.kind) {
      case MemberKind::Text:
        item.setString(member.name, TextOf(value));
        break;
      case MemberKind::Number:
        item.setInt64(member.name, NumberOf(value));
        break;
      case MemberKind::Unsigned:
        // The value is sign-extended first, so -1 is published as 18446744073709551615.
        item.setUint64(member.name, Unsigned64(NumberOf(value)));
        break;
      case MemberKind::Flag:
        item.setBool(member.name, FlagOf(value));
        break;
    }
  }
}

}  // namespace Tavin::responses
