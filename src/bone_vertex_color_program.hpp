#pragma once

// The program for bone-animated meshes: each vertex blends up to four of 40 bone matrices.
// Its fragment stage sums the light but writes the vertex colour at half brightness, so drivers
// that drop unread uniforms report -1 for the four light uniforms. No screen draws with it yet.

#include "GL.hpp"
#include "Load.hpp"

struct BoneVertexColorProgram {
	BoneVertexColorProgram();
	BoneVertexColorProgram(BoneVertexColorProgram const &) = delete;
	BoneVertexColorProgram &operator=(BoneVertexColorProgram const &) = delete;

	GLuint program = 0;

	// Uniform locations, -1 where the linked program does not expose the uniform.
	GLint object_to_clip_location = -1; // mat4
	GLint object_to_light_location = -1; // mat4x3
	GLint normal_to_light_location = -1; // mat3
	GLint bones_location = -1; // mat4x3[40]
	GLint sun_direction_location = -1; // vec3
	GLint sun_color_location = -1; // vec3
	GLint sky_direction_location = -1; // vec3
	GLint sky_color_location = -1; // vec3
};

// Built at start-up (LoadTagBase).
extern Load<BoneVertexColorProgram> bone_vertex_color_program;
