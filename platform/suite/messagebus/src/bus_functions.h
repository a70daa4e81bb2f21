// The bus function table of this copy of the bus code (the library's, or the broker's
// for the participants it hosts).
#pragma once

#include <messagebus/message_bus.h>

namespace msgbus {

const FunctionTable& BusFunctions();

}  // namespace msgbus
