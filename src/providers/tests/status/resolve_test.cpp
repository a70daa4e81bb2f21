#include "providers/tests/provider_fixture.h"

#include <ptxtest/message_bus.h>

#include <string>

namespace provider_test {
namespace {

// The bus in this process, with a recorder of the firewall's notices.
class Resolve : public ProviderTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InstallLightWeightApi());
    ASSERT_NE(bus_.table(), nullptr);
    recorder_.emplace(*bus_.table(), u"Core\\.Firewall\\..*");
    ASSERT_TRUE(recorder_->Subscribed());
  }
  std::size_t Notices() const { return LightWeightApiRecord().notices.size(); }

  ptxtest::InProcessBus inProcess_;
  ptxtest::BusLibrary bus_{ptxtest::InstallBuiltMessageBus()};
  std::optional<ptxtest::BusRecorder> recorder_;
};

TEST_F(Resolve, OnlyASwitchedOnFirewallIsAnnouncedToTheSuite) {
  const struct {
    const char* name;
    const char16_t* typeId;
    DWORD problem;
    HRESULT setAnswer;
    LONG applyResult;
    HRESULT result;
    int applies;
  } cases[] = {
      {"no type", nullptr, 0x200, S_OK, HVERROR_SUCCESS, static_cast<HRESULT>(0x80070057), 0},
      {"another type", u"0F167695-3F7C-421c-89E8-40544CE9D1A0", 0x200, S_OK, HVERROR_SUCCESS,
       static_cast<HRESULT>(0x80070032), 0},
      {"problem 0x201", providers::kProtectionTypeId, 0x201, S_OK, HVERROR_SUCCESS, static_cast<HRESULT>(0x80070032),
       0},
      {"the switch fails with a clean code", providers::kProtectionTypeId, 0x200, E_ACCESSDENIED, HVERROR_SUCCESS,
       E_ACCESSDENIED, 0},
      {"the save fails", providers::kProtectionTypeId, 0x200, S_OK, HVERROR_FAILED, static_cast<HRESULT>(0x80070001),
       1},
  };
  // A running total, because enable_ keeps its applies count across cases; only the save failure
  // reaches the apply step.
  int applies = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enable_->setAnswer = c.setAnswer;
    enable_->applyResult = c.applyResult;
    EXPECT_EQ(provider_.ResolveProtectionProblem(c.typeId, c.problem), c.result);
    applies += c.applies;
    EXPECT_EQ(enable_->applies.load(), applies);
    EXPECT_EQ(Notices(), 0u) << "nothing is notified";
  }

  // Problem 0x200, and 0 too, switch the firewall on and tell the suite each time.
  enable_->setAnswer = S_OK;
  enable_->applyResult = HVERROR_SUCCESS;
  std::size_t told = 0;
  for (const DWORD problem : {0x200u, 0u}) {
    SCOPED_TRACE(problem);
    enable_->writes.clear();
    // The lower-case id is accepted the same as kProtectionTypeId.
    EXPECT_EQ(provider_.ResolveProtectionProblem(u"0f167695-3f7c-421c-89e8-40544ce9d1a1", problem), S_OK);
    const auto writes = enable_->WritesOf(HVFW_ENABLE_SETTING_ENABLE_FIREWALL);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].vt, VT_BOOL);
    EXPECT_EQ(writes[0].boolVal, VARIANT_TRUE);
    EXPECT_EQ(Notices(), ++told);
    // Bus delivery may lag behind the call, so the recorder is waited on instead of read at once.
    EXPECT_TRUE(recorder_->AwaitCount(told));
  }
  EXPECT_EQ(LightWeightApiRecord().notices, (std::vector<std::u16string>{u"PTX", u"PTX"}));
  const auto records = recorder_->Records();
  ASSERT_EQ(records.size(), 2u) << "a notice for each repair, none for the failures";
  for (const auto& record : records) {
    EXPECT_EQ(record.name, u"Core.Firewall.ProtectionStatusChange");
    EXPECT_EQ(record.source, u"PTX");
    EXPECT_EQ(record.payload, u"");
  }
}

TEST_F(Resolve, AnApiThatCannotBeMadeIsNoRepair) {
  // Resetting api_ removes the class double, so the configuration API cannot be created.
  api_.reset();  // neither the API nor its OEM facade is there
  const HRESULT hr = provider_.ResolveProtectionProblem(providers::kProtectionTypeId, 0x200);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(Notices(), 0u);
}

}  // namespace
}  // namespace provider_test
