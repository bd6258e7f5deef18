// How large the main window can be on a monitor: the page is laid out for a fixed size, and where
// that size (at the desktop's scale) does not fit the monitor's work area, the window is made as
// large as fits and the page is zoomed to match, so that nothing is cut and nothing scrolls.
// Plain arithmetic in the toolkit's logical pixels; src/shell/desktop/ applies it.
#pragma once

namespace shell {

struct FitSize {
  int width = 0, height = 0;
  bool operator==(const FitSize&) const = default;
};

struct FitArea {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FitArea&) const = default;
};

// The smallest text the page sets, in CSS pixels, and the smallest it may be drawn on the screen,
// in device pixels: the zoom never makes one smaller than the other.
inline constexpr int SMALLEST_PAGE_TEXT_PX = 11;
inline constexpr int SMALLEST_SCREEN_TEXT_PX = 11;

struct WindowFit {
  FitSize size;      // the window's content, without the frame
  double zoom = 1;   // the page's zoom: the content shows `design` CSS pixels
  int x = 0, y = 0;  // where the frame's top-left goes to be centred in the work area
  bool operator==(const WindowFit&) const = default;
};

// `design`: the page's size at zoom 1; `work_area`: the monitor's work area; `frame`: what the
// window manager's frame adds (0 when there is none or it is not known yet); `scale`: device
// pixels per logical pixel. Never larger than `design`; never zoomed below what keeps the
// smallest text readable, even where the window then does not fit.
WindowFit fit_window(FitSize design, FitArea work_area, FitSize frame, int scale);

}  // namespace shell
