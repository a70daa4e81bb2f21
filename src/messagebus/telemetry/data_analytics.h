// GADataAnalytics: the telemetry event of an automatic change of the firewall's on/off
// state, "qvo_firewall_status_change" with the trigger and the label "started" (state 1)
// or "stopped". One object per report; the outcome is only logged.
#pragma once

#include <windows.h>

#include <string>

class GADataAnalytics {
 public:
  GADataAnalytics(BYTE newState, LPCWSTR trigger);
  virtual ~GADataAnalytics() = default;

  void ReportTelemetryDataAnalytics();

 private:
  BYTE m_newState;
  std::u16string m_trigger;
};
