// The window's height and first placement, in points.
#include "assistente/dimensoes.hpp"

#include <gtest/gtest.h>

namespace sms::assistente {
namespace {

TEST(AreaDeTrabalho, WorkAreaElseMonitorElseFullHd) {
    const os::WorkArea wa{0, 0, 2560, 1400};
    EXPECT_EQ(work_area_in_points(wa, PixelSize{2560, 1440}, 2), (Area{0, 0, 1280, 700}));
    // An empty work area is ignored.
    EXPECT_EQ(work_area_in_points(os::WorkArea{10, 10, 10, 500}, PixelSize{1280, 1024}, 1),
              (Area{0, 0, 1280, 976}));
    EXPECT_EQ(work_area_in_points(std::nullopt, PixelSize{2560, 1440}, 1.25f),
              (Area{0, 0, 2048, 1104}));
    EXPECT_EQ(work_area_in_points(std::nullopt, std::nullopt, 1), (Area{0, 0, 1920, 1032}));
    EXPECT_EQ(work_area_in_points(std::nullopt, PixelSize{0, 0}, 1), (Area{0, 0, 1920, 1032}));
}

TEST(Altura, NeverBelow420NorAboveTheWorkArea) {
    const Area big{0, 0, 1920, 1032};
    EXPECT_EQ(wanted_height(big, 100), 420);
    EXPECT_EQ(wanted_height(big, 372), 420);
    EXPECT_EQ(wanted_height(big, 500.4f), 548);
    EXPECT_EQ(wanted_height(big, 500.6f), 549);
    EXPECT_EQ(wanted_height(big, 5000), 1032 - 48);
    // A work area too low for 420 points still gets 420.
    EXPECT_EQ(wanted_height(Area{0, 100, 800, 400}, 5000), 420);
    EXPECT_EQ(wanted_height(Area{0, 40, 800, 600}, 5000), 600 - 40 - 48);
}

TEST(Altura, FirstRequestCentresThenOnlyChangesOfAPointResize) {
    AssistantState s;
    const Area area{0, 40, 1920, 1080};
    auto first = plan_window(s, area, 500);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 480);
    EXPECT_EQ(first->height, 548);
    ASSERT_TRUE(first->move);
    EXPECT_EQ(first->x, 720);
    EXPECT_EQ(first->y, std::round(40 + (1040 - 548 - 32) * 0.5f));
    EXPECT_TRUE(s.window_placed);
    EXPECT_EQ(s.window_height, 548);

    EXPECT_FALSE(plan_window(s, area, 500));
    EXPECT_FALSE(plan_window(s, area, 500.4f)) << "rounds to the same height";
    s.window_height = 548.6f;
    EXPECT_FALSE(plan_window(s, area, 500)) << "0.6 points apart";
    EXPECT_EQ(s.window_height, 548.6f);
    auto grown = plan_window(s, area, 520);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->height, 568);
    EXPECT_FALSE(grown->move) << "only the first request moves the window";
}

TEST(Altura, TallContentKeepsTheLargestHeightAndStaysInTheWorkArea) {
    AssistantState s;
    auto r = plan_window(s, Area{0, 0, 1280, 600}, 2000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->height, 552);
    EXPECT_EQ(r->y, 8); // the title bar's 32 points above the inside
    EXPECT_EQ(r->x, 400);

    // A work area lower than 420 + 32 points: the window starts at its top.
    AssistantState low;
    r = plan_window(low, Area{100, 30, 900, 430}, 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->height, 420);
    EXPECT_EQ(r->y, 30);
    EXPECT_EQ(r->x, 260);
}

} // namespace
} // namespace sms::assistente
