/*
 * Runs the C-compiled SDK surface check; it must return 1.
 */
#include <gtest/gtest.h>

extern "C" int ptx_sdk_c_surface_check(void);

TEST(CSurface, CallersWrittenInCWork) { EXPECT_EQ(ptx_sdk_c_surface_check(), 1); }
