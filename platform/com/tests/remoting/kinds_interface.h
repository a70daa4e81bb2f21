// A test interface with a method for every kind of parameter an interface table
// marshals, an object that answers it in ways a test can check, and its table.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <com/remoting/interface_table.h>
#include <win32/kernel/taskmem.h>

#include <cstring>
#include <string>

struct KINDS_INNER {
  SHORT level;
  LPWSTR label;
};

struct KINDS_RECORD {
  ULONG id;
  BYTE hash[4];
  LPWSTR name;
  KINDS_INNER inner;
};

template <>
struct plat::com::remoting::StructFields<KINDS_INNER> {
  using type = Fields<&KINDS_INNER::level, &KINDS_INNER::label>;
};
template <>
struct plat::com::remoting::StructFields<KINDS_RECORD> {
  using type = Fields<&KINDS_RECORD::id, &KINDS_RECORD::hash, &KINDS_RECORD::name, &KINDS_RECORD::inner>;
};

struct IKindsSink : IUnknown {
  STDMETHOD(Notify)(LONG value) PURE;
};
DECLARE_INTERFACE_IID(IKindsSink, "50585450-0032-0000-0000-000000000002")

struct IKinds : IUnknown {
  // *mixed: a + b + c + d + e + f + g + h + flag, and `code` back as the result.
  STDMETHOD(Numbers)(CHAR a, BYTE b, SHORT c, USHORT d, LONG e, ULONG f, LONGLONG g, ULONGLONG h, BOOL flag,
                     HRESULT code, LONGLONG* mixed) PURE;
  // Each out is `seed` cut to its width (flag: seed is odd; real: seed / 4).
  STDMETHOD(NumbersOut)(LONG seed, CHAR* a, BYTE* b, SHORT* c, USHORT* d, ULONG* f, LONGLONG* g, ULONGLONG* h,
                        BOOL* flag, DOUBLE* real) PURE;
  // *out: `value` with Data1 replaced by iid's.
  STDMETHOD(Guids)(REFIID iid, GUID value, GUID* out) PURE;
  // *out: `text` and "!" (null stays null); *inout: its text reversed.
  STDMETHOD(Texts)(BSTR text, BSTR* out, BSTR* inout) PURE;
  // *out: text and marked joined (null when both are null).
  STDMETHOD(Strings)(LPCWSTR text, LPWSTR marked, LPWSTR* out) PURE;
  // *copy: a copy of `value`; *inout: a copy of *given (its old value freed).
  STDMETHOD(Variants)(VARIANT value, VARIANT* given, VARIANT* copy, VARIANT* inout) PURE;
  // Calls sink->Notify(value); *out: `sink` again; *kept: `any`.
  STDMETHOD(Objects)(IUnknown* any, IKindsSink* sink, LONG value, IKindsSink** out, IUnknown** kept) PURE;
  // This object as `iid`.
  STDMETHOD(Query)(REFIID iid, void** object) PURE;
  // *out: `in` with id + 1 and its texts upper-cased; *inout: its id doubled, name kept.
  STDMETHOD(Structs)(const KINDS_RECORD* in, KINDS_RECORD* out, KINDS_RECORD* inout) PURE;
  // doubled[i] = 2 * values[i]; records[i].id += values[i]; made[i]: id i, name "r<i>".
  STDMETHOD(Arrays)(ULONG count, const LONG* values, KINDS_RECORD* records, LONG* doubled, KINDS_RECORD* made) PURE;
  // The sum of the ids and the count of names.
  STDMETHOD(RecordsIn)(ULONG count, const KINDS_RECORD* records, ULONG* idSum, ULONG* names) PURE;
};
DECLARE_INTERFACE_IID(IKinds, "50585450-0032-0000-0000-000000000001")

namespace kinds {

using namespace plat::com::remoting;

inline const InterfaceTable& KindsTable() {
  return Describe<IKinds, IUnknown,                                                             //
                  Method<&IKinds::Numbers, In, In, In, In, In, In, In, In, In, In, Out>,        //
                  Method<&IKinds::NumbersOut, In, Out, Out, Out, Out, Out, Out, Out, Out, Out>,  //
                  Method<&IKinds::Guids, In, In, Out>,                                          //
                  Method<&IKinds::Texts, In, Out, InOut>,                                       //
                  Method<&IKinds::Strings, In, InString, OutString>,                            //
                  Method<&IKinds::Variants, In, In, Out, InOut>,                                //
                  Method<&IKinds::Objects, In, In, In, Out, Out>,                               //
                  Method<&IKinds::Query, In, OutIid<0>>,                                        //
                  Method<&IKinds::Structs, In, Out, InOut>,                                     //
                  Method<&IKinds::Arrays, In, InArray<0>, InOutArray<0>, OutArray<0>, OutArray<0>>,
                  Method<&IKinds::RecordsIn, In, InArray<0>, Out, Out>>("IKinds");
}

inline const InterfaceTable& SinkTable() {
  return Describe<IKindsSink, IUnknown, Method<&IKindsSink::Notify, In>>("IKindsSink");
}

inline LPWSTR TaskCopy(std::u16string_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
  copy[text.size()] = 0;
  return copy;
}

inline std::u16string Upper(LPCWSTR text) {
  std::u16string result = text != nullptr ? text : u"";
  for (char16_t& c : result)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return result;
}

class SinkObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IKindsSink {
 public:
  BEGIN_COM_MAP(SinkObject)
  COM_INTERFACE_ENTRY(IKindsSink)
  END_COM_MAP()

  STDMETHODIMP Notify(LONG value) override {
    last = value;
    ++calls;
    return S_OK;
  }

  LONG last = 0;
  int calls = 0;
};

class KindsObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IKinds {
 public:
  BEGIN_COM_MAP(KindsObject)
  COM_INTERFACE_ENTRY(IKinds)
  END_COM_MAP()

  STDMETHODIMP Numbers(CHAR a, BYTE b, SHORT c, USHORT d, LONG e, ULONG f, LONGLONG g, ULONGLONG h, BOOL flag,
                       HRESULT code, LONGLONG* mixed) override {
    ++calls;
    // Wrapping, as bytes from anywhere may make the sum overflow.
    const ULONGLONG sum = static_cast<ULONGLONG>(a) + b + static_cast<ULONGLONG>(c) + d + static_cast<ULONGLONG>(e) + f +
                          static_cast<ULONGLONG>(g) + h + static_cast<ULONGLONG>(flag);
    *mixed = static_cast<LONGLONG>(sum);
    return code;
  }
  STDMETHODIMP NumbersOut(LONG seed, CHAR* a, BYTE* b, SHORT* c, USHORT* d, ULONG* f, LONGLONG* g, ULONGLONG* h,
                          BOOL* flag, DOUBLE* real) override {
    ++calls;
    *a = static_cast<CHAR>(seed);
    *b = static_cast<BYTE>(seed);
    *c = static_cast<SHORT>(seed);
    *d = static_cast<USHORT>(seed);
    *f = static_cast<ULONG>(seed);
    *g = static_cast<LONGLONG>(seed) * (1LL << 20);
    *h = static_cast<ULONGLONG>(static_cast<ULONG>(seed)) << 32;
    *flag = seed & 1;
    *real = seed / 4.0;
    return S_OK;
  }
  STDMETHODIMP Guids(REFIID iid, GUID value, GUID* out) override {
    ++calls;
    *out = value;
    out->Data1 = iid.Data1;
    return S_OK;
  }
  STDMETHODIMP Texts(BSTR text, BSTR* out, BSTR* inout) override {
    ++calls;
    if (text != nullptr) {
      std::u16string joined(text, SysStringLen(text));
      joined += u"!";
      *out = SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
    }
    if (*inout != nullptr) {
      std::u16string reversed(*inout, SysStringLen(*inout));
      std::reverse(reversed.begin(), reversed.end());
      SysFreeString(*inout);
      *inout = SysAllocStringLen(reversed.data(), static_cast<UINT>(reversed.size()));
    }
    return S_OK;
  }
  STDMETHODIMP Strings(LPCWSTR text, LPWSTR marked, LPWSTR* out) override {
    ++calls;
    if (text == nullptr && marked == nullptr) return S_FALSE;
    *out = TaskCopy(std::u16string(text != nullptr ? text : u"") + (marked != nullptr ? marked : u""));
    return S_OK;
  }
  STDMETHODIMP Variants(VARIANT value, VARIANT* given, VARIANT* copy, VARIANT* inout) override {
    ++calls;
    received = value;
    HRESULT hr = VariantCopy(copy, &value);
    if (SUCCEEDED(hr)) hr = VariantCopy(inout, given);
    return hr;
  }
  STDMETHODIMP Objects(IUnknown* any, IKindsSink* sink, LONG value, IKindsSink** out, IUnknown** kept) override {
    ++calls;
    if (sink != nullptr) {
      sink->Notify(value);
      sink->AddRef();
    }
    *out = sink;
    if (any != nullptr) any->AddRef();
    *kept = any;
    return S_OK;
  }
  STDMETHODIMP Query(REFIID iid, void** object) override {
    ++calls;
    return GetUnknown()->QueryInterface(iid, object);
  }
  STDMETHODIMP Structs(const KINDS_RECORD* in, KINDS_RECORD* out, KINDS_RECORD* inout) override {
    ++calls;
    out->id = in->id + 1;
    std::memcpy(out->hash, in->hash, sizeof out->hash);
    out->name = TaskCopy(Upper(in->name));
    out->inner.level = in->inner.level;
    out->inner.label = TaskCopy(Upper(in->inner.label));
    inout->id *= 2;
    return S_OK;
  }
  STDMETHODIMP Arrays(ULONG count, const LONG* values, KINDS_RECORD* records, LONG* doubled,
                      KINDS_RECORD* made) override {
    ++calls;
    for (ULONG i = 0; i < count; ++i) {
      doubled[i] = static_cast<LONG>(2u * static_cast<ULONG>(values[i]));
      records[i].id += static_cast<ULONG>(values[i]);
      made[i].id = i;
      made[i].name = TaskCopy(u"r" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)));
    }
    return S_OK;
  }
  STDMETHODIMP RecordsIn(ULONG count, const KINDS_RECORD* records, ULONG* idSum, ULONG* names) override {
    ++calls;
    *idSum = 0;
    *names = 0;
    for (ULONG i = 0; i < count; ++i) {
      *idSum += records[i].id;
      if (records[i].name != nullptr) ++*names;
    }
    return S_OK;
  }

  // Calls that reached the object, and the last value Variants was given.
  int calls = 0;
  ATL::CComVariant received;
};

}  // namespace kinds
