/*
 * Reads the level's collision file into shared position and triangle arrays plus a name-to-range
 * table; level_collision_meshes builds one from the level file through the Load wrapper. The
 * constructor reads the chunks in file order, checks each index entry's name, vertex and triangle
 * ranges and each triangle corner against the positions, then records the mesh under its name.
 * lookup() finds a mesh by that name.
 */
#include "CollisionMeshBuffer.hpp"

#include "read_chunk.hpp"

#include <fstream>
#include <iostream>
#include <stdexcept>

Load< CollisionMeshBuffer > level_collision_meshes(LoadTagDependent, []() {
	return new CollisionMeshBuffer(data_file_path("test_level_complex.collision"));
});

CollisionMeshBuffer::CollisionMeshBuffer(std::string const &filename) {
	std::ifstream file(filename, std::ios::binary);

	read_chunk(file, PositionsMagic, &positions);
	{
		std::vector< glm::vec3 > normals; // the collision world has no use for them
		// The normals are read anyway because chunks are consumed in sequence; skipping this read
		// would make the triangle read start at the normals.
		read_chunk(file, NormalsMagic, &normals);
	}
	read_chunk(file, TrianglesMagic, &triangles);
	std::vector< char > names;
	read_chunk(file, StringsMagic, &names);
	std::vector< IndexEntry > index;
	read_chunk(file, IndexMagic, &index);

	for (auto const &entry : index) {
		if (!(entry.name_begin <= entry.name_end && entry.name_end <= names.size())) {
			throw std::runtime_error("index entry has out-of-range name begin/end");
		}
		if (!(entry.vertex_begin <= entry.vertex_end && entry.vertex_end <= positions.size())) {
			throw std::runtime_error("index entry has out-of-range vertex start/count");
		}
		if (!(entry.triangle_begin <= entry.triangle_end && entry.triangle_end <= triangles.size())) {
			throw std::runtime_error("index entry has out-of-range triangle start/count");
		}
		std::string name(names.begin() + entry.name_begin, names.begin() + entry.name_end);

		// The collision world hands these triangles to the physics library as raw indices into
		// `positions`; one that points past the end would be read out of bounds there.
		for (uint32_t t = entry.triangle_begin; t < entry.triangle_end; ++t) {
			for (int corner = 0; corner < 3; ++corner) {
				// Corners are checked against all positions, not the entry's vertex range, since
				// indices are absolute.
				if (triangles[t][corner] >= positions.size()) {
					throw std::runtime_error("index entry for mesh '" + name + "' has triangle " + std::to_string(t)
						+ " with vertex index " + std::to_string(triangles[t][corner])
						+ " past the " + std::to_string(positions.size()) + " positions");
				}
			}
		}

		Mesh mesh;
		mesh.vertex_start = entry.vertex_begin;
		// Ranges are half-open, so vertex_begin 10 and vertex_end 25 give 15 vertices.
		mesh.vertex_count = entry.vertex_end - entry.vertex_begin;
		mesh.triangle_start = entry.triangle_begin;
		mesh.triangle_count = entry.triangle_end - entry.triangle_begin;
		// emplace leaves an existing entry alone, so the first mesh with a given name wins.
		bool inserted = meshes.emplace(name, mesh).second;
		if (!inserted) {
			std::cerr << "WARNING: mesh name '" + name + "' in filename '" + filename + "' collides with existing mesh." << std::endl;
		}
	}

	// Anything after the index chunk is left unread and only reported.
	if (file.peek() != std::ifstream::traits_type::eof()) {
		std::cerr << "WARNING: trailing data in mesh file '" + filename + "'" << std::endl;
	}
}

CollisionMeshBuffer::Mesh const &CollisionMeshBuffer::lookup(std::string const &name) const {
	auto found = meshes.find(name);
	if (found == meshes.end()) {
		throw std::runtime_error("Looking up mesh '" + name + "' that doesn't exist.");
	}
	return found->second;
}
