// The participants the installer lists, read from the key the broker opens: the values that
// cannot name a participant are passed over, and a key deleted under the reader ends the list.
#include "participant_list.h"

#include <messagebus/participant.h>
#include <ptxtest/machine_test.h>
#include <win32/registry/unique_key.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using msgbus::ListedParticipant;

class ParticipantList : public ptxtest::MachineTest {
 protected:
  // The installer's key, created and open for reading and writing.
  static plat::UniqueKey CreateList() {
    plat::UniqueKey key;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, msgbus::kParticipantsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    return key;
  }
  static void Set(HKEY key, const std::u16string& name, DWORD type, const std::u16string& text) {
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
  static std::vector<ListedParticipant> Sorted(std::vector<ListedParticipant> listed) {
    std::sort(listed.begin(), listed.end());
    return listed;
  }
};

TEST_F(ParticipantList, ValuesThatCannotNameAParticipantArePassedOver) {
  const plat::UniqueKey key = CreateList();
  const struct {
    std::u16string name;
    DWORD type;
    std::u16string text;
  } values[] = {
      {u"Echo", REG_SZ, u"C:\\Suite\\Echo.dll"},
      {std::u16string(300, u'n'), REG_SZ, u"C:\\Suite\\LongName.dll"},   // a name too long
      {u"LongPath", REG_SZ, u"C:\\" + std::u16string(MAX_PATH, u'p')},  // a path too long
      {u"Binary", REG_BINARY, u"C:\\Suite\\Binary.dll"},
      {u"Expand", REG_EXPAND_SZ, u"C:\\Suite\\Expand.dll"},
      {u"Alerts", REG_SZ, u"C:\\Suite\\Alerts.dll"},
  };
  for (const auto& value : values) Set(key.get(), value.name, value.type, value.text);
  const std::vector<ListedParticipant> expected = {{u"Alerts", u"C:\\Suite\\Alerts.dll"},
                                                   {u"Echo", u"C:\\Suite\\Echo.dll"}};
  EXPECT_EQ(Sorted(msgbus::ParticipantsOf(key.get())), expected);
  EXPECT_EQ(Sorted(msgbus::ListedParticipants()), expected);
}

// The broker's key deleted with its machine root: the list ends instead of asking for every
// index there is.
TEST_F(ParticipantList, AKeyDeletedAfterItWasOpenedEndsTheList) {
  const plat::UniqueKey key = CreateList();
  Set(key.get(), u"Echo", REG_SZ, u"C:\\Suite\\Echo.dll");
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, msgbus::kParticipantsKey), ERROR_SUCCESS);
  EXPECT_TRUE(msgbus::ParticipantsOf(key.get()).empty());
  EXPECT_TRUE(msgbus::ListedParticipants().empty());
}

}  // namespace
