/*
 * Checks how FitToMonitor moves a window rectangle onto one of the given monitors, shrinking it if
 * it is larger. Each table row gives monitors, an input and the expected rectangle, which one
 * parameterized test compares through the two operators defined here.
 */
#include "WindowPlacement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

// Kept outside the unnamed namespace so that argument-dependent lookup from inside gtest finds it.
bool operator==(const TRect& a, const TRect& b)
{
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

std::ostream& operator<<(std::ostream& os, const TRect& r)
{
    return os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}

namespace {

// Left, top, width and height, unlike the edges in TRect: B spans 1920 to 3200 and adjoins A.
const TMonitorBounds A{0, 0, 1920, 1080};
const TMonitorBounds B{1920, 0, 1280, 1024};

struct FitCase {
    const char* name;
    std::vector<TMonitorBounds> monitors;
    TRect input;
    TRect expected;
};

class FitToMonitorCase : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToMonitorCase, Result)
{
    // A copy, since FitToMonitor changes its argument in place and the parameter is const.
    TRect r = GetParam().input;
    FitToMonitor(r, GetParam().monitors);
    EXPECT_EQ(r, GetParam().expected);
}

constexpr int64_t Big = 3000000000LL;  // beyond 32 bits

// The monitor with the least total overhang wins: 1800 to 2227 sticks out 307 past A but only 120
// before B, so it moves to B's left edge, keeping its width of 427. In the tie both overhangs are
// 60 and the first listed wins.
INSTANTIATE_TEST_SUITE_P(
    FitToMonitor, FitToMonitorCase,
    ::testing::Values(
        FitCase{"PushedLeft", {A}, {1800, 100, 2227, 283}, {1493, 100, 1920, 283}},
        FitCase{"PushedDownRight", {A}, {-50, -20, 377, 163}, {0, 0, 427, 183}},
        FitCase{"ShrunkToMonitor", {A}, {100, 100, 2100, 1300}, {0, 0, 1920, 1080}},
        FitCase{"SecondMonitorOverhangsLess", {A, B}, {1800, 100, 2227, 283}, {1920, 100, 2347, 283}},
        FitCase{"OverhangIsASumOfDistances", {A, B}, {2000, -50, 2427, 133}, {2000, 0, 2427, 183}},
        FitCase{"TieKeepsTheEarlierMonitor", {{0, 0, 100, 100}, {200, 0, 100, 100}},
                {140, 0, 160, 10}, {80, 0, 100, 10}},
        FitCase{"InsideSecondMonitorUnchanged", {A, B}, {2000, 10, 2100, 20}, {2000, 10, 2100, 20}},
        FitCase{"InsideFirstMonitorUnchanged", {A, B}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        FitCase{"NoMonitorUnchanged", {}, {5, 5, 10, 10}, {5, 5, 10, 10}},
        // Every overhang a billion or more, and sums beyond 32 bits: the
        // least overhang still decides and the window lands on a monitor.
        FitCase{"FarAwayGoesToNearest", {A, B}, {Big, Big, Big + 427, Big + 183},
                {2773, 841, 3200, 1024}},
        FitCase{"FarNegative", {A, B}, {-Big, -Big, -Big + 427, -Big + 183}, {0, 0, 427, 183}},
        FitCase{"Int32Extremes", {A}, {INT32_MAX, INT32_MIN, int64_t{INT32_MAX} + 427, int64_t{INT32_MIN} + 183},
                {1493, 0, 1920, 183}}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

}  // namespace
