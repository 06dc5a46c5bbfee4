// The client program: connects to a server, opens the window and runs the mode loop.

#include "Connection.hpp"
#include "GL.hpp"
#include "Load.hpp"
#include "LobbyMode.hpp"
#include "Mode.hpp"
#include "Sound.hpp"

#include <SDL.h>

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

	run_main_loop(window);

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
