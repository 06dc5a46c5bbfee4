#pragma once

// What a window manager's close button does, for display tests that run without one.

#include <string>

namespace test_support {

// Sends WM_DELETE_WINDOW to `window` on `display` (":N"); false if the display cannot be opened.
bool request_window_close(std::string const &display, unsigned long window);

} // namespace test_support
