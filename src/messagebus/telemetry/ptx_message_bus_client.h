// CPTXMessageBusClient: the firewall's notice on the suite's message bus that its
// protection status changed ("Core.Firewall.ProtectionStatusChange", source "PTX", no
// payload), so the suite's settings module and user interface read it again. Each notice
// uses a client of its own.
#pragma once

class CPTXMessageBusClient {
 public:
  // True when the notice was published; failures are logged.
  static bool PublishProtectionStatusChange();
};
