/*
 * Checks FormatMessage against the system message table. SystemText asks FormatMessageW to
 * allocate the buffer and copies out exactly the returned count of units. It returns an empty
 * string when the count is 0, and it frees the buffer with LocalFree in both cases. The tests
 * cover known Win32 codes and HRESULTs, unknown ids and languages, buffers supplied by the caller,
 * the maximum-width flag, and inserts filled from plat::FormatArgs. A missing message is reported
 * through GetLastError, so each failing call first clears the last error with SetLastError(0)
 * where it matters.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Inserts are left unexpanded, so texts containing %1 come back as they are.
constexpr DWORD kFromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

std::u16string SystemText(DWORD id, DWORD flags = kFromSystem) {
  LPWSTR text = nullptr;
  const DWORD n =
      FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, id, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::u16string result = n == 0 ? u"" : std::u16string(text, n);
  LocalFree(text);
  return result;
}

TEST(FormatMessage, SystemTextsOfErrorsAndHresults) {
  struct Case {
    DWORD id;
    const char16_t* text;
  };
  const std::vector<Case> cases = {
      {ERROR_SUCCESS, u"The operation completed successfully.\r\n"},
      {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
      {ERROR_INVALID_PARAMETER, u"The parameter is incorrect.\r\n"},
      {ERROR_INVALID_STATE, u"The group or resource is not in the correct state to perform the requested operation.\r\n"},
      {static_cast<DWORD>(E_FAIL), u"Unspecified error\r\n"},
      {static_cast<DWORD>(E_NOINTERFACE), u"No such interface supported\r\n"},
      {static_cast<DWORD>(REGDB_E_CLASSNOTREG), u"Class not registered\r\n"},
      // HRESULTs of FACILITY_WIN32 carry their Win32 code's text
      {static_cast<DWORD>(E_ACCESSDENIED), u"Access is denied.\r\n"},
      {static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE)), u"The service has not been started.\r\n"},
      {static_cast<DWORD>(E_NOT_SUFFICIENT_BUFFER), u"The data area passed to a system call is too small.\r\n"},
      // inserts stay as they are
      {ERROR_BAD_EXE_FORMAT, u"%1 is not a valid Win32 application.\r\n"},
  };
  // Ids are printed in hexadecimal on failure, since the HRESULT codes are easier to read that
  // way.
  for (const auto& c : cases) EXPECT_EQ(SystemText(c.id), c.text) << std::hex << c.id;
}

TEST(FormatMessage, UnknownNumbersAndLanguagesFail) {
  char16_t buffer[64];
  // The second id is a FACILITY_WIN32 HRESULT whose Win32 code 9999 has no text.
  for (const DWORD id : {DWORD{0x1234567}, DWORD{0x80070000 | 9999}, DWORD{0x80040200}}) {
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(kFromSystem, nullptr, id, 0, buffer, 64, nullptr), 0u) << std::hex << id;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  }
  // Language 0 and US English both find the text; 19 is the 17 characters of the text plus CR and
  // LF.
  EXPECT_EQ(FormatMessageW(kFromSystem, nullptr, 5, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 64, nullptr),
            19u);
  // A language with no texts fails with a different error code from an unknown id.
  EXPECT_EQ(FormatMessageW(kFromSystem, nullptr, 5, MAKELANGID(0x07, 0x01), buffer, 64, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST(FormatMessage, CallerBufferMustHoldTextAndTerminator) {
  char16_t buffer[20];
  // A buffer of 20 units holds the 19 units of "Access is denied.\r\n" plus the terminator, and
  // the returned count leaves the terminator out.
  EXPECT_EQ(FormatMessageW(kFromSystem, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 20, nullptr), 19u);
  EXPECT_EQ(std::u16string(buffer), u"Access is denied.\r\n");
  SetLastError(0);
  // With 19 units there is no room for the terminator, so the call fails outright instead of
  // truncating.
  EXPECT_EQ(FormatMessageW(kFromSystem, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 19, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  char narrow[32];
  // The text for code 2 has 44 characters, so it does not fit in 32 bytes and the narrow call also
  // fails.
  EXPECT_EQ(FormatMessageA(kFromSystem, nullptr, 2, 0, narrow, 32, nullptr), 0u);
  EXPECT_EQ(FormatMessageA(kFromSystem, nullptr, 6, 0, narrow, 32, nullptr), 24u);
  EXPECT_STREQ(narrow, "The handle is invalid.\r\n");
}

TEST(FormatMessage, MaximumWidthTurnsLineBreaksIntoSpaces) {
  // The CRLF at the end becomes a single space, which explains the trailing space in the expected
  // text.
  EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED, kFromSystem | FORMAT_MESSAGE_MAX_WIDTH_MASK), u"Access is denied. ");
  EXPECT_EQ(SystemText(ERROR_UNRECOGNIZED_VOLUME, kFromSystem | FORMAT_MESSAGE_MAX_WIDTH_MASK),
            u"The volume does not contain a recognized file system. Please make sure that all required file system "
            u"drivers are loaded and that the volume is not corrupted. ");
}

TEST(FormatMessage, InsertsComeFromTheArguments) {
  char16_t buffer[128];
  const auto values = plat::MakeFormatArgs(u"2A", u"System");
  const plat::FormatArgs args(values);
  // Inserts are not ignored here, so %1 and %2 in the message are filled from args in order, which
  // gives the 93-unit text below.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_MR_MID_NOT_FOUND, 0, buffer, 128, &args), 93u);
  EXPECT_EQ(std::u16string(buffer),
            u"The system cannot find message text for message number 0x2A in the message file for System.\r\n");
  SetLastError(0);
  // Without IGNORE_INSERTS and without arguments, a message containing %1 is refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_BAD_EXE_FORMAT, 0, buffer, 128, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
