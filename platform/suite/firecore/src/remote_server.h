// The test control served to other processes (remote/control_wire.h): while the core is
// loaded for a point product, its process answers on the machine root's channel, so that a
// test can steer a core that a service host runs.
#pragma once

namespace hvxfwctl {

// Serves on the current machine root (and leaves the one it served before). Only one
// process of a root serves; another that loads the core then serves nothing.
void ServeRemoteControl();
// Stops serving, once every request under way is answered.
void StopRemoteControl();

}  // namespace hvxfwctl
