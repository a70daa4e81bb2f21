/*
 * Tests the registry flag that SetReenableRegistryFlag writes and CheckReenableRegistryFlag
 * consumes. In the table, Check deletes the value and returns true only for an enciphered
 * four-byte REG_BINARY whose minutes are positive, or for any such value when force is set; the
 * table's other values stay. Set writes the minutes enciphered, and when told to clear it deletes
 * the value without logging.
 */
#include "firecore/os_firewall.h"
#include "shared/registry/registry_value.h"

#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

constexpr char16_t kProductKey[] = u"SOFTWARE\\Halvex\\PTX";
constexpr char16_t kReenable[] = u"Reenable";

// Passing no type, buffer or size only asks whether the value exists.
bool ReenableExists() {
  return RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, kReenable, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

struct StoredFlag {
  const char* name;
  DWORD type;  // of the value as stored (inside the cipher when enciphered)
  DWORD size;
  bool enciphered;
  LONG minutes;
  bool force;
  bool consumed;
};

class ReenableFlagCheck : public ptxtest::MachineTest, public ::testing::WithParamInterface<StoredFlag> {};

TEST_P(ReenableFlagCheck, ConsumesOnlyAPendingFourByteBinaryValue) {
  const StoredFlag& flag = GetParam();
  // The minutes fill the first four bytes of a zeroed eight-byte buffer, so size 8 adds four zero
  // bytes and size 2 keeps only the low half.
  std::array<BYTE, 8> data{};
  std::memcpy(data.data(), &flag.minutes, sizeof flag.minutes);
  ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, kReenable, flag.type, data.data(), flag.size,
                               flag.enciphered ? kRegValueEnciphered : 0),
            ERROR_SUCCESS);
  // A consumed flag must also be gone, and one that is not consumed must still exist.
  EXPECT_EQ(CheckReenableRegistryFlag(flag.force), flag.consumed);
  EXPECT_EQ(ReenableExists(), !flag.consumed);
}

// Zero and negative minutes are kept unless forced. A REG_DWORD, an eight- or two-byte value or an
// unenciphered value is kept even when forced.
INSTANTIATE_TEST_SUITE_P(
    Table, ReenableFlagCheck,
    ::testing::Values(StoredFlag{"ZeroStaysWithoutForce", REG_BINARY, 4, true, 0, false, false},
                      StoredFlag{"ZeroIsConsumedWithForce", REG_BINARY, 4, true, 0, true, true},
                      StoredFlag{"FiveIsConsumedWithoutForce", REG_BINARY, 4, true, 5, false, true},
                      StoredFlag{"NegativeStaysWithoutForce", REG_BINARY, 4, true, -3, false, false},
                      StoredFlag{"NegativeIsConsumedWithForce", REG_BINARY, 4, true, -3, true, true},
                      StoredFlag{"DwordIsNeverConsumed", REG_DWORD, 4, true, 5, true, false},
                      StoredFlag{"EightBytesAreNeverConsumed", REG_BINARY, 8, true, 5, true, false},
                      StoredFlag{"TwoBytesAreNeverConsumed", REG_BINARY, 2, true, 5, true, false},
                      StoredFlag{"PlainValueIsNeverConsumed", REG_BINARY, 4, false, 5, true, false}),
    [](const ::testing::TestParamInfo<StoredFlag>& info) { return info.param.name; });

using ReenableFlag = ptxtest::MachineTest;

TEST_F(ReenableFlag, IsWrittenEncipheredAndConsumedOnce) {
  SetReenableRegistryFlag(true, 30);
  DWORD type = 0;
  DWORD size = 0;
  // Read with the plain registry call, which does not decipher, so type and size are what is
  // stored.
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, kReenable, RRF_RT_ANY, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, 36u);  // the cipher's header and the four bytes
  LONG minutes = 0;
  size = sizeof minutes;
  ASSERT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, kReenable, &type, &minutes, &size, kRegValueEnciphered),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(minutes, 30);

  // The first check consumes the 30 minutes and deletes the value, so a forced second check has
  // nothing left to consume.
  EXPECT_TRUE(CheckReenableRegistryFlag(false));
  EXPECT_FALSE(ReenableExists());
  EXPECT_FALSE(CheckReenableRegistryFlag(true));
}

TEST_F(ReenableFlag, DeletingAMissingFlagLogsNothing) {
  ptxtest::LogCapture log;
  SetReenableRegistryFlag(false, 0);  // no key at all
  // Setting and then deleting a value between the two missing cases means the second delete meets
  // the key with no value.
  SetReenableRegistryFlag(true, 1);
  SetReenableRegistryFlag(false, 0);
  SetReenableRegistryFlag(false, 0);  // the key without the value
  EXPECT_FALSE(ReenableExists());
  EXPECT_TRUE(log.LinesOf(u"SetReenableRegistryFlag").empty());
}

}  // namespace
