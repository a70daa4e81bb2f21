// The alert program's tests with the platform's alert library installed where the platform
// keeps it, and what it was told to close.
#pragma once

#include "alert/tests/alerts/alert_program_fixture.h"

#include <hvpltalt/stand_in.h>

#include <algorithm>
#include <string>

namespace alertprogram {

class PlatformAlertLibraryTest : public AlertProgramTest {
 protected:
  // The manager made anew, binding the library.
  void InstallPlatformAlertLibrary() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVPLTALT), u"C:\\Program Files\\Halvex\\Platform", u"hvpltalt.dll");
    alerttest::SetMachineText(u"SOFTWARE\\Halvex\\Platform", u"Install Dir", u"C:\\Program Files\\Halvex\\Platform");
    manager_.reset();
    manager_.emplace(bus_);
    EXPECT_TRUE(manager_->m_alertLib.IsBound());
  }
  // Whether the library was told once to close the alert.
  bool ClosedByThePlatform(const CAlert& alert) const {
    const auto ids = hvpltalt_stand_in::ClosedAlerts(manager_->m_alertLib.m_hModule);
    const DWORD id = static_cast<DWORD>(std::stoul(std::string(alert.m_instanceID.begin(), alert.m_instanceID.end())));
    return std::count(ids.begin(), ids.end(), id) == 1;
  }
};

}  // namespace alertprogram
