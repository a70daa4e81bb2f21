// The broker program's work: one bus per machine root. It listens on its process channel
// ("messagebus-<id>-<start>" in the run folder), serving its own user and root, records
// itself there for clients to find, hosts the listed participants, routes its clients'
// frames, and ends 10 s (platform time) after its last client left, or as soon as the
// run folder goes or records another broker.
#pragma once

namespace msgbus {

// The broker's main: 0 when it ended as it should, 1 when it could not listen or record
// itself.
int RunBroker();

}  // namespace msgbus
