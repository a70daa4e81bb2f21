// Streams, persistence, bind contexts, monikers and the Global Interface Table.
#pragma once

#include <com/global_interface_table.h>
#include <com/moniker.h>
#include <com/stream.h>
#include <com/unknown.h>
