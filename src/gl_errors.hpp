#pragma once

// OpenGL errors are reported at named checkpoints and otherwise ignored: a frame with a bad call
// still shows something, and the log says which stretch of code caused it.

#include "GL.hpp"

#include <string>

// Drains every pending OpenGL error, one "WARNING: gl error ..." line on standard error each,
// ending in 'where' (the calling file and line, joined by a colon). Never throws.
void report_gl_errors(std::string const &where);

// The same, draining another error source. Tests use it because some drivers keep only one
// pending error at a time.
typedef GLenum (APIENTRYP GLErrorSource)(void);
void report_gl_errors(std::string const &where, GLErrorSource get_error);

// "file.cpp:123" for a caller's __FILE__ and __LINE__, without the file's directories.
std::string gl_errors_label(char const *file, int line);

#define GL_ERRORS() report_gl_errors(gl_errors_label(__FILE__, __LINE__))
