/*
 * Checks CInitCom on threads that start outside COM, in the multithreaded apartment, or in a
 * single-threaded one. For each case it checks the HRESULT the object reports, then what
 * CoGetApartmentType says once the object is gone. Together these show the object undoes only the
 * initialisation it made itself.
 */
#include "shared/base/init_com.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(InitCom, LeavesTheApartmentExactlyWhenItJoinedOne) {
  enum class Before { Nothing, Multithreaded, SingleThreaded };
  const struct {
    const char* what;
    Before before;
    HRESULT joined;
    HRESULT afterScope;  // CoGetApartmentType's result once the scope has ended
    APTTYPE typeAfter;
  } cases[] = {
      {"a thread outside COM", Before::Nothing, S_OK, CO_E_NOTINITIALIZED, APTTYPE_CURRENT},
      {"a thread already in the MTA", Before::Multithreaded, S_FALSE, S_OK, APTTYPE_MTA},
      {"a thread in an STA", Before::SingleThreaded, RPC_E_CHANGED_MODE, S_OK, APTTYPE_STA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on a thread of its own, so apartments do not carry over.
    std::thread([&c] {
      if (c.before != Before::Nothing) {
        const DWORD model = c.before == Before::Multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
        ASSERT_EQ(CoInitializeEx(nullptr, model), S_OK);
      }
      {
        CInitCom com;
        // S_FALSE in the MTA case and RPC_E_CHANGED_MODE in the STA case show that CInitCom asks
        // for the multithreaded apartment.
        EXPECT_EQ(com.Result(), c.joined);
      }
      APTTYPE type = APTTYPE_CURRENT;
      APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
      // CO_E_NOTINITIALIZED in the first case shows the destructor left COM. S_OK with the earlier
      // type in the other cases shows it kept the thread's own initialisation.
      EXPECT_EQ(CoGetApartmentType(&type, &qualifier), c.afterScope);
      if (c.afterScope == S_OK) {
        EXPECT_EQ(type, c.typeAfter);
      }
      // Balances the test's own CoInitializeEx before the thread ends.
      if (c.before != Before::Nothing) CoUninitialize();
    }).join();
  }
}

}  // namespace
