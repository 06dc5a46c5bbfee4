#include "support/WindowClose.hpp"

// Kept out of the test files: Xlib's macros (None, Bool, Status) collide with GoogleTest's names.
#include <X11/Xlib.h>

namespace test_support {

bool request_window_close(std::string const &display, unsigned long window) {
	Display *x = XOpenDisplay(display.c_str());
	if (!x) return false;
	XEvent event{};
	event.xclient.type = ClientMessage;
	event.xclient.window = window;
	event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
	event.xclient.format = 32;
	event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
	event.xclient.data.l[1] = CurrentTime;
	Status sent = XSendEvent(x, window, False, NoEventMask, &event);
	XFlush(x);
	XCloseDisplay(x);
	return sent != 0;
}

} // namespace test_support
