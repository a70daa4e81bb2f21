/*
 * Tests the product registry helpers: ReadRegistryString over the product key's values, and
 * ReadPTXState with WritePTXState, which keep the product state as an enciphered number. Values
 * are planted with WriteRegistryValue, so each case fixes the stored type and whether it is
 * enciphered.
 */
#include "shared/registry/ptx_registry.h"

#include "shared/registry/registry_value.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char16_t kPtxKey[] = u"SOFTWARE\\Halvex\\PTX";

class ProductRegistry : public ptxtest::MachineTest {
 protected:
  static void WriteText(const char16_t* name, const std::u16string& text, DWORD type, DWORD flags) {
    // The size counts the terminator in bytes: "abc" would give 8.
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxKey, name, type, text.c_str(),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)), flags),
              ERROR_SUCCESS);
  }
  static void WriteNumber(const char16_t* name, DWORD value, DWORD flags) {
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxKey, name, REG_DWORD, &value, sizeof(value), flags),
              ERROR_SUCCESS);
  }
};

TEST_F(ProductRegistry, StringsPlainOrEnciphered) {
  // 700 characters check that long text comes back whole.
  const std::u16string longText(700, u'L');
  WriteText(u"Plain", u"C:\\Program Files\\Halvex\\PTX", REG_SZ, 0);
  WriteText(u"Hidden", u"secret text", REG_SZ, kRegValueEnciphered);
  WriteText(u"Long", longText, REG_SZ, 0);
  WriteText(u"Empty", u"", REG_SZ, 0);
  WriteNumber(u"Number", 7, 0);
  WriteText(u"Expandable", u"%ProgramFiles%\\Halvex", REG_EXPAND_SZ, 0);
  const struct {
    const char* what;
    const char16_t* name;
    DWORD flags;
    DWORD result;
    std::u16string value;
  } cases[] = {
      {"plain", u"Plain", 0, ERROR_SUCCESS, u"C:\\Program Files\\Halvex\\PTX"},
      {"enciphered", u"Hidden", kRegValueEnciphered, ERROR_SUCCESS, u"secret text"},
      {"long", u"Long", 0, ERROR_SUCCESS, longText},
      {"empty", u"Empty", 0, ERROR_SUCCESS, u""},
      {"not a string", u"Number", 0, ERROR_UNSUPPORTED_TYPE, u""},
      {"an expandable string is no plain one", u"Expandable", 0, ERROR_UNSUPPORTED_TYPE, u""},
      {"missing", u"Missing", 0, ERROR_FILE_NOT_FOUND, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as "stale", so each failing case must also clear the output to empty.
    std::u16string value = u"stale";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kPtxKey, c.name, value, c.flags), c.result);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(ProductRegistry, ProductStateIsAnEncipheredNumber) {
  DWORD state = 0;
  EXPECT_EQ(ReadPTXState(state), ERROR_FILE_NOT_FOUND);
  WriteNumber(u"PTXSTATE", 9, 0);
  EXPECT_NE(ReadPTXState(state), ERROR_SUCCESS) << "a plain number is not the state";
  // Only an enciphered number counts as the state. An enciphered string of the same value gives
  // ERROR_UNSUPPORTED_TYPE.
  WriteNumber(u"PTXSTATE", 9, kRegValueEnciphered);
  EXPECT_EQ(ReadPTXState(state), ERROR_SUCCESS);
  EXPECT_EQ(state, 9u);
  WriteText(u"PTXSTATE", u"9", REG_SZ, kRegValueEnciphered);
  EXPECT_EQ(ReadPTXState(state), ERROR_UNSUPPORTED_TYPE);
}

TEST_F(ProductRegistry, TheWrittenStateIsTheOneTheEngineReads) {
  // The key is removed first, so WritePTXState has to create it.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPtxKey);
  EXPECT_EQ(WritePTXState(9), ERROR_SUCCESS) << "the key is made when missing";
  DWORD state = 0;
  EXPECT_EQ(ReadPTXState(state), ERROR_SUCCESS);
  EXPECT_EQ(state, 9u);
  DWORD type = REG_NONE;
  // With null data RegGetValueW reports just the type, showing the state is stored as a blob and
  // not a plain DWORD.
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kPtxKey, u"PTXSTATE", RRF_RT_ANY, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY)) << "stored enciphered";
}

}  // namespace
