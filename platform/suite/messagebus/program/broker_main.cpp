// "MessageBusBroker.exe": the message bus of a machine root (see messagebus/message_bus.h).
#include "broker.h"

int main() { return msgbus::RunBroker(); }
