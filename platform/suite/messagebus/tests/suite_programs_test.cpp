// The suite's registered programs, for which the broker keeps places and whose messages
// it stamps as theirs: the registry of the machine root says which they are.
#include "suite_programs.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/own_server.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class BusSuitePrograms : public ptxtest::MachineTest {};

// This test program registered as the alert program: it is told as that; the process
// that started it is not.
TEST_F(BusSuitePrograms, AProcessRunningARegisteredProgramFileIsToldAsThatProgram) {
  EXPECT_EQ(msgbus::SuitePrograms().ProgramOf(::getpid()), msgbus::kNoProgram) << "nothing registered yet";
  const CLSID alertServer{0xC13F71BC, 0xCC67, 0x40A4, {0xBE, 0xF2, 0x1C, 0xBF, 0x44, 0xBD, 0x2A, 0x6D}};
  ptxtest::RegisterOwnProgramAsServer(alertServer);
  const msgbus::SuitePrograms programs;
  EXPECT_EQ(programs.ProgramOf(::getpid()), msgbus::kAlertProgram);
  EXPECT_EQ(programs.ProgramOf(::getppid()), msgbus::kNoProgram);
  EXPECT_EQ(msgbus::ParticipantProgram(u"AlertManager"), msgbus::kAlertManagerParticipant);
  EXPECT_EQ(msgbus::ParticipantProgram(u"Echo"), msgbus::kOtherParticipant);
}

}  // namespace
