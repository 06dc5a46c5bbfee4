#pragma once

// The far surroundings of the level: a cube-map texture of six images drawn on a unit cube
// centred on the eye, at the far depth, after the scene, so it shows only where nothing was drawn.
// The world has z up while cube maps are sampled with y up, hence a quarter turn about x.

#include "GL.hpp"
#include "Load.hpp"
#include "Scene.hpp"

#include <string>

struct Skybox {
	// name: a data path without suffix, relative to the executable's directory, for example
	// "textures/underwater_cube_map". Needs a current context; throws if a face image fails.
	explicit Skybox(std::string const &name);
	~Skybox();
	Skybox(Skybox const &) = delete;
	Skybox &operator=(Skybox const &) = delete;

	GLuint cube_map = 0; // six faces
	GLuint vao = 0;      // the cube's vertex array
	GLuint vbo = 0;      // the cube's 36 vertices

	// base: a full path without suffix; faces base + "_right", "_left", "_top", "_bottom",
	// "_front", "_back" + ".png" go to +x, -x, +y, -y, +z, -z. The texture stays bound.
	static GLuint load_cube_map(std::string const &base);

	// Sets the depth test to less-or-equal for the sky and back to less afterwards.
	void draw(Scene::Camera const &camera) const;

	struct SkyboxProgram {
		SkyboxProgram();
		GLuint program = 0;
		GLint object_to_clip_location = -1; // mat4
		GLint skybox_location = -1;         // samplerCube, texture unit 0
	};
};

extern Load<Skybox::SkyboxProgram> skybox_program; // LoadTagBase
