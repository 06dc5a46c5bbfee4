// The client program: connects to a server, opens the window and runs the mode loop.

#include "Connection.hpp"
#include "GL.hpp"
#include "Load.hpp"
#include "LobbyMode.hpp"
#include "Mode.hpp"
#include "Sound.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct WindowConfig {
	std::string title = "Marovane";
	glm::uvec2 size = glm::uvec2(900, 600);
};

// The longest step the modes ever see: a stalled frame (a dragged window, a long load) must not
// become one huge simulation step.
constexpr float MaxElapsed = 0.1f;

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

void request_gl_attributes() {
	SDL_GL_ResetAttributes();
	SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
	SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
}

void set_swap_interval() {
	if (SDL_GL_SetSwapInterval(-1) == 0) return;
	std::cerr << "NOTE: couldn't set vsync + late swap tearing (" << SDL_GetError() << ")." << std::endl;
	if (SDL_GL_SetSwapInterval(1) == 0) return;
	std::cerr << "NOTE: couldn't set vsync (" << SDL_GetError() << ")." << std::endl;
}

// Every call into a mode goes through a reference the loop holds itself, so a mode that makes
// another one current from inside the call is not destroyed under its own feet.
void run_loop(SDL_Window *window) {
	Sizes sizes = read_sizes(window);
	using Clock = std::chrono::steady_clock;
	Clock::time_point previous = Clock::now();

	while (Mode::current) {
		SDL_Event event;
		while (SDL_PollEvent(&event) == 1) {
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
		float elapsed = std::chrono::duration< float >(now - previous).count();
		elapsed = std::min(MaxElapsed, elapsed);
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

int run(int argc, char **argv) {
	if (argc != 3) {
		std::cout << "Usage:\n\t./client <host> <port>" << std::endl;
		return 1;
	}
	WindowConfig config;

	// No window until the server answers: a wrong address fails fast and quietly.
	Client client(argv[1], argv[2]);
	// Leaving by any path: the modes go before the Client they point at, and the audio device
	// closes before the mixer's process-wide state is torn down under its callback.
	struct Shutdown {
		~Shutdown() {
			Mode::current.reset();
			SDL_Quit();
		}
	} shutdown;

	SDL_Init(SDL_INIT_VIDEO);
	request_gl_attributes();

	SDL_Window *window = SDL_CreateWindow(config.title.c_str(),
		SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
		int(config.size.x), int(config.size.y),
		SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
	if (!window) {
		std::cerr << "Error creating SDL window: " << SDL_GetError() << std::endl;
		return 1;
	}
	SDL_SetWindowMinimumSize(window, 100, 100);

	SDL_GLContext context = SDL_GL_CreateContext(window);
	if (!context) {
		SDL_DestroyWindow(window);
		std::cerr << "Error creating OpenGL context: " << SDL_GetError() << std::endl;
		return 1;
	}

	bind_gl_entry_points();
	set_swap_interval();
	Sound::init();
	run_load_steps();

	Mode::set_current(std::make_shared< LobbyMode >(client));

	run_loop(window);

	SDL_GL_DeleteContext(context);
	SDL_DestroyWindow(window);
	return 0;
}

} // namespace

int main(int argc, char **argv) {
	try {
		return run(argc, argv);
	} catch (std::exception const &e) {
		std::cerr << "Unhandled exception:\n" << e.what() << std::endl;
		return 1;
	} catch (...) {
		std::cerr << "Unhandled exception (unknown type)." << std::endl;
		throw;
	}
}
