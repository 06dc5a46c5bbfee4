/*
 * Turns pending OpenGL error codes into warning lines on standard error and builds the short
 * file:line labels those lines use. The one-argument report drains glGetError; the two-argument
 * form drains whatever source it is handed.
 */
#include "gl_errors.hpp"

#include "GL.hpp"

#include <iostream>
#include <string_view>

namespace {

char const *error_name(GLenum error) {
	switch (error) {
		case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
		case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
		case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
		case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
		case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
		case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
		case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
		default: return nullptr;
	}
}

} // namespace

void report_gl_errors(std::string const &where) {
	report_gl_errors(where, glGetError);
}

void report_gl_errors(std::string const &where, GLErrorSource get_error) {
	// Calls the source again until it yields GL_NO_ERROR, so each queued error gets its own line.
	for (GLenum error = get_error(); error != GL_NO_ERROR; error = get_error()) {
		if (char const *name = error_name(error)) {
			std::cerr << "WARNING: gl error '" << name << "' at " << where << std::endl;
		} else {
			// A code with no name in error_name is printed as its number.
			std::cerr << "WARNING: gl error '" << error << "'" << std::endl;
		}
	}
}

std::string gl_errors_label(char const *file, int line) {
	std::string_view path(file);
	size_t const slash = path.find_last_of("/\\");
	if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
	return std::string(path) + ":" + std::to_string(line);
}
