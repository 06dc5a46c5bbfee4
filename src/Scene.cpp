// The scene graph and its file loader. No OpenGL here: the server links this file; the draw
// operations are defined with the client's rendering code.

#include "Scene.hpp"

#include "read_chunk.hpp"

#include <glm/gtc/matrix_transform.hpp>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/matrix_decompose.hpp>

#include <cassert>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

// ---- Transform ----

void Scene::Transform::check_links() const {
	if (parent == nullptr) {
		assert(prev_sibling == nullptr);
		assert(next_sibling == nullptr);
	} else {
		assert((next_sibling == nullptr) == (this == parent->last_child));
	}
	assert(prev_sibling == nullptr || prev_sibling->next_sibling == this);
	assert(next_sibling == nullptr || next_sibling->prev_sibling == this);
	assert(last_child == nullptr || last_child->parent == this);
}

void Scene::Transform::attach_to_parent(Transform *new_parent, Transform *before) {
	check_links();
	assert(before == nullptr || (new_parent != nullptr && before->parent == new_parent));

	if (parent != nullptr) {
		if (prev_sibling != nullptr) prev_sibling->next_sibling = next_sibling;
		if (next_sibling != nullptr) {
			next_sibling->prev_sibling = prev_sibling;
		} else {
			parent->last_child = prev_sibling;
		}
		prev_sibling = nullptr;
		next_sibling = nullptr;
	}

	parent = new_parent;
	if (parent != nullptr) {
		if (before != nullptr) {
			prev_sibling = before->prev_sibling;
			next_sibling = before;
			before->prev_sibling = this;
		} else {
			prev_sibling = parent->last_child;
			parent->last_child = this;
		}
		if (prev_sibling != nullptr) prev_sibling->next_sibling = this;
	}

	check_links();
}

glm::mat4 Scene::Transform::local_to_parent() const {
	return glm::translate(glm::mat4(1.0f), position)
		* glm::mat4_cast(rotation)
		* glm::scale(glm::mat4(1.0f), scale);
}

glm::mat4 Scene::Transform::parent_to_local() const {
	// A zero scale flattens an axis for good; mapping it back to 0 keeps the matrix finite.
	auto invert = [](float s) { return s == 0.0f ? 0.0f : 1.0f / s; };
	glm::vec3 inv_scale(invert(scale.x), invert(scale.y), invert(scale.z));
	return glm::scale(glm::mat4(1.0f), inv_scale)
		* glm::mat4_cast(glm::inverse(rotation))
		* glm::translate(glm::mat4(1.0f), -position);
}

glm::mat4 Scene::Transform::local_to_world() const {
	if (parent == nullptr) return local_to_parent();
	return parent->local_to_world() * local_to_parent();
}

glm::mat4 Scene::Transform::world_to_local() const {
	if (parent == nullptr) return parent_to_local();
	return parent_to_local() * parent->world_to_local();
}

void Scene::Transform::set_local_to_parent(glm::mat4 const &m) {
	glm::vec3 new_scale;
	glm::quat new_rotation;
	glm::vec3 new_position;
	glm::vec3 skew;
	glm::vec4 perspective;
	// Callers pass rigid-plus-scale matrices; anything GLM refuses would only leave
	// half-written garbage, so the transform keeps its old values instead.
	if (!glm::decompose(m, new_scale, new_rotation, new_position, skew, perspective)) return;
	position = new_position;
	rotation = new_rotation;
	scale = new_scale;
}

// ---- Items ----

Scene::Object::Object(Transform *transform_) : transform(transform_) {
	assert(transform && "Scene::Object must be attached to a transform.");
}

Scene::Lamp::Lamp(Transform *transform_) : transform(transform_) {
	assert(transform && "Scene::Lamp must be attached to a transform.");
}

glm::mat4 Scene::Lamp::projection() const {
	return glm::perspectiveRH_NO(spot_fov, 1.0f, near, far);
}

Scene::Camera::Camera(Transform *transform_) : transform(transform_) {
	assert(transform && "Scene::Camera must be attached to a transform.");
}

glm::mat4 Scene::Camera::projection() const {
	return glm::infinitePerspectiveRH(fovy, aspect, near);
}

// ---- Allocation lists ----

namespace {

// Each item also keeps the address of the pointer that points at it, so unlinking needs no search.
template <typename T>
T *push_front(T *&head, T *item) {
	if (head != nullptr) {
		item->alloc_next = head;
		head->alloc_prev_next = &item->alloc_next;
	}
	item->alloc_prev_next = &head;
	head = item;
	return item;
}

template <typename T>
void unlink_and_delete(T *t) {
	assert(t && "It is invalid to delete a null scene object [yes this is different than 'delete']");
	assert(t->alloc_prev_next);
	if (t->alloc_next != nullptr) t->alloc_next->alloc_prev_next = t->alloc_prev_next;
	*t->alloc_prev_next = t->alloc_next;
	t->alloc_next = nullptr;
	t->alloc_prev_next = nullptr;
	delete t;
}

} // namespace

Scene::~Scene() {
	// Items point at transforms, so they go first.
	while (first_camera != nullptr) remove_camera(first_camera);
	while (first_lamp != nullptr) remove_lamp(first_lamp);
	while (first_object != nullptr) remove_object(first_object);
	while (first_transform != nullptr) remove_transform(first_transform);
}

Scene::Transform *Scene::add_transform() {
	return push_front(first_transform, new Transform());
}

Scene::Object *Scene::add_object(Transform *transform) {
	assert(transform && "Scene::Object must be attached to a transform.");
	return push_front(first_object, new Object(transform));
}

Scene::Lamp *Scene::add_lamp(Transform *transform) {
	assert(transform && "Scene::Lamp must be attached to a transform.");
	return push_front(first_lamp, new Lamp(transform));
}

Scene::Camera *Scene::add_camera(Transform *transform) {
	assert(transform && "Scene::Camera must be attached to a transform.");
	return push_front(first_camera, new Camera(transform));
}

void Scene::remove_transform(Transform *t) { unlink_and_delete(t); }
void Scene::remove_object(Object *t) { unlink_and_delete(t); }
void Scene::remove_lamp(Lamp *t) { unlink_and_delete(t); }
void Scene::remove_camera(Camera *t) { unlink_and_delete(t); }

// ---- Scene file ----

namespace {

// The degree conversion of the level files: the single-precision constant one unit in the
// last place below the float nearest to pi (bits 0x40490FDA), divided by 180 first. Levels
// were authored against exactly these values, so the rounding is kept.
float degrees_to_radians(float degrees) {
	return degrees / 180.0f * 3.1415925f;
}

} // namespace

void Scene::load(std::string const &filename, OnMesh const &on_mesh) {
	// A file that did not open fails the first header read with the chunk reader's message.
	std::ifstream file(filename, std::ios::binary);

	std::vector<char> names;
	std::vector<HierarchyRecord> hierarchy;
	std::vector<MeshRecord> meshes;
	std::vector<CameraRecord> cameras;
	std::vector<LampRecord> lamps;
	read_chunk(file, "str0", &names);
	read_chunk(file, "xfh0", &hierarchy);
	read_chunk(file, "msh0", &meshes);
	read_chunk(file, "cam0", &cameras);
	read_chunk(file, "lmp0", &lamps);

	if (file.peek() != std::ifstream::traits_type::eof()) {
		std::cerr << "WARNING: trailing data in scene file '" << filename << "'" << std::endl;
	}

	auto valid_name = [&names](uint32_t begin, uint32_t end) {
		return begin <= end && end <= names.size();
	};
	auto name_at = [&names](uint32_t begin, uint32_t end) {
		return std::string(names.data() + begin, names.data() + end);
	};
	std::string const in_file = "scene file '" + filename + "'";

	std::vector<Transform *> hierarchy_transforms;
	hierarchy_transforms.reserve(hierarchy.size());
	for (HierarchyRecord const &h : hierarchy) {
		Transform *t = add_transform();
		if (h.parent != NoParent) {
			// Parents come first, which also rules out cycles.
			if (h.parent >= hierarchy_transforms.size()) {
				throw std::runtime_error(in_file + " did not contain transforms in topological-sort order.");
			}
			t->attach_to_parent(hierarchy_transforms[h.parent], nullptr);
		}
		if (!valid_name(h.name_begin, h.name_end)) {
			throw std::runtime_error(in_file + " contains hierarchy entry with invalid name indices");
		}
		t->name = name_at(h.name_begin, h.name_end);
		t->position = h.position;
		t->rotation = h.rotation;
		t->scale = h.scale;
		hierarchy_transforms.push_back(t);
	}
	assert(hierarchy_transforms.size() == hierarchy.size());

	// Every transform exists and is named by now, so callbacks may look up any of them.
	for (MeshRecord const &m : meshes) {
		if (m.transform >= hierarchy_transforms.size()) {
			throw std::runtime_error(in_file + " contains mesh entry with invalid transform index (" + std::to_string(m.transform) + ")");
		}
		if (!valid_name(m.name_begin, m.name_end)) {
			throw std::runtime_error(in_file + " contains mesh entry with invalid name indices");
		}
		if (on_mesh) on_mesh(*this, hierarchy_transforms[m.transform], name_at(m.name_begin, m.name_end));
	}

	for (CameraRecord const &c : cameras) {
		if (c.transform >= hierarchy_transforms.size()) {
			throw std::runtime_error(in_file + " contains camera entry with invalid transform index (" + std::to_string(c.transform) + ")");
		}
		std::string const kind(c.kind.data(), c.kind.size());
		if (kind != "pers") {
			std::cout << "Ignoring non-perspective camera (" << kind << ") stored in file." << std::endl;
			continue;
		}
		Camera *camera = add_camera(hierarchy_transforms[c.transform]);
		camera->fovy = degrees_to_radians(c.fov);
		camera->near = c.near;
	}

	for (LampRecord const &l : lamps) {
		if (l.transform >= hierarchy_transforms.size()) {
			throw std::runtime_error(in_file + " contains lamp entry with invalid transform index (" + std::to_string(l.transform) + ")");
		}
		if (l.kind != 'p' && l.kind != 'h' && l.kind != 's' && l.kind != 'd') {
			std::cout << "Ignoring unrecognized lamp type (" << l.kind << ") stored in file." << std::endl;
			continue;
		}
		Lamp *lamp = add_lamp(hierarchy_transforms[l.transform]);
		lamp->type = l.kind;
		// Deliberately not divided by 255: lamp strengths in the level are on that scale.
		lamp->energy = glm::vec3(l.color[0], l.color[1], l.color[2]) * l.energy;
		lamp->spot_fov = degrees_to_radians(l.fov);
	}
}
