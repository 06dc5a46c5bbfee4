#pragma once

// A screen of the client. Exactly one mode is current at a time; the main loop feeds it
// events, advances it and draws it. Modes are shared-owned because a menu keeps the screen
// it was opened over alive and drawn underneath it.

#include <SDL.h>
#include <glm/glm.hpp>

#include <memory>

struct Mode : std::enable_shared_from_this<Mode> {
	virtual ~Mode() {}

	// window_size is in screen units; returns true if the mode used the event.
	virtual bool handle_event(SDL_Event const &event, glm::uvec2 const &window_size);
	// elapsed is in seconds, already capped by the main loop.
	virtual void update(float elapsed);
	// drawable_size is in pixels (differs from the window size on high-density displays).
	virtual void draw(glm::uvec2 const &drawable_size) = 0;

	// Empty means the program is to end.
	static std::shared_ptr<Mode> current;
	// Safe to call from inside the current mode's own handlers: the main loop holds its own
	// reference to the mode it is calling into, so the replaced mode outlives the call.
	static void set_current(std::shared_ptr<Mode> mode);
};

// The longest step the modes ever see: a stalled frame (a dragged window, a long load) must not
// become one huge simulation step.
constexpr float MaxElapsed = 0.1f;

// Runs until no mode is current: each pass feeds the pending events to the current mode, updates
// it by the elapsed time (0 on the first pass, at most MaxElapsed), clears the frame, draws it
// and swaps. Needs the window's OpenGL context current and the entry points bound.
void run_main_loop(SDL_Window *window);
