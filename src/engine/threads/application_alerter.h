// CPtxApplicationAlerter: the "Application Alerter" thread, which asks the user about
// programs through the suite's alerts.
#pragma once

#include "engine/threads/worker_shell.h"

class CPtxApplicationAlerter : public CPtxQueueThread {
 public:
  CPtxApplicationAlerter() : CPtxQueueThread(u"Application Alerter") {}
};
