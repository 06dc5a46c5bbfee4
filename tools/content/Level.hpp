#pragma once

// The level "test_level_complex" as in-memory data: named meshes and the transform tree with
// cameras and lamps. The data builder writes it three ways (scene, vertex-coloured meshes,
// collision meshes); nothing here knows about file formats.

#include "content/Geometry.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace content {

struct Level {
	static constexpr int32_t NoParent = -1;
	struct Node {
		std::string name;
		int32_t parent = NoParent;
		glm::vec3 position = glm::vec3(0.0f);
		glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
		glm::vec3 scale = glm::vec3(1.0f);
		std::string mesh; // empty: no mesh attached
	};
	struct Camera {
		int32_t node = 0;
		float fov_degrees = 60.0f;
		float near = 0.05f;
	};
	struct Lamp {
		int32_t node = 0;
		char kind = 'd';
		glm::u8vec3 color = glm::u8vec3(255);
		float energy = 1.0f;
	};
	struct NamedMesh {
		std::string name;
		Mesh mesh;
		bool closed = true; // watertight with outward faces (the floor and ribbons are not)
	};

	std::vector< NamedMesh > meshes;        // everything the client may draw or look up
	std::vector< NamedMesh > marker_meshes; // game markers: never drawn, only read by the rules
	std::vector< Node > nodes;              // parents always before their children
	std::vector< Camera > cameras;
	std::vector< Lamp > lamps;

	int32_t add_node(Node node);
	void add_mesh(std::string name, Mesh mesh, bool closed = true);
	NamedMesh const *find_mesh(std::string const &name) const;
};

Level build_level();

// Whether a transform's mesh is part of the server's collision world (by the rules' naming).
bool is_collision_object(std::string const &node_name);

} // namespace content
