/*
 * Accumulates named collision meshes into shared position, normal and triangle arrays, plus a name
 * table and an index of ranges. add_mesh validates one mesh, records where it lands, fills in
 * normals when none are given and rebases its triangles. write emits the five chunks in a fixed
 * order, and save routes that through write_file.
 */
#include "write_collision_mesh.hpp"

#include <limits>
#include <stdexcept>

namespace {

// Area-weighted vertex normals: each triangle's cross product is added to its three corners, then
// each sum is normalised, and a vertex touched by no triangle, or whose faces cancel, gets +z.
std::vector< glm::vec3 > averaged_normals(std::vector< glm::vec3 > const &positions, std::vector< glm::uvec3 > const &triangles) {
	std::vector< glm::vec3 > normals(positions.size(), glm::vec3(0.0f));
	for (auto const &tri : triangles) {
		// The unnormalised cross product weights each face by its area.
		glm::vec3 face = glm::cross(positions[tri.y] - positions[tri.x], positions[tri.z] - positions[tri.x]);
		for (int corner = 0; corner < 3; ++corner) normals[tri[corner]] += face;
	}
	for (auto &normal : normals) {
		float length = glm::length(normal);
		normal = (length > 0.0f ? normal / length : glm::vec3(0.0f, 0.0f, 1.0f));
	}
	return normals;
}

// Narrows a count to uint32, throwing with `what` in the message rather than letting the cast
// wrap.
uint32_t checked_u32(size_t value, char const *what) {
	if (value > std::numeric_limits< uint32_t >::max()) {
		throw std::runtime_error(std::string("Collision mesh has too many ") + what + " for 32-bit indices.");
	}
	return uint32_t(value);
}

} // namespace

void CollisionMeshWriter::add_mesh(std::string_view name, std::vector< glm::vec3 > const &mesh_positions,
	std::vector< glm::uvec3 > const &mesh_triangles, std::vector< glm::vec3 > const &mesh_normals) {
	std::string const quoted = "'" + std::string(name) + "'";
	// Both checks run before anything is appended, so these rejections leave the writer's arrays
	// unchanged.
	for (auto const &tri : mesh_triangles) {
		for (int corner = 0; corner < 3; ++corner) {
			if (tri[corner] >= mesh_positions.size()) {
				throw std::runtime_error("Collision mesh " + quoted + " has a triangle with vertex " + std::to_string(tri[corner])
					+ " of only " + std::to_string(mesh_positions.size()) + ".");
			}
		}
	}
	if (!mesh_normals.empty() && mesh_normals.size() != mesh_positions.size()) {
		throw std::runtime_error("Collision mesh " + quoted + " has " + std::to_string(mesh_normals.size()) + " normals for "
			+ std::to_string(mesh_positions.size()) + " positions.");
	}

	CollisionMeshBuffer::IndexEntry entry;
	StringTable::Range range = names.add(name);
	entry.name_begin = range.begin;
	entry.name_end = range.end;
	// Ranges are taken before appending: with 10 positions already stored and 4 new ones,
	// vertex_begin is 10 and vertex_end is 14.
	entry.vertex_begin = checked_u32(positions.size(), "positions");
	entry.vertex_end = checked_u32(positions.size() + mesh_positions.size(), "positions");
	entry.triangle_begin = checked_u32(triangles.size(), "triangles");
	entry.triangle_end = checked_u32(triangles.size() + mesh_triangles.size(), "triangles");

	auto const normals_here = mesh_normals.empty() ? averaged_normals(mesh_positions, mesh_triangles) : mesh_normals;
	positions.insert(positions.end(), mesh_positions.begin(), mesh_positions.end());
	normals.insert(normals.end(), normals_here.begin(), normals_here.end());
	for (auto const &tri : mesh_triangles) {
		// Local indices are shifted by vertex_begin, so in that example triangle (0, 1, 2) becomes
		// (10, 11, 12).
		triangles.emplace_back(tri + glm::uvec3(entry.vertex_begin));
	}
	index.emplace_back(entry);
}

void CollisionMeshWriter::write(std::ostream &to) const {
	write_chunk(to, CollisionMeshBuffer::PositionsMagic, positions);
	write_chunk(to, CollisionMeshBuffer::NormalsMagic, normals);
	write_chunk(to, CollisionMeshBuffer::TrianglesMagic, triangles);
	write_chunk(to, CollisionMeshBuffer::StringsMagic, names.bytes);
	write_chunk(to, CollisionMeshBuffer::IndexMagic, index);
}

void CollisionMeshWriter::save(std::string const &filename) const {
	write_file(filename, [this](std::ostream &to) { write(to); });
}
