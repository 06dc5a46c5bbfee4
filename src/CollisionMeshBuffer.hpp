#pragma once

// The level's solid geometry: named triangle meshes read from a collision-mesh file.
// File: "p..." positions, "n..." normals (unused), "tri0" triangles, "str0" names, "idxA" index.

#include "Load.hpp"

#include <glm/glm.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct CollisionMeshBuffer {
	struct Mesh {
		uint32_t vertex_start = 0;
		uint32_t vertex_count = 0;
		uint32_t triangle_start = 0; // first record of `triangles`
		uint32_t triangle_count = 0;
	};

	// File records, shared with the writer in tools/.
	static constexpr char const *PositionsMagic = "p...";
	static constexpr char const *NormalsMagic = "n...";
	static constexpr char const *TrianglesMagic = "tri0";
	static constexpr char const *StringsMagic = "str0";
	static constexpr char const *IndexMagic = "idxA";
	struct IndexEntry {
		uint32_t name_begin;
		uint32_t name_end;
		uint32_t vertex_begin;
		uint32_t vertex_end;
		uint32_t triangle_begin;
		uint32_t triangle_end;
	};

	// Triangle indices are absolute positions in `positions`, not relative to the mesh.
	std::vector< glm::uvec3 > triangles;
	std::vector< glm::vec3 > positions;
	std::unordered_map< std::string, Mesh > meshes;

	explicit CollisionMeshBuffer(std::string const &filename);

	// Throws "Looking up mesh '<name>' that doesn't exist." for an unknown name.
	Mesh const &lookup(std::string const &name) const;
};

static_assert(sizeof(CollisionMeshBuffer::IndexEntry) == 24, "IndexEntry is packed in files.");
static_assert(sizeof(glm::uvec3) == 12 && sizeof(glm::vec3) == 12, "Triangles and positions are packed in files.");

// "test_level_complex.collision", loaded in LoadTagDependent by both programs.
extern Load< CollisionMeshBuffer > level_collision_meshes;
