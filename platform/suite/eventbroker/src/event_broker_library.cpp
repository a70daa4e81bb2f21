// The suite's event broker as the installer places and registers it (an in-process
// server): every process of the machine root that creates the broker's class loads it
// and finds the registrations committed by any of them.
#include "broker.h"

#include <suite_stand_in/class_factory.h>
#include <suite_stand_in/inproc_server.h>

namespace {

using Factory = suite_stand_in::ClassFactory<eventbroker_stand_in::Broker, eventbroker_stand_in::BrokerObject>;

}  // namespace

SUITE_STAND_IN_SERVER(CLSID_EventBroker, Factory(std::make_shared<eventbroker_stand_in::Broker>()),
                      u"{26016851-6AB3-449C-917F-198A8FB4FAE3}", u"Event Broker")
