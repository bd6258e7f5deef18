/*
 * Scales the page's design size down to the room the frame leaves, rounds to whole pixels, then
 * takes zoom and position from the rounded size.
 */
#include "shell/window_fit.hpp"

#include <algorithm>
#include <cmath>

namespace shell {

WindowFit fit_window(FitSize design, FitArea work_area, FitSize frame, int scale) {
  WindowFit fit;
  if (design.width <= 0 || design.height <= 0) return fit;
  const double room_w = std::max(0, work_area.width - frame.width);
  const double room_h = std::max(0, work_area.height - frame.height);
  const double min_zoom =
      static_cast<double>(SMALLEST_SCREEN_TEXT_PX) / (SMALLEST_PAGE_TEXT_PX * std::max(1, scale));
  double zoom = std::min({1.0, room_w / design.width, room_h / design.height});
  // At scale 1 the lower bound is 11 / 11 = 1, so nothing shrinks. At scale 2 it is 0.5: a
  // 1000x800 design in a frameless 900x640 area gets min(0.9, 0.8) = 0.8, hence 800x640.
  zoom = std::clamp(zoom, std::min(1.0, min_zoom), 1.0);
  fit.size = {static_cast<int>(std::floor(design.width * zoom + 1e-9)),
              static_cast<int>(std::floor(design.height * zoom + 1e-9))};
  // Whole pixels first, then the zoom they allow: the page always gets at least its design size.
  fit.zoom = std::min(static_cast<double>(fit.size.width) / design.width,
                      static_cast<double>(fit.size.height) / design.height);
  if (zoom >= 1.0) fit.zoom = 1.0;
  const int outer_w = fit.size.width + frame.width;
  const int outer_h = fit.size.height + frame.height;
  // A window larger than the area starts at its corner.
  fit.x = work_area.x + std::max(0, (work_area.width - outer_w) / 2);
  fit.y = work_area.y + std::max(0, (work_area.height - outer_h) / 2);
  return fit;
}

}  // namespace shell
