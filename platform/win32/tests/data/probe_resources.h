// Resource ids of the probe library, shared by its script and the tests.
#pragma once

#define IDS_PROBE_ONE 1
#define IDS_PROBE_EMPTY 2
#define IDS_PROBE_SEVENTEEN 17
#define IDB_PROBE 7
