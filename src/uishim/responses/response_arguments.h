// Reading a notification's argument array into a response: the common head, the values
// of elements changed to the member's type, and the list columns checked before any row
// is read.
#pragma once

#include "uishim/json/json_parser.h"
#include "uishim/json/response.h"

#include <atlbase.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Tavin::responses {

class ResponseArguments {
 public:
  ResponseArguments(const VARIANT* args, std::size_t count) : m_args(args), m_count(args != nullptr ? count : 0) {}

  // The element, or an empty one beyond the array.
  const VARIANT& At(std::size_t index) const;
  // Whether the data follow: element 2's 16-bit value is VARIANT_TRUE.
  bool DataFollow() const { return At(2).vt == VT_BOOL && At(2).boolVal == VARIANT_TRUE; }

 private:
  const VARIANT* m_args;
  std::size_t m_count;
};

enum class HeadOrder { SuccessFirst, CodeFirst };

// "Successful" (element 2, VT_BOOL), "ErrCode" (element 0, VT_I4, sign-extended to 64
// bits) and "ErrMessage" (element 1, VT_BSTR), each only when of that type, in `order`.
void SetHead(JSONParser& json, const ResponseArguments& args, HeadOrder order);

// A value changed to the member's type: text ("" when it has none), number (0), flag.
std::u16string TextOf(const VARIANT& value);
LONG NumberOf(const VARIANT& value);
bool FlagOf(const VARIANT& value);
// A number published the unsigned way: sign-extended, then as 64 unsigned bits.
inline std::uint64_t Unsigned64(LONG value) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(value)); }

// The columns of one list. Open checks them: every required element non-empty (else the
// list is left out quietly), every column read an array of variants with at least as
// many rows as the counting column (else the list is left out with a level-4 line).
class ListColumns {
 public:
  bool Open(const ResponseArguments& args, std::initializer_list<std::size_t> required,
            std::initializer_list<std::size_t> read, std::size_t counting, const Response& response);
  std::size_t Rows() const { return m_rows; }
  // Row `row` of the column of element `element`.
  ATL::CComVariant At(std::size_t element, std::size_t row) const;

 private:
  const ResponseArguments* m_args = nullptr;
  std::size_t m_rows = 0;
};

// Every fill of a notification's array: the head in `order`, then, when the data follow,
// `fill`(args). Always true (a list left out is no failure).
template <class Fill>
bool FillFromArguments(Response& response, const VARIANT* raw, std::size_t count, HeadOrder order, Fill fill) {
  const ResponseArguments args(raw, count);
  SetHead(response, args, order);
  if (args.DataFollow()) fill(args);
  return true;
}

// How a row member is written from its element: text, number (setInt64), unsigned number
// (setUint64) or flag.
enum class MemberKind { Text, Number, Unsigned, Flag };
struct RowMember {
  const char16_t* name;
  std::size_t element;
  MemberKind kind;
};
// The members of row `row`, in the table's order.
void SetRowMembers(JSONParser& item, const ListColumns& columns, std::size_t row,
                   std::initializer_list<RowMember> members);

// One list: when its columns open (see ListColumns::Open), each row built in a document of
// its own by `fill`(item, columns, row), written out and appended to the array member
// `array` (made with the first row).
template <class Fill>
void AppendList(Response& response, const ResponseArguments& args, const char16_t* array,
                std::initializer_list<std::size_t> required, std::initializer_list<std::size_t> read,
                std::size_t counting, Fill fill) {
  ListColumns columns;
  if (!columns.Open(args, required, read, counting, response)) return;
  for (std::size_t row = 0; row < columns.Rows(); ++row) {
    JSONParser item;
    fill(item, columns, row);
    response.appendJSON(array, item.serialize());
  }
}

}  // namespace Tavin::responses
