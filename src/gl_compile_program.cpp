#include "gl_compile_program.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Shader and program logs are fetched through functions of the same signature. No line end is
// added after the log, so whatever goes to standard error next follows it directly.
void write_info_log(GLint length, PFNGLGETSHADERINFOLOGPROC get_log, GLuint object) {
	std::vector<GLchar> log(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
	GLsizei written = 0;
	get_log(object, static_cast<GLsizei>(log.size()), &written, log.data());
	std::cerr << "Info log: " << std::string(log.data(), static_cast<size_t>(std::max(written, 0)));
}

} // namespace

GLuint compile_stage(GLenum type, std::string const &source) {
	assert(source.size() <= static_cast<size_t>(INT_MAX) && "Shader source length must fit a GLint.");

	GLuint shader = glCreateShader(type);
	GLchar const *text = source.c_str();
	GLint const length = static_cast<GLint>(source.size());
	glShaderSource(shader, 1, &text, &length);
	glCompileShader(shader);

	GLint compile_status = GL_FALSE;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &compile_status);
	if (compile_status == GL_TRUE) return shader;

	std::cerr << "Failed to compile shader." << std::endl;
	GLint info_log_length = 0;
	glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &info_log_length);
	write_info_log(info_log_length, glGetShaderInfoLog, shader);
	glDeleteShader(shader);
	throw std::runtime_error("Failed to compile shader.");
}

GLuint build_program(std::string const &vertex_source, std::string const &fragment_source) {
	GLuint vertex_shader = compile_stage(GL_VERTEX_SHADER, vertex_source);
	GLuint fragment_shader = 0;
	try {
		fragment_shader = compile_stage(GL_FRAGMENT_SHADER, fragment_source);
	} catch (...) {
		glDeleteShader(vertex_shader);
		throw;
	}

	GLuint program = glCreateProgram();
	glAttachShader(program, vertex_shader);
	glAttachShader(program, fragment_shader);
	// Attached shaders live on until the program goes, so they need no owner of their own.
	glDeleteShader(vertex_shader);
	glDeleteShader(fragment_shader);
	glLinkProgram(program);

	GLint link_status = GL_FALSE;
	glGetProgramiv(program, GL_LINK_STATUS, &link_status);
	if (link_status == GL_TRUE) return program;

	std::cerr << "Failed to link shader program." << std::endl;
	GLint info_log_length = 0;
	glGetProgramiv(program, GL_INFO_LOG_LENGTH, &info_log_length);
	write_info_log(info_log_length, glGetProgramInfoLog, program);
	throw std::runtime_error("failed to link program");
}
