/*
 * Checks that getImage throws on a frame that has read nothing.
 */
#include <gtest/gtest.h>
#include "DiffractionImage.h"
TEST(Skeleton, NoImageThrows) { DI::DiffractionImage d; EXPECT_THROW(d.getImage(), DI::DiffractionImageException); }
