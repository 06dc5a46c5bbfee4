#pragma once

// Turning GLSL sources into linked programs. Failures are written to standard error with the
// driver's own log, then thrown, so that a broken shader stops the client at start-up.

#include "GL.hpp"

#include <string>

// Compiles the vertex stage, then the fragment stage, and links them. Throws
// "Failed to compile shader." or "failed to link program". Binds no attribute locations:
// programs pin them with layout qualifiers or read them back after linking.
GLuint build_program(std::string const &vertex_source, std::string const &fragment_source);

// One stage; type is GL_VERTEX_SHADER or GL_FRAGMENT_SHADER. Throws "Failed to compile shader.".
GLuint compile_stage(GLenum type, std::string const &source);
