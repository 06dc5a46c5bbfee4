#include "Mode.hpp"

#include "GL.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

std::shared_ptr<Mode> Mode::current;

bool Mode::handle_event(SDL_Event const &, glm::uvec2 const &) {
	return false;
}

void Mode::update(float) {
}

void Mode::set_current(std::shared_ptr<Mode> mode) {
	Mode::current = std::move(mode);
}

namespace {

struct Sizes {
	glm::uvec2 window = glm::uvec2(0);   // screen units
	glm::uvec2 drawable = glm::uvec2(0); // pixels
};

Sizes read_sizes(SDL_Window *window) {
	int w = 0, h = 0;
	Sizes sizes;
	SDL_GetWindowSize(window, &w, &h);
	sizes.window = glm::uvec2(std::max(w, 0), std::max(h, 0));
	SDL_GL_GetDrawableSize(window, &w, &h);
	sizes.drawable = glm::uvec2(std::max(w, 0), std::max(h, 0));
	glViewport(0, 0, GLsizei(sizes.drawable.x), GLsizei(sizes.drawable.y));
	return sizes;
}

} // namespace

// Every call into a mode goes through a reference the loop holds itself, so a mode that makes
// another one current from inside the call is not destroyed under its own feet.
void run_main_loop(SDL_Window *window) {
	Sizes sizes = read_sizes(window);
	using Clock = std::chrono::steady_clock;
	std::optional< Clock::time_point > previous; // none before the first pass, whose step is 0

	while (Mode::current) {
		SDL_Event event;
		while (SDL_PollEvent(&event) == 1) {
			// The viewport follows the window before the mode hears of the change.
			if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
				sizes = read_sizes(window);
			}
			std::shared_ptr< Mode > mode = Mode::current;
			if (mode && mode->handle_event(event, sizes.window)) continue;
			if (event.type == SDL_QUIT) {
				Mode::set_current(nullptr);
				break;
			}
		}
		if (!Mode::current) break;

		Clock::time_point now = Clock::now();
		if (!previous) previous = now;
		float elapsed = std::min(MaxElapsed, std::chrono::duration< float >(now - *previous).count());
		previous = now;
		{
			std::shared_ptr< Mode > mode = Mode::current;
			mode->update(elapsed);
		}
		if (!Mode::current) break;

		glClearColor(0.235f, 0.4f, 0.47f, 0.0f);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		glEnable(GL_DEPTH_TEST);
		glEnable(GL_BLEND);
		glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
		{
			std::shared_ptr< Mode > mode = Mode::current;
			mode->draw(sizes.drawable);
		}
		SDL_GL_SwapWindow(window);
	}
}
