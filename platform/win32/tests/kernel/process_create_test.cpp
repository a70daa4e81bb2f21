/*
 * Installs a recording program at a Windows path before each fixture test, starts it through
 * CreateProcessW, and checks that its handle is signalled, that its process ends, and what
 * arguments it recorded. A command line naming a file that does not exist fails with
 * ERROR_FILE_NOT_FOUND and records nothing. ExitProcess is checked in a child process, where the
 * parent sees only the code's low byte.
 */
#include <windows.h>

#include <ptxtest/build_file.h>
#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/recording_program.h>
#include <ptxtest/subreaper.h>

#include <string>
#include <vector>

namespace {

constexpr char16_t kRecorderPath[] = u"C:\\Program Files\\Recorder\\recorder.exe";

class ProcessCreation : public ptxtest::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ptxtest::InstallRecordingProgram(ptxtest::BuildFile(PTX_RECORDING_PROGRAM), kRecorderPath));
  }
  ptxtest::Subreaper reaper_;
};

TEST_F(ProcessCreation, StartsTheProgramWithItsArgumentsAndSignalsItsEnd) {
  // The quotes keep the path's space and "second word" whole, so the program records exactly two
  // arguments: first and second word.
  std::u16string line = u"\"" + std::u16string(kRecorderPath) + u"\" first \"second word\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                             &startup, &started));
  EXPECT_TRUE(ptxtest::Signalled(started.hProcess)) << "the handle is signalled once the program has ended";
  EXPECT_TRUE(ptxtest::Subreaper::Ends(static_cast<pid_t>(started.dwProcessId)));
  EXPECT_TRUE(CloseHandle(started.hThread));
  EXPECT_TRUE(CloseHandle(started.hProcess));
  const auto starts = ptxtest::RecordedStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].process, static_cast<pid_t>(started.dwProcessId));
  EXPECT_EQ(starts[0].arguments, (std::vector<std::string>{"first", "second word"}));
}

TEST_F(ProcessCreation, AProgramThatIsNoFileOfTheRootIsNotStarted) {
  std::u16string line = u"C:\\Nowhere\\none.exe x";
  PROCESS_INFORMATION started{};
  // The call fails even with no startup information given.
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &started));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(ptxtest::RecordedStarts().empty());
}

TEST(ProcessExit, EndsAtOnceWithTheLowBitsOfTheCode) {
  for (const UINT code : {0u, 7u, 0xFFFFFFFFu}) {
    ptxtest::ChildProcess child([code](const ptxtest::ChildProcess::Link&) { ExitProcess(code); });
    // 0 and 7 come through unchanged, while 0xFFFFFFFF ends as 255.
    EXPECT_EQ(child.ExitCode(), static_cast<int>(code & 0xFF)) << code;
  }
}

}  // namespace
