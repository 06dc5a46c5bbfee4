#pragma once

// The writing side of Scene::load: a scene file is "str0", "xfh0", "msh0", "cam0", "lmp0" in
// that order, with the record layouts of Scene.hpp. The builder helpers fill records the way
// a level needs them; tests that want malformed files edit the record arrays directly.

#include "Scene.hpp"
#include "write_chunk.hpp"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct SceneFileData {
	StringTable names;
	std::vector<Scene::HierarchyRecord> hierarchy;
	std::vector<Scene::MeshRecord> meshes;
	std::vector<Scene::CameraRecord> cameras;
	std::vector<Scene::LampRecord> lamps;

	// Each returns the index of the new hierarchy record, for use as a parent or attachment.
	// A parent must be added before its children (the loader insists on that order).
	uint32_t add_transform(std::string_view name, uint32_t parent = Scene::NoParent,
		glm::vec3 position = glm::vec3(0.0f),
		glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f),
		glm::vec3 scale = glm::vec3(1.0f));

	void add_mesh(uint32_t transform, std::string_view mesh_name);
	void add_camera(uint32_t transform, float fov_degrees, float near, float far = 100.0f);
	void add_lamp(uint32_t transform, char kind, std::array<uint8_t, 3> color, float energy, float spot_fov_degrees = 45.0f);
};

void write_scene(std::ostream &to, SceneFileData const &data);
// Throws, quoting the path, when the file cannot be written.
void write_scene(std::string const &filename, SceneFileData const &data);
