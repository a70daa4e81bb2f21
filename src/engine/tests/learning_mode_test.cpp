// The learning-mode request: its validation, the start of its period and its end.
#include "engine/service/learning_mode.h"
#include "reputation/solvique.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/registry_value.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

namespace engine_test {
namespace {

// Packs one request value: the learning level in bits 0-3, learning outbound in 4-7, the after
// level in 8-11, after outbound in 12-15 and the days from bit 16 up. For example, Request(1, 1,
// 4, 0, 7) = 0x1 | 0x10 | 0x400 | 0x70000 = 0x70411.
DWORD Request(DWORD learningLevel, DWORD learningOutbound, DWORD afterLevel, DWORD afterOutbound, DWORD days) {
  return learningLevel | learningOutbound << 4 | afterLevel << 8 | afterOutbound << 12 | days << 16;
}

class LearningModeTest : public ptxtest::MachineTest {
 protected:
  void WriteRequest(DWORD value) {
    // Both values are written enciphered, and the readers below read them back with the same flag.
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, u"LearningMode", REG_DWORD, &value, sizeof value,
                                 kRegValueEnciphered),
              ERROR_SUCCESS);
  }
  void WriteEnd(ULONGLONG end) {
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, u"LearningModeEnd", REG_BINARY, &end, sizeof end,
                                 kRegValueEnciphered),
              ERROR_SUCCESS);
  }
  // The recorded end time; 0 when none.
  ULONGLONG RecordedEnd() {
    // The value stays 0 when the read fails, so a missing end reads as 0.
    ULONGLONG end = 0;
    DWORD type = 0;
    DWORD size = sizeof end;
    return ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, u"LearningModeEnd", &type, &end, &size,
                             kRegValueEnciphered) == ERROR_SUCCESS
               ? end
               : 0;
  }
  bool RequestPresent() {
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    return ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, u"LearningMode", &type, &value, &size,
                             kRegValueEnciphered) == ERROR_SUCCESS;
  }
  static void DeleteProductValue(LPCWSTR name) {
    HKEY key = nullptr;
    // If the product key does not exist, there is nothing to delete and it returns quietly.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPtxProductKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
  }
  static ULONGLONG Now() { return static_cast<ULONGLONG>(SolviqueNow()); }
};

TEST_F(LearningModeTest, OnlyLevelsOneTwoOrFourAndSomeDaysAreValid) {
  struct Case {
    DWORD value;
    DWORD read;
    DWORD process;
  };
  // Read gives 2 while no end is recorded yet (the code the next test names ERROR_FILE_NOT_FOUND)
  // and 5 for a rejected request. Only the rejected ones make Process return kNothing.
  const Case cases[] = {
      {Request(1, 1, 4, 0, 7), 2, CPTXLearningMode::kRunning},  // valid, no end time yet
      {Request(2, 0, 2, 1, 1), 2, CPTXLearningMode::kRunning},
      {Request(3, 0, 4, 0, 7), 5, CPTXLearningMode::kNothing},  // level 3 while learning
      {Request(1, 0, 3, 0, 7), 5, CPTXLearningMode::kNothing},  // level 3 after
      {Request(0, 0, 4, 0, 7), 5, CPTXLearningMode::kNothing},
      {Request(4, 0, 1, 0, 0), 5, CPTXLearningMode::kNothing},  // no days
      {Request(4, 0, 1, 0, 255) | 0xFF000000, 2, CPTXLearningMode::kRunning},  // the upper byte ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The end from the previous case is removed first; otherwise Read would find it and return 0
    // instead of 2.
    DeleteProductValue(u"LearningModeEnd");
    WriteRequest(c.value);
    CPTXLearningMode mode;
    EXPECT_EQ(mode.Read(), c.read);
    EXPECT_EQ(mode.Process(), c.process);
  }
}

TEST_F(LearningModeTest, AbsentRequestAsksNothing) {
  CPTXLearningMode mode;
  EXPECT_EQ(mode.Read(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(mode.Process(), CPTXLearningMode::kNothing);
}

TEST_F(LearningModeTest, TheFirstCheckRecordsTheEndAndTheFieldsAreSplit) {
  // An outbound-only value is not checked: 2 is taken as it is.
  WriteRequest(Request(4, 2, 1, 0, 3));
  CPTXLearningMode mode;
  ASSERT_EQ(mode.Read(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(mode.LearningSecurityLevel(), 4u);
  EXPECT_EQ(mode.LearningOutboundOnly(), 2u);
  EXPECT_EQ(mode.AfterSecurityLevel(), 1u);
  EXPECT_EQ(mode.AfterOutboundOnly(), 0u);
  EXPECT_EQ(mode.Days(), 3u);
  const ULONGLONG now = Now();
  EXPECT_EQ(mode.Process(), CPTXLearningMode::kRunning);
  // The first Process call records end = now + days * 86400. For 3 days, that is now + 259200.
  EXPECT_EQ(RecordedEnd(), now + 3 * 86400);

  // A new reader finds the recorded end, so Read now succeeds and reports the same end.
  CPTXLearningMode again;
  EXPECT_EQ(again.Read(), 0u);
  EXPECT_EQ(again.EndTime(), now + 3 * 86400);
  EXPECT_EQ(again.Process(), CPTXLearningMode::kRunning);
}

TEST_F(LearningModeTest, AnEndAlreadyPastAtTheFirstCheckEndsThePeriodAtOnce) {
  WriteRequest(Request(1, 0, 4, 0, 1));
  // The recorded end is an hour before now.
  WriteEnd(Now() - 3600);
  CPTXLearningMode mode;
  ASSERT_EQ(mode.Read(), 0u);
  EXPECT_EQ(mode.Process(), CPTXLearningMode::kEnded);
  // Ending the period deletes both the request and the end value.
  EXPECT_FALSE(RequestPresent());
  EXPECT_EQ(RecordedEnd(), 0u);
}

TEST_F(LearningModeTest, TheEndSecondEndsThePeriodAndDeletesTheRequest) {
  WriteRequest(Request(1, 0, 4, 0, 1));
  WriteEnd(Now() + 1);
  {
    CPTXLearningMode before;
    ASSERT_EQ(before.Read(), 0u);
    EXPECT_EQ(before.Process(), CPTXLearningMode::kRunning);
  }
  // The clock now reaches the end exactly, and the end second itself counts as past.
  clock().Advance(std::chrono::seconds(1));
  CPTXLearningMode atEnd;
  ASSERT_EQ(atEnd.Read(), 0u);
  EXPECT_EQ(atEnd.Process(), CPTXLearningMode::kEnded);
  EXPECT_FALSE(RequestPresent());
  EXPECT_EQ(RecordedEnd(), 0u);
}

}  // namespace
}  // namespace engine_test
