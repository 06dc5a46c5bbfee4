#include "Mode.hpp"

std::shared_ptr<Mode> Mode::current;

bool Mode::handle_event(SDL_Event const &, glm::uvec2 const &) {
	return false;
}

void Mode::update(float) {
}

void Mode::set_current(std::shared_ptr<Mode> mode) {
	Mode::current = std::move(mode);
}
