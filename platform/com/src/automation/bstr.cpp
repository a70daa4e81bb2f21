/*
 * Implements the BSTR allocation, length, compare and concatenate functions over malloc. Each
 * string is a block whose first four bytes hold its byte length, and the BSTR points just past
 * them at the text. Allocation goes through AllocateBytes, SysFreeString and the length functions
 * step back to the prefix with BlockOf, and ViewOf lets null strings be compared and joined as
 * empty ones.
 */
#include <com/bstr.h>
#include <com/variant.h>
#include <win32/text/casefold.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// Layout: 4-byte byte length, the text, two NUL bytes (plus one when the length is odd).
BSTR AllocateBytes(const void* source, std::size_t bytes) {
  // Keeps the byte count representable in the four-byte UINT prefix.
  if (bytes > std::numeric_limits<UINT>::max() - 8) return nullptr;
  auto* block = static_cast<BYTE*>(std::malloc(sizeof(UINT) + bytes + 3));
  if (block == nullptr) return nullptr;
  const UINT length = static_cast<UINT>(bytes);
  std::memcpy(block, &length, sizeof length);
  // A null source gives zero-filled text of the requested size; VarBstrCat relies on this before
  // copying into it.
  if (source != nullptr) std::memcpy(block + sizeof(UINT), source, bytes);
  else std::memset(block + sizeof(UINT), 0, bytes);
  std::memset(block + sizeof(UINT) + bytes, 0, 3);
  return reinterpret_cast<BSTR>(block + sizeof(UINT));
}

BYTE* BlockOf(BSTR text) { return reinterpret_cast<BYTE*>(text) - sizeof(UINT); }

std::u16string_view ViewOf(BSTR text) { return {text != nullptr ? text : u"", SysStringLen(text)}; }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Rejects lengths whose byte count would not fit in a UINT.
  if (length > std::numeric_limits<UINT>::max() / 2) return nullptr;
  return AllocateBytes(text, std::size_t{length} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) { return AllocateBytes(bytes, length); }

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (target == nullptr) return FALSE;
  BSTR copy = SysAllocString(text);
  // A null text is allowed and leaves *target null after freeing the old string; only a failed
  // copy of real text keeps the old one.
  if (copy == nullptr && text != nullptr) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (target == nullptr) return FALSE;
  BSTR copy = SysAllocStringLen(text, length);
  if (copy == nullptr) return FALSE;
  SysFreeString(*target);
  *target = copy;
  return TRUE;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(BlockOf(text));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  UINT length = 0;
  std::memcpy(&length, BlockOf(text), sizeof length);
  return length;
}

// An odd byte length from SysAllocStringByteLen loses its last byte here: 5 bytes give 2
// characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG flags) {
  const auto a = ViewOf(left);
  const auto b = ViewOf(right);
  // The locale is ignored, and among the flags only NORM_IGNORECASE changes the result.
  const int order = (flags & NORM_IGNORECASE) ? plat::CompareNoCase(a, b) : a.compare(b);
  return order < 0 ? VARCMP_LT : order > 0 ? VARCMP_GT : VARCMP_EQ;
}

HRESULT VarBstrCat(BSTR left, BSTR right, BSTR* result) {
  if (result == nullptr) return E_INVALIDARG;
  const auto a = ViewOf(left);
  const auto b = ViewOf(right);
  // Allocating from a null source gives a zeroed, terminated buffer that the two copies then fill.
  BSTR joined = SysAllocStringLen(nullptr, static_cast<UINT>(a.size() + b.size()));
  if (joined == nullptr) return E_OUTOFMEMORY;
  std::memcpy(joined, a.data(), a.size() * sizeof(OLECHAR));
  std::memcpy(joined + a.size(), b.data(), b.size() * sizeof(OLECHAR));
  *result = joined;
  return S_OK;
}
