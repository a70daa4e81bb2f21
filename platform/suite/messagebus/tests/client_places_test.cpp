// The broker's places: other programs' clients take the general ones, the suite's
// registered programs any, and the registry of the machine root says who those are.
#include "client_places.h"
#include "suite_programs.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/own_server.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

namespace {

using msgbus::ClientPlaces;

TEST(BusClientPlaces, ACrowdOfOtherProgramsLeavesPlacesForTheRegisteredOnes) {
  ClientPlaces places(3);
  std::vector<ClientPlaces::Place> crowd;
  for (int i = 0; i < 3; ++i) {
    crowd.push_back(places.Take(false));
    ASSERT_TRUE(crowd.back()) << i;
  }
  EXPECT_FALSE(places.Take(false)) << "the general places are taken";
  std::vector<ClientPlaces::Place> registered;
  for (int i = 0; i < 5; ++i) {
    registered.push_back(places.Take(true));
    EXPECT_TRUE(registered.back()) << "a registered program's client is served: " << i;
  }
  registered.clear();
  EXPECT_FALSE(places.Take(false)) << "they take none of the general places";
  crowd.pop_back();
  EXPECT_TRUE(places.Take(false)) << "one that goes leaves its place to another";
}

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
