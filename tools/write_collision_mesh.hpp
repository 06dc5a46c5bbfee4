#pragma once

// Writes collision-mesh files, the counterpart of CollisionMeshBuffer (src/CollisionMeshBuffer.hpp).
// The fields are exactly what goes into the five chunks, so a test can also bend them into a
// malformed file; add_mesh keeps them consistent for ordinary use.

#include "write_chunk.hpp"

#include "CollisionMeshBuffer.hpp"

#include <glm/glm.hpp>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct CollisionMeshWriter {
	std::vector< glm::vec3 > positions;  // "p..."
	std::vector< glm::vec3 > normals;    // "n...", one per position
	std::vector< glm::uvec3 > triangles; // "tri0", absolute indices into positions
	StringTable names;                   // "str0"
	std::vector< CollisionMeshBuffer::IndexEntry > index; // "idxA"

	// Appends one named mesh. Its triangles index its own positions, counting from 0; they are
	// shifted to absolute indices here. Without normals, each vertex gets the average of the
	// normals of the triangles around it.
	void add_mesh(std::string_view name, std::vector< glm::vec3 > const &mesh_positions,
		std::vector< glm::uvec3 > const &mesh_triangles, std::vector< glm::vec3 > const &mesh_normals = {});

	void write(std::ostream &to) const;
	void save(std::string const &filename) const;
};
