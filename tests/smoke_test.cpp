/*
 * Checks that the library links and keeps a small element unchanged.
 */
#include <gtest/gtest.h>
#include "pelmot/pelmot.hpp"
TEST(Smoke, Links) { EXPECT_EQ(pelmot::format("<a>x</a>", {}), "<a>x</a>"); }
