#include "reputation/qxapi_helper.h"

#include "shared/init_com.h"

#include <ptxtest/machine_test.h>
#include <qxapi/stand_in.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class QxApiHelperTest : public ptxtest::MachineTest {
 protected:
  ~QxApiHelperTest() override { CQXAPIHelper::Release(TRUE); }

  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const auto& call : service.Calls()) names.push_back(call.name);
    return names;
  }

  CInitCom com;  // before the service is registered
  qxapi_stand_in::ScopedQxService service;
};

TEST_F(QxApiHelperTest, TheEntryIsMadeOnceAndServesEveryCall) {
  EXPECT_EQ(CQXAPIHelper::Init(), S_OK);
  EXPECT_EQ(CQXAPIHelper::Init(), S_OK);
  EXPECT_EQ(CQXAPIHelper::EmptyMemoryCache(), S_OK);
  EXPECT_EQ(CQXAPIHelper::EmptyMemoryCache(), S_OK);
  EXPECT_EQ(service.Creations(), 1);
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"GetAppEntry", "EmptyCache", "EmptyCache"}));
}

TEST_F(QxApiHelperTest, AFailedStartIsRetriedByTheNextCall) {
  service.FailCall("GetAppEntry", E_ACCESSDENIED);
  EXPECT_EQ(CQXAPIHelper::EmptyMemoryCache(), E_ACCESSDENIED);
  service.FailCall("GetAppEntry", S_OK);
  service.FailCall("EmptyCache", E_FAIL);
  EXPECT_EQ(CQXAPIHelper::EmptyMemoryCache(), E_FAIL);
  EXPECT_EQ(service.Creations(), 2);
}

TEST_F(QxApiHelperTest, ReleaseForgetsTheEntrySoTheNextCallMakesANewOne) {
  EXPECT_EQ(CQXAPIHelper::Init(), S_OK);
  EXPECT_EQ(CQXAPIHelper::Release(TRUE), S_OK);
  EXPECT_EQ(CQXAPIHelper::Init(), S_OK);
  EXPECT_EQ(service.Creations(), 2);
}

TEST(QxApiHelper, WithoutTheServiceNothingIsKept) {
  ptxtest::ScopedMachineRoot root;
  CInitCom com;
  EXPECT_TRUE(FAILED(CQXAPIHelper::Init()));
  EXPECT_TRUE(FAILED(CQXAPIHelper::EmptyMemoryCache()));
}

TEST(QxApiHelper, PermissionTexts) {
  const std::pair<DWORD, std::u16string> cases[] = {
      {0, u"[0]"},
      {0x3, u"[HVQX_APP_DENY][HVQX_APP_ALLOW]"},
      {0x11C, u"[HVQX_APP_QUESTION][HVQX_APP_EXPLOIT][HVQX_APP_HALVEX][HVQX_APP_SIGNED]"},
      {0x20, u""},
  };
  for (const auto& [bits, text] : cases) EXPECT_EQ(CQXAPIHelper::PermissionToString(bits), text) << bits;
}

}  // namespace
