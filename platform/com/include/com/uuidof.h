// Interface and class identifiers bound to their C++ types, as __uuidof does at home.
//
//   struct IFoo : IUnknown { ... };
//   DECLARE_INTERFACE_IID(IFoo, "B49D9D31-4729-42B8-B9F9-304491707714")
//
// gives __uuidof(IFoo) and the constant IID_IFoo; DECLARE_CLASS_CLSID(Foo, "...") gives
// __uuidof(Foo) and CLSID_Foo for a coclass name. The binding is found through the
// type's own namespace, so the macros may stand in any namespace; a type derived from
// a bound one has no identifier of its own until it declares one.
#pragma once

#include <win32/base/guid.h>

#include <type_traits>

namespace plat::com {

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw "not a hexadecimal digit";  // a compile-time error in constant evaluation
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
constexpr GUID GuidFromText(const char* text) {
  if (*text == '{') ++text;
  auto take = [&text](int digits) {
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
      if (*text == '-') ++text;
      value = value << 4 | static_cast<std::uint32_t>(HexValue(*text++));
    }
    return value;
  };
  GUID guid{};
  guid.Data1 = take(8);
  guid.Data2 = static_cast<std::uint16_t>(take(4));
  guid.Data3 = static_cast<std::uint16_t>(take(4));
  for (auto& b : guid.Data4) b = static_cast<std::uint8_t>(take(2));
  return guid;
}

template <class T>
inline constexpr GUID kUuidOf = ptx_uuidof(static_cast<T*>(nullptr));

}  // namespace plat::com

#define DECLARE_UUIDOF(type, text)                           \
  template <class PtxUuidType>                               \
    requires std::is_same_v<PtxUuidType, type>               \
  constexpr GUID ptx_uuidof(PtxUuidType*) {                  \
    return ::plat::com::GuidFromText(text);                  \
  }

#define DECLARE_INTERFACE_IID(type, text) \
  DECLARE_UUIDOF(type, text)              \
  inline constexpr const IID& IID_##type = ::plat::com::kUuidOf<type>;

#define DECLARE_CLASS_CLSID(type, text) \
  DECLARE_UUIDOF(type, text)            \
  inline constexpr const CLSID& CLSID_##type = ::plat::com::kUuidOf<type>;

#define __uuidof(type) (::plat::com::kUuidOf<type>)
