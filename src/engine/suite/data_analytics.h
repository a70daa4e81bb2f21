// GADataAnalytics: the telemetry event of a change of the firewall's state
// ("qvo_firewall_status_change", category "QVO_Firewall", action
// "qvo_firewall_enable_disable", the trigger, the label "started" or "stopped"). This
// system has no analytics channel: a report is kept in the process's list of sent events.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class GADataAnalytics {
 public:
  struct Event {
    std::u16string name;
    std::u16string category;
    std::u16string action;
    std::u16string trigger;
    std::u16string label;
  };

  GADataAnalytics(BOOL started, LPCWSTR trigger);
  HRESULT ReportTelemetryDataAnalytics();

  // The events reported so far in this process, oldest first.
  static std::vector<Event> Sent();

 private:
  Event m_event;
};
