// What the firewall core simulator needs of the service in test mode: the harness's
// requests and responses through the test hook, and the running engine's operations that
// its commands run.
#pragma once

#include "firecore/simulator/fire_core_mock.h"

IHvxFireCoreMockHost& EngineFireCoreMockHost();
