// The read-out texts of the probing widgets.

#include "ProbeReadout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
const double Identity[3][3] = { { 0.01, 0, 0 }, { 0, 0.01, 0 }, { 0, 0, 0.01 } };
}

TEST(ProbeReadout, HklTextShowsIndicesOrNa)
{
  const double x[3] = { 25, -50, 0 };
  EXPECT_EQ(ProbeReadout::HKLText(true, Identity, x), "[h,k,l] = [0.250000, -0.500000, 0.000000]");
  EXPECT_EQ(ProbeReadout::HKLText(false, Identity, x), "[h,k,l] = n/a");
  // A negative zero reads as zero.
  const double negative[3][3] = { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } };
  const double origin[3] = { 0, 0, 0 };
  EXPECT_EQ(ProbeReadout::HKLText(true, negative, origin), "[h,k,l] = [0.000000, 0.000000, 0.000000]");
  // Results that overflow, or a point that is no number: n/a, never "inf" or "nan".
  const double huge[3][3] = { { 1e300, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  const double far[3] = { 1e300, 0, 0 };
  EXPECT_EQ(ProbeReadout::HKLText(true, huge, far), "[h,k,l] = n/a");
  const double nan[3] = { std::nan(""), 0, 0 };
  EXPECT_EQ(ProbeReadout::HKLText(true, Identity, nan), "[h,k,l] = n/a");
}

TEST(ProbeReadout, LargeIndicesAreWrittenWhole)
{
  // Axes of nearly no length give indices with hundreds of digits: no fixed buffer cuts them.
  const double big[3][3] = { { 1e200, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  const double x[3] = { 1, 2, 3 };
  const std::string text = ProbeReadout::HKLText(true, big, x);
  EXPECT_GT(text.size(), 200u);
  EXPECT_EQ(text.substr(text.size() - 21), ", 2.000000, 3.000000]");
  EXPECT_EQ(ProbeReadout::Format("%s-%d", std::string(1000, 'x').c_str(), 7).size(), 1002u);
  EXPECT_EQ(ProbeReadout::Format("%s", ""), "");
}

TEST(ProbeReadout, TwoThetaTextStopsAtTheLimitingSphere)
{
  EXPECT_EQ(ProbeReadout::TwoThetaText(2048, 2048), "2-Theta = 60.000001");
  EXPECT_EQ(ProbeReadout::TwoThetaText(4096, 2048), "2-Theta = 180.000000");
  EXPECT_EQ(ProbeReadout::TwoThetaText(4096.5, 2048), "2-Theta = n/a");
  EXPECT_EQ(ProbeReadout::TwoThetaText(std::nan(""), 2048), "2-Theta = n/a");
  EXPECT_EQ(ProbeReadout::TwoThetaText(HUGE_VAL, 2048), "2-Theta = n/a");
}
