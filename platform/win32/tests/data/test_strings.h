// Symbols of the test program's resource script (only the directives count).
#pragma once

#define PRODUCT_MAJOR 7
#define IDS_FIRST 100
#define IDS_SECOND (IDS_FIRST + 17)

#ifdef NOT_DEFINED_ANYWHERE
#define IDS_FIRST 999
#endif

int ignoredDeclaration(void);
