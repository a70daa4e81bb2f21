/*
 * Checks VariantToString against a table of cases. Each case names either the text expected or,
 * when the conversion fails, the HRESULT of the _com_error that must be thrown. A second test
 * checks that the caller's variant keeps its type and value.
 */
#include "shared/util/variant_to_string.h"

#include <comdef.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// An object that is only an IUnknown, on the stack.
struct PlainObject : IUnknown {
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (riid != __uuidof(IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    return S_OK;
  }
  // The counts are constant because the object lives on the stack and must never be freed,
  // whatever _variant_t adds or releases.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

TEST(VariantToString, ConvertsWhatTheSystemConvertsAndThrowsItsFailure) {
  PlainObject object;
  const struct {
    const char* what;
    _variant_t value;
    std::optional<std::u16string> text;  // none: the conversion fails
    HRESULT failure;
  } cases[] = {
      {"32-bit integer", _variant_t(42), u"42", S_OK},
      {"negative 16-bit integer", _variant_t(static_cast<short>(-7)), u"-7", S_OK},
      {"double", _variant_t(2.5), u"2.5", S_OK},
      {"text", _variant_t(u"firewall"), u"firewall", S_OK},
      {"empty", _variant_t(), u"", S_OK},
      {"interface pointer", _variant_t(static_cast<IUnknown*>(&object)), std::nullopt, DISP_E_TYPEMISMATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.text) {
      EXPECT_EQ(VariantToString(c.value), *c.text);
      continue;
    }
    // A failing case passes only if a _com_error escapes with the expected code; a normal return
    // is reported as a failure.
    try {
      VariantToString(c.value);
      ADD_FAILURE() << "no exception";
    } catch (const _com_error& error) {
      EXPECT_EQ(error.Error(), c.failure);
    }
  }
}

TEST(VariantToString, LeavesTheCallersValueAsItWas) {
  const _variant_t value(42);
  VariantToString(value);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 42);
}

}  // namespace
