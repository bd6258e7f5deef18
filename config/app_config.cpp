/*
 * Checks at compile time that the main window's width cannot vary.
 */
#include "config/app_config.hpp"

namespace config {

static_assert(MAIN_WINDOW.width == MAIN_WINDOW.min_width &&
                  MAIN_WINDOW.width == MAIN_WINDOW.max_width,
              "the main window has a fixed size");

}  // namespace config
