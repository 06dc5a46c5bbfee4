#pragma once

// Depth with the normal as colour, for a shadow or debugging pass. No screen draws with it yet.

#include "GL.hpp"
#include "Load.hpp"

struct DepthProgram {
	DepthProgram();
	DepthProgram(DepthProgram const &) = delete;
	DepthProgram &operator=(DepthProgram const &) = delete;

	GLuint program = 0;

	// Uniform locations, -1 where the linked program does not expose the uniform.
	GLint object_to_clip_location = -1; // mat4
};

// Built at start-up (LoadTagBase).
extern Load<DepthProgram> depth_program;
