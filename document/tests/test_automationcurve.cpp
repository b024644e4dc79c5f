/*
 * Renders automation curves and compares them with hand-worked tables, with the same formula in
 * NumPy, and with the curve's own valueAt. Sample i of a rendering lies at r0 + i * (r1 - r0) /
 * length, so r1 itself is not rendered. A point lists its position, its value, the bend of the
 * segment arriving at it and the bend of the segment leaving it.
 */
#include "core/tests/support/ExternalTools.h"
#include "document/AutomationCurve.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using velk::audio::AutomationCurve;
using velk::audio::Signal32;

namespace
{
AutomationCurve curveOf(std::vector<AutomationCurve::Point> points, float defaultValue = 0.0f)
{
    AutomationCurve c;
    c.points = std::move(points);
    c.defaultValue = defaultValue;
    return c;
}

std::vector<float> row(const Signal32& s, int channel = 0)
{
    return { s.getReadPointer(channel), s.getReadPointer(channel) + s.getNumOfSamples() };
}
} // namespace

TEST(AutomationCurve, EdgeCases)
{
    struct Case
    {
        const char* name;
        std::vector<AutomationCurve::Point> points;
        int length;
        // For the window 20 to 25 with 5 samples, sample 3 lies at 23, and the line from 0 to 10
        // over 100 gives 2.3 there.
        double r0, r1;
        std::vector<float> expected;
    };
    const std::vector<float> ramp = { 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f };
    const Case cases[] = {
        { "one point", { { 5, 2 } }, 10, 0, 10, std::vector<float>(10, 2.0f) },
        { "straight line", { { 0, 0 }, { 10, 1 } }, 10, 0, 10, ramp },
        { "no points", {}, 4, -3, 7, std::vector<float>(4, 0.25f) },
        { "window inside a segment", { { 0, 0 }, { 100, 10 } }, 5, 20, 25, { 2.0f, 2.1f, 2.2f, 2.3f, 2.4f } },
        { "before and after the points", { { 2, 1 }, { 4, 3 } }, 8, 0, 8, { 1, 1, 1, 2, 3, 3, 3, 3 } },
        { "two points at one position: a step", { { 0, 0 }, { 4, 1 }, { 4, 5 }, { 8, 5 } }, 8, 0, 8,
          { 0.0f, 0.25f, 0.5f, 0.75f, 5, 5, 5, 5 } },
        { "empty range: the value at r0", { { 0, 0 }, { 10, 1 } }, 3, 5, 5, { 0.5f, 0.5f, 0.5f } },
        { "length 0", { { 0, 0 }, { 10, 1 } }, 0, 0, 10, {} },
        { "negative bends act as 0", { { 0, 0, 0, -3 }, { 10, 1, -2, 0 } }, 10, 0, 10, ramp },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case gets the default 0.25, but it shows just where there are no points; elsewhere
        // the first and last values hold outside the points.
        const Signal32 s = curveOf(c.points, 0.25f).generateCurve(2, c.length, c.r0, c.r1);
        ASSERT_EQ(s.getNumOfSamples(), int(c.expected.size()));
        ASSERT_EQ(s.getNumOfChannels(), 2);
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_NEAR(row(s)[i], c.expected[i], 1e-6) << i;
            EXPECT_EQ(row(s, 1)[i], row(s)[i]);
        }
    }
    const AutomationCurve c = curveOf({ { 0, 1 }, { 1, 2 }, { 2, 3 } });
    // Index -1 means the last point, while 3, one past the last index, throws.
    EXPECT_EQ(c.getPoint(-1).value, 3.0f);
    EXPECT_EQ(c.getPoint(1).value, 2.0f);
    EXPECT_THROW(c.getPoint(3), std::out_of_range);
}

TEST(AutomationCurve, BentSegmentAgreesWithNumpy)
{
    VELK_NEED(velk::testsupport::havePythonModules("numpy"), "numpy");
    // Both bends of the segment must be above 0 for the reference: a bend of 0 makes a or b equal
    // to 1, and the script would divide by zero.
    const AutomationCurve c = curveOf({ { 1.0, 0.2f, 0.0f, 0.5f }, { 9.0, 1.5f, 0.3f, 0.0f } });
    const int length = 1000;
    const Signal32 s = c.generateCurve(1, length, 0.0, 10.0);
    // Halfway, at u = 5 and sample 500, t is 0.5, f about 0.151 and g about 0.262. That gives
    // 0.4445 of the way from 0.2 to 1.5, or about 0.778.
    const auto r = velk::codectest::run("/usr/bin/python3 -c \"\n"
                                  "import numpy as np\n"
                                  "u = np.arange(1000) * 10.0 / 1000\n"
                                  "t = np.clip((u - 1.0) / 8.0, 0, 1)\n"
                                  "a = 10 ** (0.5 * -60 / 20); b = 10 ** (0.3 * -60 / 20)\n"
                                  "f = (a ** (1 - t) - a) / (1 - a); g = (b ** t - b) / (1 - b)\n"
                                  "v = ((1 - t) * f + (1 - g) * t) * (1.5 - 0.2) + 0.2\n"
                                  "v[u < 1.0] = 0.2; v[u >= 9.0] = 1.5\n"
                                  "print(' '.join('%.9f' % x for x in v))\"");
    std::istringstream in(r.out);
    for (int i = 0; i < length; ++i)
    {
        double expected;
        ASSERT_TRUE(in >> expected) << r.out.substr(0, 100);
        EXPECT_NEAR(s.getReadPointer(0)[i], expected, 1e-6) << i;
    }
}

// Long bent segments rendered in one go stay on the curve's own values to
// the last sample: the powers carried from sample to sample do not drift.
TEST(AutomationCurve, LongRenderingsFollowTheCurve)
{
    // At 48000 samples per unit the first segment spans 312000 samples, long enough for a small
    // error per step to add up.
    const AutomationCurve c = curveOf({ { 0.5, 0.0f, 0.0f, 1.0f }, { 7.0, 2.0f, 1.0f, 0.2f }, { 9.5, 0.1f, 0.6f, 0.0f } });
    const int length = 480000;
    const Signal32 s = c.generateCurve(1, length, 0.0, 10.0);
    double worst = 0.0;
    // valueAt works from the position alone, so it carries no error over from earlier samples.
    for (int i = 0; i < length; i += 7)
        worst = std::max(worst, std::fabs(double(s.getReadPointer(0)[i]) - c.valueAt(double(i) * 10.0 / length)));
    EXPECT_LE(worst, 1e-6);
}
