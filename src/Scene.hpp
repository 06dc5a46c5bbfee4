#pragma once

// The level in memory: a forest of named transforms and the drawables, lamps and cameras
// attached to them, plus the record layout of the scene file that describes one level.
//
// Sections:
//   Scene::Transform, Object, Lamp, Camera - the graph items (every one owned by its scene)
//   Scene                                  - the four item lists, load and draw
//   Scene::HierarchyRecord ... LampRecord  - the scene file's records, shared by the loader
//                                            and the writer so that they cannot disagree
//
// This header and Scene.cpp stay free of OpenGL so that the server can link them; the
// definitions of the draw operations live in the client library. OpenGL names and uniform
// locations are therefore held as the fixed-width integers that GLuint and GLint are.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct Scene {
	struct Transform {
		Transform() = default;
		Transform(Transform const &) = delete;
		Transform &operator=(Transform const &) = delete;

		std::string name;
		glm::vec3 position = glm::vec3(0.0f);             // relative to the parent
		glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f); // identity (w first in glm's constructor)
		glm::vec3 scale = glm::vec3(1.0f);

		// Hierarchy. A parent knows only its last child; children in order are found by
		// walking prev_sibling back from it.
		Transform *parent = nullptr;
		Transform *last_child = nullptr;
		Transform *prev_sibling = nullptr;
		Transform *next_sibling = nullptr;

		// Re-link as a child of new_parent (a root when null), just before the child 'before',
		// or at the end of the child list when 'before' is null.
		void attach_to_parent(Transform *new_parent, Transform *before = nullptr);
		void check_links() const;

		glm::mat4 local_to_parent() const;
		glm::mat4 parent_to_local() const;
		glm::mat4 local_to_world() const;
		glm::mat4 world_to_local() const;

		// Keeps translation, rotation and scale of m (skew and perspective are dropped).
		// A matrix that cannot be decomposed leaves the transform as it was.
		void set_local_to_parent(glm::mat4 const &m);

		// Links of the scene's transform list (newest first); maintained by the scene.
		Transform **alloc_prev_next = nullptr; // the pointer that points at this item
		Transform *alloc_next = nullptr;
	};

	struct Object {
		explicit Object(Transform *transform);
		Object(Object const &) = delete;
		Object &operator=(Object const &) = delete;

		Transform *transform; // not owned; never null

		// One drawing recipe. Values are OpenGL names (GLuint) and uniform locations (GLint).
		struct ProgramSetup {
			uint32_t program = 0; // 0: not drawn for this program type
			uint32_t vao = 0;
			uint32_t start = 0; // first vertex
			uint32_t count = 0; // vertices, drawn as triangles

			int32_t object_to_clip_location = -1;   // mat4; -1: the program has no such uniform
			int32_t object_to_light_location = -1;  // mat4 (light space is world space)
			int32_t normal_to_light_location = -1;  // mat3

			std::function<void()> before_draw; // sets further uniforms while the program is current

			std::array<uint32_t, 4> textures = {0, 0, 0, 0}; // 2D textures for units 0-3; 0: unit left alone
		};
		static constexpr uint32_t ProgramTypes = 2;
		std::array<ProgramSetup, ProgramTypes> programs;

		Object **alloc_prev_next = nullptr;
		Object *alloc_next = nullptr;
	};

	struct Lamp {
		explicit Lamp(Transform *transform);
		Lamp(Lamp const &) = delete;
		Lamp &operator=(Lamp const &) = delete;

		Transform *transform; // not owned; never null

		char type = 'p'; // 'p', 'h', 's' or 'd' (the directional sun lamp)
		glm::vec3 energy = glm::vec3(1.0f); // colour times strength
		float spot_fov = glm::radians(45.0f); // full cone angle, radians
		float near = 0.1f;
		float far = 100.0f;

		// Perspective (right-handed, clip depth -1..1) with aspect 1.
		glm::mat4 projection() const;

		Lamp **alloc_prev_next = nullptr;
		Lamp *alloc_next = nullptr;
	};

	struct Camera {
		explicit Camera(Transform *transform);
		Camera(Camera const &) = delete;
		Camera &operator=(Camera const &) = delete;

		Transform *transform; // not owned; never null

		float fovy = glm::radians(60.0f); // vertical, radians
		float aspect = 1.0f; // width / height; the owner keeps it at the window's ratio
		float near = 0.01f; // there is no far plane

		// Infinite perspective (right-handed, clip depth -1..1).
		glm::mat4 projection() const;

		Camera **alloc_prev_next = nullptr;
		Camera *alloc_next = nullptr;
	};

	Scene() = default;
	Scene(Scene const &) = delete;
	Scene &operator=(Scene const &) = delete;
	~Scene();

	// List heads: the newest item of each kind, null when empty.
	Transform *first_transform = nullptr;
	Object *first_object = nullptr;
	Lamp *first_lamp = nullptr;
	Camera *first_camera = nullptr;

	Transform *add_transform();
	Object *add_object(Transform *transform);
	Lamp *add_lamp(Transform *transform);
	Camera *add_camera(Transform *transform);

	// A transform may be removed only once nothing refers to it; its hierarchy links are not touched.
	void remove_transform(Transform *t);
	void remove_object(Object *t);
	void remove_lamp(Lamp *t);
	void remove_camera(Camera *t);

	// Adds the contents of a scene file (it does not clear the scene first). Every transform
	// exists and is named before the first on_mesh call; an empty on_mesh only validates meshes.
	using OnMesh = std::function<void(Scene &, Transform *, std::string const &)>;
	void load(std::string const &filename, OnMesh const &on_mesh = nullptr);

	// Client only (defined with the rendering code): one triangle draw per object that has a
	// program for program_type, newest object first.
	void draw(Camera const *camera, uint32_t program_type) const;
	void draw(Lamp const *lamp, uint32_t program_type) const;
	void draw(glm::mat4 const &world_to_clip, uint32_t program_type) const;

	// Scene file records (all little-endian, no padding). Names are (begin, end) byte ranges
	// of the "str0" string table; indices refer to "xfh0" records.
	static constexpr uint32_t NoParent = 0xFFFFFFFF;

	struct HierarchyRecord { // "xfh0"
		uint32_t parent = NoParent; // must be smaller than this record's own index
		uint32_t name_begin = 0;
		uint32_t name_end = 0;
		glm::vec3 position = glm::vec3(0.0f);
		glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f); // stored x, y, z, w
		glm::vec3 scale = glm::vec3(1.0f);
	};

	struct MeshRecord { // "msh0"
		uint32_t transform = 0;
		uint32_t name_begin = 0;
		uint32_t name_end = 0;
	};

	struct CameraRecord { // "cam0"
		uint32_t transform = 0;
		std::array<char, 4> kind = {'p', 'e', 'r', 's'}; // anything else is skipped
		float fov = 60.0f; // vertical, degrees
		float near = 0.01f;
		float far = 100.0f; // not read by the loader
	};

	struct LampRecord { // "lmp0"
		uint32_t transform = 0;
		char kind = 'p'; // 'p', 'h', 's' or 'd'; anything else is skipped
		std::array<uint8_t, 3> color = {255, 255, 255};
		float energy = 1.0f;
		float distance = 0.0f; // not read by the loader
		float fov = 45.0f; // spot cone, degrees
	};
};

static_assert(std::endian::native == std::endian::little, "Scene file records are read as raw little-endian bytes.");
static_assert(offsetof(glm::quat, x) == 0 && offsetof(glm::quat, w) == 12, "Quaternions are stored x, y, z, w.");
static_assert(sizeof(Scene::HierarchyRecord) == 52, "xfh0 records are 52 bytes.");
static_assert(offsetof(Scene::HierarchyRecord, position) == 12 && offsetof(Scene::HierarchyRecord, rotation) == 24
	&& offsetof(Scene::HierarchyRecord, scale) == 40, "xfh0 field offsets.");
static_assert(sizeof(Scene::MeshRecord) == 12, "msh0 records are 12 bytes.");
static_assert(sizeof(Scene::CameraRecord) == 20, "cam0 records are 20 bytes.");
static_assert(offsetof(Scene::CameraRecord, fov) == 8, "cam0 field offsets.");
static_assert(sizeof(Scene::LampRecord) == 20, "lmp0 records are 20 bytes.");
static_assert(offsetof(Scene::LampRecord, color) == 5 && offsetof(Scene::LampRecord, energy) == 8
	&& offsetof(Scene::LampRecord, fov) == 16, "lmp0 field offsets.");
