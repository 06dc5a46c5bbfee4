#pragma once

// Assets are process-wide, read-only objects. Declaring a global Load< T > handle only registers
// a load step; the steps run later, in list order, once run_load_steps() is called after the
// resources they need (OpenGL context, audio device) exist.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

enum LoadTag : uint32_t {
	LoadTagBase = 0,      // depends on no other load (shader programs, glyph mesh buffers)
	LoadTagDependent = 1, // needs a base load or the audio device (vertex arrays, level assets, sounds)
	LoadTagLast = 2,      // reserved; nothing uses it yet
};

// Appends a step to the list of that tag; steps of list 0 run before any of list 1, and so on.
void add_load_step(LoadTag tag, std::function< void() > const &step);

// Runs every registered step in tag order, including steps registered by running steps.
// A throwing step leaves at once and stays at the head of its list.
void run_load_steps();

// The executable's directory + "/" + relative; data files never depend on the working directory.
std::string data_file_path(std::string const &relative);

// The part of path before its last separator, or the whole path if it has none.
std::string cut_at_last_separator(std::string const &path, char separator);

template< typename T >
struct Load {
	// Null until the load step has run; never freed.
	T const *value = nullptr;

	Load(LoadTag tag, std::function< T const *() > const &load_fn) {
		add_load_step(tag, [this, load_fn]() {
			value = load_fn();
			if (!value) throw std::runtime_error("Loading failed.");
		});
	}
	// A handle registers a step that points back at it, so it must stay where it is.
	Load(Load const &) = delete;
	Load &operator=(Load const &) = delete;

	T const &operator*() const { return *value; }
	T const *operator->() const { return value; }
	operator T const *() const { return value; }
};
