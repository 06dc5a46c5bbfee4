#pragma once

// The program of the level and of everything placed in it: vertex colours lit by a hemisphere
// sky light and a directional sun (never darker than 0.3 of it), seen through blue-green fog
// that thickens with distance from view_pos, and darkened with depth (black at z = -5).
// The drawing code sets the sun, sky and view_pos; the scene's program setups set the matrices.

#include "GL.hpp"
#include "Load.hpp"

struct VertexColorProgram {
	VertexColorProgram();
	VertexColorProgram(VertexColorProgram const &) = delete;
	VertexColorProgram &operator=(VertexColorProgram const &) = delete;

	GLuint program = 0;

	// Uniform locations, -1 where the linked program does not expose the uniform.
	GLint object_to_clip_location = -1; // mat4
	GLint object_to_light_location = -1; // mat4
	GLint normal_to_light_location = -1; // mat3
	GLint sun_direction_location = -1; // vec3
	GLint sun_color_location = -1; // vec3
	GLint sky_direction_location = -1; // vec3
	GLint sky_color_location = -1; // vec3
	GLint view_pos_location = -1; // vec3
};

// Built at start-up (LoadTagBase).
extern Load<VertexColorProgram> vertex_color_program;
