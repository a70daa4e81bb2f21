// BSTRs and NUL-terminated wide strings on the wire (the layout is described in
// value_wire.h).
#include <com/bstr.h>
#include <com/remoting/value_wire.h>
#include <win32/kernel/taskmem.h>

#include <cstring>
#include <limits>
#include <string>

namespace plat::com::remoting {

void WriteBstr(WireWriter& out, BSTR text) {
  if (text == nullptr) {
    out.U8(0);
    return;
  }
  out.U8(1);
  out.Bytes({reinterpret_cast<const std::uint8_t*>(text), SysStringByteLen(text)});
}

void ReadBstr(WireReader& in, BSTR& text) {
  text = nullptr;
  bool present = false;
  if (!ReadPresence(in, present) || !present) return;
  std::span<const std::uint8_t> bytes;
  if (!in.Bytes(bytes, std::numeric_limits<std::uint32_t>::max() - sizeof(OLECHAR))) {
    in.Fail();
    return;
  }
  text = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bytes.data()), static_cast<UINT>(bytes.size()));
  if (text == nullptr) in.Fail();
}

void WriteString(WireWriter& out, const WCHAR* text) {
  if (text == nullptr) {
    out.U8(0);
    return;
  }
  out.U8(1);
  out.Text(std::u16string_view(text));
}

void ReadString(WireReader& in, WCHAR*& text) {
  text = nullptr;
  bool present = false;
  if (!ReadPresence(in, present) || !present) return;
  std::u16string value;
  if (!in.Text(value)) {
    in.Fail();
    return;
  }
  // A string holds no NUL of its own: one inside would cut it short at the callee.
  if (value.find(u'\0') != std::u16string::npos) {
    in.Fail();
    return;
  }
  text = static_cast<WCHAR*>(CoTaskMemAlloc((value.size() + 1) * sizeof(WCHAR)));
  if (text == nullptr) {
    in.Fail();
    return;
  }
  std::memcpy(text, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
}

void FreeString(WCHAR*& text) {
  CoTaskMemFree(text);
  text = nullptr;
}

HRESULT BadStubData() { return HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA); }

}  // namespace plat::com::remoting
