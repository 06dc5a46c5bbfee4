/*
 * Builder helpers that append scene records, with names kept in the shared string table, and the
 * two writers that emit them as five chunks. A transform's index is its position in hierarchy.
 * add_mesh, add_camera and add_lamp take that index as their transform argument and store it as
 * given.
 */
#include "write_scene.hpp"

#include <cassert>

uint32_t SceneFileData::add_transform(std::string_view name, uint32_t parent, glm::vec3 position, glm::quat rotation, glm::vec3 scale) {
	// The new record's index is the current count, so the third transform added gets 2.
	uint32_t const index = uint32_t(hierarchy.size());
	// Catching this here names the level-building mistake; the loader would only reject the file.
	assert((parent == Scene::NoParent || parent < index) && "A scene file parent must come before its children.");
	StringTable::Range const range = names.add(name);
	Scene::HierarchyRecord record;
	record.parent = parent;
	record.name_begin = range.begin;
	record.name_end = range.end;
	record.position = position;
	record.rotation = rotation;
	record.scale = scale;
	hierarchy.push_back(record);
	return index;
}

void SceneFileData::add_mesh(uint32_t transform, std::string_view mesh_name) {
	// Mesh names share the string table with transform names, and the same text added twice is
	// stored twice.
	StringTable::Range const range = names.add(mesh_name);
	Scene::MeshRecord record;
	record.transform = transform;
	record.name_begin = range.begin;
	record.name_end = range.end;
	meshes.push_back(record);
}

void SceneFileData::add_camera(uint32_t transform, float fov_degrees, float near, float far) {
	Scene::CameraRecord record;
	record.transform = transform;
	record.fov = fov_degrees;
	record.near = near;
	record.far = far;
	cameras.push_back(record);
}

// kind is stored as given, and fov is filled in for every lamp kind, including the 45-degree
// default.
void SceneFileData::add_lamp(uint32_t transform, char kind, std::array<uint8_t, 3> color, float energy, float spot_fov_degrees) {
	Scene::LampRecord record;
	record.transform = transform;
	record.kind = kind;
	record.color = color;
	record.energy = energy;
	record.fov = spot_fov_degrees;
	lamps.push_back(record);
}

void write_scene(std::ostream &to, SceneFileData const &data) {
	write_chunk(to, "str0", data.names.bytes);
	write_chunk(to, "xfh0", data.hierarchy);
	write_chunk(to, "msh0", data.meshes);
	write_chunk(to, "cam0", data.cameras);
	write_chunk(to, "lmp0", data.lamps);
}

void write_scene(std::string const &filename, SceneFileData const &data) {
	// Chunk order and failure reporting both come from write_scene and write_file.
	write_file(filename, [&data](std::ostream &to) { write_scene(to, data); });
}
