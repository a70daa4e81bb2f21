/*
 * Tests CPTXUtil::IsAppContainerProcess with the Windows version set through machine settings and
 * the process optionally placed in an app container. The answer is true only for a contained
 * process on version 6.2 or later. A process that cannot be opened is logged and counts as not
 * contained.
 */
#include "shared/util/ptx_util.h"

#include "shared/util/format_string.h"
#include "shared/logging/logging.h"

#include "shared/tests/allocated_sid.h"
#include "shared/tests/logging/log_fixture.h"

#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The process runs in an app container for the life of the object.
class InAppContainer {
 public:
  // Builds a SID with three sub-authorities and makes it the process's app container; the SID is
  // owned by sid_ until destruction.
  InAppContainer() {
    SID_IDENTIFIER_AUTHORITY packages{{0, 0, 0, 0, 0, 15}};
    PSID sid = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&packages, 3, 2, 1, 7, 0, 0, 0, 0, 0, &sid));
    sid_.reset(sid);
    plat::SetProcessAppContainer(sid);
  }
  // Clears the container so the next case starts uncontained.
  ~InAppContainer() { plat::SetProcessAppContainer(nullptr); }
  InAppContainer(const InAppContainer&) = delete;
  InAppContainer& operator=(const InAppContainer&) = delete;

 private:
  ptxtest::AllocatedSid sid_;
};

class AppContainerProcess : public ptxtest::LogMachineTest {
 protected:
  static void SetVersion(const char* major, const char* minor) {
    plat::SetMachineSetting("os.major", major);
    plat::SetMachineSetting("os.minor", minor);
  }
};

TEST_F(AppContainerProcess, OnlyFromWindows8On) {
  const struct {
    const char* major;
    const char* minor;
    bool contained;
    bool result;
  } cases[] = {
      {"6", "1", true, false}, {"6", "2", true, true}, {"10", "0", true, true},
      {"6", "2", false, false}, {"10", "0", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << (c.contained ? " contained" : ""));
    SetVersion(c.major, c.minor);
    // Left null for uncontained rows; a container that is made is destroyed at the end of its
    // iteration, before the next version is set.
    std::unique_ptr<InAppContainer> container;
    if (c.contained) container = std::make_unique<InAppContainer>();
    EXPECT_EQ(CPTXUtil::IsAppContainerProcess(GetCurrentProcessId()), c.result);
  }
}

// Logged in a child process of its own, through the file logger.
TEST_F(AppContainerProcess, AProcessThatCannotBeOpenedIsLoggedAndIsNoAppContainer) {
  // The threadsafe style re-executes the test binary for the child, so the log identity set inside
  // belongs to the child alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child checks the current process id plus one, and exits 0 only if the answer is false and
  // the log file ends with the expected open-failure line for that id.
  EXPECT_EXIT(
      {
        ETWLogging::SetLogIdentity(nullptr, u"PTX", Engine(), nullptr, 1);
        const DWORD other = GetCurrentProcessId() + 1;
        const bool contained = CPTXUtil::IsAppContainerProcess(other);
        const auto log = LogText(std::u16string(ptxtest::kEngineLogFolder) + u"PtxEvt000.log").value_or(u"");
        const std::u16string head = u"(Error)$  [False|Null] [file: ptx_util.cpp, line: ";
        const std::u16string tail =
            Fennrock::FormatString(u"] [LastError: 87] Failed to open process, process id=%u\r\n", other);
        const bool logged = log.find(head) != std::u16string::npos && log.ends_with(tail);
        std::exit(!contained && logged ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
