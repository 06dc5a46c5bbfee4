#pragma once

// Textured, vertex-coloured geometry under sky, sun and a shadowed spot light. The sampler tex
// reads texture unit 0 and the shadow map spot_depth_tex unit 1; spot_outer_inner holds the
// cosines of the outer and inner cone half-angles. No screen draws with it yet.

#include "GL.hpp"
#include "Load.hpp"

struct TextureProgram {
	TextureProgram();
	TextureProgram(TextureProgram const &) = delete;
	TextureProgram &operator=(TextureProgram const &) = delete;

	GLuint program = 0;

	// Uniform locations, -1 where the linked program does not expose the uniform.
	GLint object_to_clip_location = -1; // mat4
	GLint object_to_light_location = -1; // mat4x3
	GLint normal_to_light_location = -1; // mat3
	GLint sun_direction_location = -1; // vec3
	GLint sun_color_location = -1; // vec3
	GLint sky_direction_location = -1; // vec3
	GLint sky_color_location = -1; // vec3
	GLint spot_position_location = -1; // vec3
	GLint spot_direction_location = -1; // vec3
	GLint spot_color_location = -1; // vec3
	GLint spot_outer_inner_location = -1; // vec2
	GLint light_to_spot_location = -1; // mat4
};

// Built at start-up (LoadTagBase).
extern Load<TextureProgram> texture_program;
