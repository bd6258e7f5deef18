#include "shell/window_fit.hpp"

#include <gtest/gtest.h>

namespace {

using shell::FitArea;
using shell::FitSize;
using shell::WindowFit;

constexpr FitSize DESIGN{800, 600};

// Work areas in logical pixels, as the toolkit reports them: a 1920x1080 screen at 2x is 960x540.
TEST(WindowFit, AsLargeAsFitsAndZoomedToMatch) {
  struct Case {
    const char* what;
    FitArea area;
    FitSize frame;
    int scale;
    WindowFit expected;
  };
  const Case cases[] = {
      {"1x on 1920x1080 with a panel: unchanged, centred",
       {0, 0, 1920, 1040},
       {0, 0},
       1,
       {{800, 600}, 1.0, 560, 220}},
      {"1x exactly the size: unchanged", {0, 0, 800, 600}, {0, 0}, 1, {{800, 600}, 1.0, 0, 0}},
      {"2x on 1920x1080: the height decides",
       {0, 0, 960, 540},
       {0, 0},
       2,
       {{720, 540}, 0.9, 120, 0}},
      {"2x on 1920x1080 with a 24 px title bar and a 20 px panel",
       {0, 0, 960, 520},
       {0, 24},
       2,
       {{661, 496}, 661.0 / 800, 149, 0}},
      {"2x on 1280x1024: the width decides", {0, 0, 640, 512}, {0, 0}, 2, {{640, 480}, 0.8, 0, 16}},
      {"a work area that does not start at the origin",
       {100, 30, 640, 512},
       {4, 26},
       2,
       {{636, 477}, 636.0 / 800, 100, 34}},
      // Text never gets smaller than it is at 1x on the screen: at 1x nothing shrinks at all.
      {"1x on a screen too small for it: the design size",
       {0, 0, 1024, 560},
       {0, 0},
       1,
       {{800, 600}, 1.0, 112, 0}},
      {"2x on a tiny screen: no smaller than half",
       {0, 0, 300, 200},
       {0, 0},
       2,
       {{400, 300}, 0.5, 0, 0}},
  };
  for (const auto& c : cases) {
    const WindowFit fit = shell::fit_window(DESIGN, c.area, c.frame, c.scale);
    EXPECT_EQ(fit.size, c.expected.size) << c.what;
    EXPECT_DOUBLE_EQ(fit.zoom, c.expected.zoom) << c.what;
    EXPECT_EQ(fit.x, c.expected.x) << c.what;
    EXPECT_EQ(fit.y, c.expected.y) << c.what;
    // The page always gets at least the room it was laid out for: nothing cut, nothing scrolls.
    EXPECT_GE(fit.size.width / fit.zoom, DESIGN.width - 1e-9) << c.what;
    EXPECT_GE(fit.size.height / fit.zoom, DESIGN.height - 1e-9) << c.what;
    EXPECT_GE(shell::SMALLEST_PAGE_TEXT_PX * fit.zoom * c.scale, shell::SMALLEST_SCREEN_TEXT_PX)
        << c.what;
  }
}

}  // namespace
