/*
 * Runs the C-compiled network and format check; it must return 1.
 */
#include <gtest/gtest.h>

extern "C" int ptx_sdk_c_surface_net_check(void);

TEST(CSurface, NetworkAndFormatCallersWrittenInCWork) { EXPECT_EQ(ptx_sdk_c_surface_net_check(), 1); }
