#pragma once

// The whole state of one match and the rules that advance it, with the collision world built
// from the level. Compiled into both programs; only the server calls add_player and update.
//
// Sections of GameState.cpp:
//   poses            pose_to_matrix, matrix_to_pose, forward
//   collision world  creation, level meshes, bounds, walls, boxes, bodies, destruction
//   level set-up     the constructor and its on_mesh handler
//   players          add_player
//   rules            update and its six phases, contact handling, harpoon hits

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <LinearMath/btVector3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class bt32BitAxisSweep3;
class btCollisionWorld;
class btCollisionObject;
class btBvhTriangleMeshShape;
class btPersistentManifold;
struct CollisionMeshBuffer;

// translation(position) × rotation-matrix(rotation)
glm::mat4 pose_to_matrix(glm::vec3 const &position, glm::quat const &rotation);
// Decomposes m; position is the translation divided by the scale, so a scaled matrix yields
// the position of its unscaled frame. For the rigid matrices of the rules the scale is 1.
std::pair<glm::vec3, glm::quat> matrix_to_pose(glm::mat4 const &m);
// A body's forward direction: its local +y axis in world space, normalised.
glm::vec3 forward_of(glm::quat const &rotation);

struct Player {
	glm::vec3 position = glm::vec3(0.0f); // world; from the owner's "p", moved by push-out
	glm::vec3 velocity = glm::vec3(0.0f); // as last reported; relayed, not used by the rules
	glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f); // as last reported
	int32_t team = 0; // 0 or 1
	bool has_treasure0 = false;
	bool has_treasure1 = false;
	bool stunned = false; // hit by someone else's harpoon; recovers after StunTime
	bool fire = false; // pending request, consumed by the next update
	bool grab = false; // pending request, consumed by the next update
	std::string name;
};

enum class HarpoonState : int32_t {
	Held = 0,
	Flying = 1,
	Stuck = 2,
	Returning = 3,
};

struct Harpoon {
	int32_t owner = -1; // the owning player's id
	HarpoonState state = HarpoonState::Held;
	glm::vec3 position = glm::vec3(0.0f); // world
	glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f); // world
	glm::vec3 velocity = glm::vec3(0.0f); // world units per second
};

struct Treasure {
	int32_t team = 0; // its index: 0 is "Treasure1", 1 is "Treasure2"
	glm::vec3 position = glm::vec3(0.0f); // world
	glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f); // world
	int32_t holder = -1; // id of the carrying player, -1 for none
};

struct GameState {
	// Rule constants.
	static constexpr float HarpoonSpeed = 12.0f; // units per second, out and back
	static constexpr float HarpoonRange = 15.0f; // a flying harpoon this far from its owner turns back
	static constexpr float HarpoonStuckTime = 1.0f; // seconds
	static constexpr double HarpoonCatchDistance = 0.1; // tail to gun point
	static constexpr float StunTime = 5.0f; // seconds
	static constexpr float GrabReach = 1.5f; // length of the grab ray
	static constexpr float HomeRadius = 1.0f; // "at a home" means closer than this
	static constexpr float ReturnTime = 30.0f; // seconds loose away from home before it returns
	static constexpr float SinkStep = 0.01f; // per treasure pass, two passes per update
	static constexpr uint32_t WinningScore = 3;
	// The collision world's box and handle budget: the broadphase is only defined inside it.
	static constexpr float WorldExtent = 500.0f;
	static constexpr int MaxCollisionObjects = 16000;
	// User indices of the treasure boxes; never player ids.
	static constexpr int TreasureUserIndex = 100;

	// Builds the collision world and loads the level: the scene file next to the executable and
	// the collision meshes of the loaded handle (run_load_steps must have run).
	GameState();
	// The same from an explicit scene file and collision meshes, which must outlive the state.
	GameState(std::string const &scene_filename, CollisionMeshBuffer const &collision_meshes);
	~GameState();
	// Collision objects point at the records below by address, so the state never moves.
	GameState(GameState const &) = delete;
	GameState &operator=(GameState const &) = delete;

	void add_player(int32_t id, int32_t team, std::string const &name);
	void update(float elapsed);
	// Whether a pose reported by a client may enter the state: finite, inside the collision
	// world's box, and a rotation of about unit length. Anything else would reach the
	// broadphase and the contact code, which are defined only for such values.
	static bool accepts_pose(glm::vec3 const &position, glm::vec3 const &velocity, glm::quat const &rotation);
	// The rotation matrix of q is (1 - |q|²)·I + |q|²·R, so at |q|² ≤ 0.5 its forward column can
	// vanish (q = (0.5, 0, 0.5, 0) gives exactly zero) and a fired harpoon would fly at NaN.
	static constexpr double MinRotationLengthSquared = 0.64;
	static constexpr double MaxRotationLengthSquared = 4.0;

	// One manifold of the contact pass (harpoon hits and push-out); public so that tests can
	// hand it contacts whose distances the collision library would not produce exactly.
	void handle_manifold(btPersistentManifold const &manifold);

	int32_t player_count = 0; // number of add_player calls
	// Node-based maps: collision objects keep the addresses of their entries. Iteration order
	// depends only on the sequence of insertions, so it is the same in every run.
	std::unordered_map<int32_t, Player> players;
	std::unordered_map<int32_t, Harpoon> harpoons;
	std::array<Treasure, 2> treasures;
	std::array<uint32_t, 2> scores = {0, 0};
	glm::mat4 gun_to_player = glm::mat4(1.0f);
	glm::mat4 harpoon_to_gun = glm::mat4(1.0f);
	glm::mat4 camera_to_player = glm::mat4(1.0f);
	glm::mat4 harpoon_to_player = glm::mat4(1.0f);
	glm::mat4 treasure_to_player = glm::mat4(1.0f);
	std::unordered_map<int32_t, float> harpoon_stuck_timers;
	std::unordered_map<int32_t, float> stun_timers;
	std::array<glm::vec3, 2> spawn_positions = {glm::vec3(0.0f), glm::vec3(0.0f)};
	std::array<glm::quat, 2> spawn_rotations = {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)};
	std::array<glm::vec3, 2> treasure_homes = {glm::vec3(0.0f), glm::vec3(0.0f)};
	glm::vec3 treasure_size = glm::vec3(0.5f);
	std::array<float, 2> treasure_return_timers = {0.0f, 0.0f};

	// The collision world. Every object in it owns its shape; the world owns nothing, the
	// state releases all of it (objects first) in its destructor.
	std::unique_ptr<btDefaultCollisionConfiguration> collision_configuration;
	std::unique_ptr<btCollisionDispatcher> dispatcher;
	std::unique_ptr<bt32BitAxisSweep3> broadphase;
	std::unique_ptr<btCollisionWorld> world;
	// Shared triangle shapes by mesh name; each owns its triangle view (getMeshInterface).
	std::unordered_map<std::string, btBvhTriangleMeshShape *> level_shapes;
	std::unordered_map<int32_t, std::pair<btCollisionObject *, btCollisionObject *>> player_objects; // (body, harpoon)
	std::array<btCollisionObject *, 2> treasure_objects = {nullptr, nullptr};
	btVector3 bounds_min = btVector3(0.0f, 0.0f, 0.0f);
	btVector3 bounds_max = btVector3(0.0f, 0.0f, 0.0f);
	std::array<bool, 2> treasure_dropping = {false, false};

private:
	enum class ContactKind { Harpoon, Player, Other };

	void create_collision_world();
	void release_collision_world();
	void load_level(std::string const &scene_filename, CollisionMeshBuffer const &collision_meshes);
	btCollisionObject *add_object(std::unique_ptr<btCollisionObject> object);
	btBvhTriangleMeshShape *build_triangle_shape(CollisionMeshBuffer const &collision_meshes, std::string const &mesh) const;
	void add_walls();
	void add_treasure_box(int index);

	void update_requests_and_stun(float elapsed);
	void update_treasures(float elapsed);
	void place_bodies();
	void handle_contacts();
	void move_harpoons(float elapsed);

	void try_grab(int32_t id, Player &player);
	void drop_treasures_of(int32_t id);
	void sink_treasures();
	ContactKind classify(btCollisionObject const *object) const;
	void harpoon_hit(btCollisionObject const *harpoon, btCollisionObject const *other, ContactKind kind, btPersistentManifold const &manifold);
	void push_out(Player &player, int body_index, btPersistentManifold const &manifold);
};
