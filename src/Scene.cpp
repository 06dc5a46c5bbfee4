// The scene graph and its file loader. No OpenGL here: the server links this file; the draw
// operations are defined with the client's rendering code.

#include "Scene.hpp"

#include <glm/gtc/matrix_transform.hpp>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/matrix_decompose.hpp>

#include <cassert>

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
