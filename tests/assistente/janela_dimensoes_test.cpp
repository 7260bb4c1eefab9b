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

// The case: 150 % on 1280 x 1024 is about 853 x 650 points of work area; the first
// frames see little content, then the cards arrive and the window grows.
TEST(Posicao, GrowingWindowMovesUpToKeepItsBottomInTheWorkArea) {
    for (float ppp : {1.0f, 1.25f, 1.5f, 2.0f}) {
        const Area area = work_area_in_points(os::WorkArea{0, 0, 1280, 984}, std::nullopt, ppp);
        AssistantState s;
        auto first = plan_window(s, area, 100);
        ASSERT_TRUE(first && first->move);
        float x = first->x, y = first->y;
        for (float content : {300.0f, 600.0f, 900.0f, 5000.0f, 400.0f}) {
            auto r = plan_window(s, area, content, Point{x, y});
            if (!r) {
                continue;
            }
            if (r->move) {
                EXPECT_EQ(r->x, x) << "only up, never sideways";
                x = r->x;
                y = r->y;
            }
            EXPECT_GE(y, area.top) << ppp;
            EXPECT_LE(y + kTitleBarAllowance + r->height, area.bottom)
                << "scale " << ppp << ", content " << content;
        }
    }
}

TEST(Posicao, WhereTheUserPutItCountsAndNewAreasAreChecked) {
    const Area area{0, 0, 1280, 976};
    AssistantState s;
    ASSERT_TRUE(plan_window(s, area, 400));
    // Dragged low: a taller window comes back up to the area's bottom.
    auto r = plan_window(s, area, 600, Point{50, 500});
    ASSERT_TRUE(r && r->move);
    EXPECT_EQ(r->x, 50);
    EXPECT_EQ(r->y, 976 - 648 - 32);
    // Dragged high enough: a taller window stays where it is.
    r = plan_window(s, area, 700, Point{50, 10});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->move);
    // Same height, lower work area (a task bar grew, another monitor's scale): checked again.
    r = plan_window(s, Area{0, 0, 1280, 700}, 700, Point{50, 100});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->height, 700 - 48);
    EXPECT_TRUE(r->move);
    EXPECT_EQ(r->y, 700 - 652 - 32);
    EXPECT_FALSE(plan_window(s, Area{0, 0, 1280, 700}, 700, Point{50, r->y}));

    // Without the OS's position, the last one asked for.
    AssistantState fresh;
    ASSERT_TRUE(plan_window(fresh, area, 400));
    EXPECT_EQ(fresh.window_y, 248);
    r = plan_window(fresh, area, 900);
    ASSERT_TRUE(r && r->move);
    EXPECT_EQ(r->x, 400);
    EXPECT_EQ(r->y, 976 - 928 - 32);
}

} // namespace
} // namespace sms::assistente
