/*
 * Holds the whole state of one match and advances it through a fixed sequence of phases per
 * update: pending fire and grab requests with stun timers, treasure carrying, return and scoring,
 * copying player and harpoon poses into collision objects, a discrete contact pass, and harpoon
 * motion. Construction builds a Bullet collision world and fills it from a scene file with level
 * meshes (shared by mesh name), spawn points, the bounds walls and the treasure boxes, and records
 * the offsets of gun, harpoon, camera and carried treasure relative to the player. Each collision
 * object carries a user index and a user pointer back to its Player, Harpoon or Treasure record,
 * which is how contacts are mapped back to rule state. release_collision_world frees objects with
 * their shapes, then the world, then the shared triangle shapes and their mesh views.
 */
#include "GameState.hpp"

#include "CollisionMeshBuffer.hpp"
#include "Load.hpp"
#include "Scene.hpp"

#ifndef GLM_ENABLE_EXPERIMENTAL
#define GLM_ENABLE_EXPERIMENTAL
#endif
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <cassert>
#include <cmath>
#include <iostream>
#include <stdexcept>

// ---------------------------------------------------------------- poses

glm::mat4 pose_to_matrix(glm::vec3 const &position, glm::quat const &rotation) {
	// The rotation is applied first and the translation second, so a local point p maps to
	// position + R·p.
	return glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation);
}

std::pair<glm::vec3, glm::quat> matrix_to_pose(glm::mat4 const &m) {
	glm::vec3 scale(1.0f);
	glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);
	glm::vec3 translation(m[3]);
	glm::vec3 skew;
	glm::vec4 perspective;
	// Only degenerate matrices fail; the rules never build one, so keep the translation.
	if (!glm::decompose(m, scale, rotation, translation, skew, perspective)) {
		return {glm::vec3(m[3]), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)};
	}
	// A matrix with scale 2 and translation (4, 0, 0) gives position (2, 0, 0).
	return {translation / scale, rotation};
}

glm::vec3 forward_of(glm::quat const &rotation) {
	// Each column of the rotation matrix is the world image of a local axis, and column 1 is local
	// +y. Normalising keeps the result unit length even though accepts_pose admits quaternions
	// with a squared length anywhere from 0.64 to 4.
	return glm::normalize(glm::mat3_cast(rotation)[1]);
}

namespace {

btTransform to_bt(glm::vec3 const &position, glm::quat const &rotation) {
	// btQuaternion takes (x, y, z, w), so the components are passed by name rather than by glm's
	// storage order.
	return btTransform(btQuaternion(rotation.x, rotation.y, rotation.z, rotation.w), btVector3(position.x, position.y, position.z));
}

btVector3 to_bt(glm::vec3 const &v) {
	return btVector3(v.x, v.y, v.z);
}

glm::vec3 to_glm(btVector3 const &v) {
	return glm::vec3(v.x(), v.y(), v.z());
}

// The player body: a capsule standing on the player's position, tilted by team so that the two
// teams' divers (drawn swimming at those tilts) fill their own silhouettes.
constexpr float BodyRadius = 0.2f;
constexpr float BodyHeight = 1.2f; // the straight part; 1.6 end to end
constexpr std::array<float, 2> BodyLift = {1.0f, 0.85f};
constexpr std::array<float, 2> BodyTilt = {-1.2f, 1.2f}; // radians about world +y

// The harpoon: a thin cylinder along its local z, tip at +0.25.
constexpr float HarpoonRadius = 0.01f;
constexpr float HarpoonHalfLength = 0.25f;
// Where a returning harpoon aims (in the player's frame, ahead of the held position) and the
// point of the harpoon that has to reach it.
constexpr glm::vec3 ReturningGunPointOffset = glm::vec3(0.0f, 0.25f, 0.0f);
constexpr glm::vec3 HarpoonTailOffset = glm::vec3(0.0f, 0.0f, -0.25f);

// The arena's ceiling lies this far above the top of the bounds mesh.
constexpr float CeilingClearance = 10.0f;

std::unique_ptr<btCollisionObject> make_object(btTransform const &transform, std::unique_ptr<btCollisionShape> shape) {
	auto object = std::make_unique<btCollisionObject>();
	object->setWorldTransform(transform);
	object->setCollisionShape(shape.release());
	return object;
}

} // namespace

// ---------------------------------------------------------------- collision world

void GameState::create_collision_world() {
	collision_configuration = std::make_unique<btDefaultCollisionConfiguration>();
	dispatcher = std::make_unique<btCollisionDispatcher>(collision_configuration.get());
	btVector3 const extent(WorldExtent, WorldExtent, WorldExtent);
	// The sweep-and-prune box is ±WorldExtent on every axis with MaxCollisionObjects handles.
	// nullptr lets it create its own pair cache, and true disables its raycast accelerator.
	broadphase = std::make_unique<bt32BitAxisSweep3>(-extent, extent, unsigned(MaxCollisionObjects), nullptr, true);
	world = std::make_unique<btCollisionWorld>(dispatcher.get(), broadphase.get(), collision_configuration.get());
}

void GameState::release_collision_world() {
	if (world) {
		btCollisionObjectArray &objects = world->getCollisionObjectArray();
		// Each removal shrinks the array, so walking down from the last entry keeps the remaining
		// indices valid.
		for (int i = objects.size() - 1; i >= 0; --i) {
			btCollisionObject *object = objects[i];
			world->removeCollisionObject(object);
			// Every object owns its shape. Level objects own only their scaled wrappers; the
			// shared triangle shapes are freed below.
			delete object->getCollisionShape();
			delete object;
		}
	}
	// These maps hold raw pointers to the objects just deleted.
	player_objects.clear();
	treasure_objects = {nullptr, nullptr};
	// The world refers to the broadphase, dispatcher and configuration, so it goes first.
	world.reset();
	broadphase.reset();
	dispatcher.reset();
	collision_configuration.reset();
	// The view pointer has to be read before the shape is deleted.
	for (auto &[name, shape] : level_shapes) {
		btStridingMeshInterface *view = shape->getMeshInterface();
		delete shape;
		delete view;
	}
	level_shapes.clear();
}

// Takes ownership: the world holds the object from here on and release_collision_world frees it.
btCollisionObject *GameState::add_object(std::unique_ptr<btCollisionObject> object) {
	// The sweep-and-prune broadphase has a fixed number of handles.
	assert(world->getNumCollisionObjects() < MaxCollisionObjects && "The broadphase has no handle left for another collision object.");
	world->addCollisionObject(object.get());
	return object.release();
}

btBvhTriangleMeshShape *GameState::build_triangle_shape(CollisionMeshBuffer const &collision_meshes, std::string const &mesh_name) const {
	CollisionMeshBuffer::Mesh const &mesh = collision_meshes.lookup(mesh_name);
	// The reader has checked every triangle's indices against the positions. An empty mesh
	// would crash the hierarchy builder.
	if (mesh.triangle_count == 0) {
		throw std::runtime_error("Collision mesh '" + mesh_name + "' has no triangles.");
	}

	// A view into the buffer, not a copy: the buffer outlives the world.
	btIndexedMesh part;
	part.m_numTriangles = int(mesh.triangle_count);
	// The indices start at this mesh's first triangle, but they are indices into the whole
	// position array, so the vertex base below is the start of all positions.
	part.m_triangleIndexBase = reinterpret_cast<unsigned char const *>(collision_meshes.triangles.data() + mesh.triangle_start);
	part.m_triangleIndexStride = int(sizeof(glm::uvec3));
	part.m_numVertices = int(collision_meshes.positions.size());
	part.m_vertexBase = reinterpret_cast<unsigned char const *>(collision_meshes.positions.data());
	part.m_vertexStride = int(sizeof(glm::vec3));
	part.m_indexType = PHY_INTEGER;
	part.m_vertexType = PHY_FLOAT;
	auto view = std::make_unique<btTriangleIndexVertexArray>();
	view->addIndexedMesh(part, PHY_INTEGER);
	// Builds the bounding volume hierarchy once, with quantized bounds, so every scaled instance
	// of this mesh reuses it. The shape does not delete its mesh interface, which is why callers
	// delete the view separately.
	auto *shape = new btBvhTriangleMeshShape(view.get(), true, true);
	view.release(); // now reached through shape->getMeshInterface()
	return shape;
}

void GameState::add_walls() {
	struct Wall {
		btVector3 normal;
		btScalar constant;
	};
	// Each plane is solid on the side opposite its normal, so the normals point into the arena.
	Wall const walls[6] = {
		{btVector3(1.0f, 0.0f, 0.0f), bounds_min.x()},
		{btVector3(0.0f, 1.0f, 0.0f), bounds_min.y()},
		{btVector3(0.0f, 0.0f, 1.0f), bounds_min.z()},
		{btVector3(-1.0f, 0.0f, 0.0f), -bounds_max.x()},
		{btVector3(0.0f, -1.0f, 0.0f), -bounds_max.y()},
		{btVector3(0.0f, 0.0f, -1.0f), -(bounds_max.z() + CeilingClearance)},
	};
	// Each plane is n·p = constant. With bounds_min.x = -20 the first wall is x = -20. With
	// bounds_max.z = 5 the last is -z = -15, a ceiling at z = 15.
	for (Wall const &wall : walls) {
		btTransform identity;
		identity.setIdentity();
		add_object(make_object(identity, std::make_unique<btStaticPlaneShape>(wall.normal, wall.constant)));
	}
}

void GameState::add_treasure_box(int index) {
	Treasure &treasure = treasures[size_t(index)];
	// btBoxShape takes half extents, so the default treasure_size of 0.5 gives a box reaching 0.25
	// out from its centre.
	auto object = make_object(to_bt(treasure.position, treasure.rotation), std::make_unique<btBoxShape>(to_bt(treasure_size * 0.5f)));
	// Box 0 gets user index 100 and box 1 gets 101. classify finds no player under these, so a
	// flying harpoon that touches a box sticks.
	object->setUserIndex(TreasureUserIndex + index);
	object->setUserPointer(&treasure);
	// try_grab compares its ray hit against these pointers, and update_treasures moves the boxes
	// through them.
	treasure_objects[size_t(index)] = add_object(std::move(object));
}

// ---------------------------------------------------------------- level set-up

GameState::GameState() : GameState(data_file_path("test_level_complex.scene"), *level_collision_meshes) {
}

GameState::GameState(std::string const &scene_filename, CollisionMeshBuffer const &collision_meshes) {
	try {
		// The world has to exist before load_level adds objects to it.
		create_collision_world();
		load_level(scene_filename, collision_meshes);
	} catch (...) {
		// The destructor does not run for a half-built state, and the world must not keep objects.
		release_collision_world();
		throw;
	}
}

GameState::~GameState() {
	release_collision_world();
}

void GameState::load_level(std::string const &scene_filename, CollisionMeshBuffer const &collision_meshes) {
	Scene scene;
	// Called once for each transform that carries a mesh, so transforms without meshes are read in
	// the loop further down.
	scene.load(scene_filename, [&](Scene &, Scene::Transform *t, std::string const &mesh_name) {
		std::cout << t->name << ", " << mesh_name << std::endl;
		if (t->name == "Player") {
			// This capsule is static level geometry. It keeps the default user index, so contacts
			// treat it as Other.
			auto capsule = std::make_unique<btCapsuleShapeZ>(BodyRadius, BodyHeight);
			add_object(make_object(to_bt(t->position, t->rotation), std::move(capsule)));
		} else if (t->name.find("CL") != std::string::npos) {
			btBvhTriangleMeshShape *shared = nullptr;
			if (auto found = level_shapes.find(mesh_name); found != level_shapes.end()) {
				std::cout << "identical mesh found" << std::endl;
				shared = found->second;
			} else {
				shared = build_triangle_shape(collision_meshes, mesh_name);
				level_shapes.emplace(mesh_name, shared);
			}
			// The wrapper applies this transform's scale, so one hierarchy serves several
			// transforms of the same mesh at different scales. The object owns the wrapper but not
			// the shared shape.
			auto scaled = std::make_unique<btScaledBvhTriangleMeshShape>(shared, to_bt(t->scale));
			btScaledBvhTriangleMeshShape *scaled_shape = scaled.get();
			auto object = make_object(to_bt(t->position, t->rotation), std::move(scaled));
			// The user index keeps Bullet's default of -1, which no player id (all non-negative)
			// matches, so classify calls this object Other.
			object->setUserPointer(scaled_shape);
			add_object(std::move(object));
		} else if (t->name == "Gun") {
			// Taken relative to the transform's parent, and combined with harpoon_to_gun after
			// loading.
			gun_to_player = t->local_to_parent();
		} else if (t->name == "Harpoon") {
			harpoon_to_gun = t->local_to_parent();
		} else if (t->name.find("GM") != std::string::npos) {
			if (t->name == "GM_Spawn_Team1") {
				spawn_positions[0] = t->position;
				spawn_rotations[0] = t->rotation;
			} else if (t->name == "GM_Spawn_Team2") {
				spawn_positions[1] = t->position;
				spawn_rotations[1] = t->rotation;
			} else if (t->name == "GM_Bounds") {
				// A temporary shape is built only to read its scaled, posed bounding box. It is
				// never added to the world or to level_shapes.
				std::unique_ptr<btBvhTriangleMeshShape> shape(build_triangle_shape(collision_meshes, mesh_name));
				std::unique_ptr<btStridingMeshInterface> view(shape->getMeshInterface());
				btScaledBvhTriangleMeshShape scaled(shape.get(), to_bt(t->scale));
				scaled.getAabb(to_bt(t->position, t->rotation), bounds_min, bounds_max);
				// scaled, then shape, then the view it reads go out of scope in that order.
			}
		}
	});

	// The transform list runs newest first, so for repeated names the earliest record in the
	// file is seen last and wins.
	for (Scene::Transform *t = scene.first_transform; t; t = t->alloc_next) {
		if (t->name == "Treasure1" || t->name == "Treasure2") {
			// The treasure's index doubles as its team.
			size_t const index = (t->name == "Treasure1" ? 0 : 1);
			treasure_homes[index] = t->position;
			treasures[index].position = t->position;
			treasures[index].rotation = t->rotation;
			treasures[index].team = int32_t(index);
		} else if (t->name == "GM_Treasure_Offset") {
			treasure_to_player = t->local_to_parent();
		}
	}
	// Harpoon frame to gun frame to player frame, used for the held pose in add_player and
	// move_harpoons.
	harpoon_to_player = gun_to_player * harpoon_to_gun;
	for (Scene::Camera *camera = scene.first_camera; camera; camera = camera->alloc_next) {
		// The eye offset from which try_grab casts its ray.
		if (camera->transform->name == "Camera") camera_to_player = camera->transform->local_to_parent();
	}

	// The boxes are created only after the loop above has set the treasure poses.
	add_treasure_box(0);
	add_treasure_box(1);
	// Needs bounds_min and bounds_max, which the scene callback has filled by now.
	add_walls();
}

// ---------------------------------------------------------------- players

void GameState::add_player(int32_t id, int32_t team, std::string const &name) {
	assert(id >= 0 && "Player ids are the non-negative ids the server hands out.");
	assert((team == 0 || team == 1) && "A team is 0 or 1.");

	// Counts every call, including repeated ids.
	player_count += 1;

	glm::vec3 const spawn_position = spawn_positions[size_t(team)];
	glm::quat const spawn_rotation = spawn_rotations[size_t(team)];
	// Assigning into an existing entry keeps its address, which older collision objects hold.
	Player &player = players[id];
	player = Player{};
	player.position = spawn_position;
	player.rotation = spawn_rotation;
	player.team = team;
	player.name = name;

	auto body = make_object(to_bt(spawn_position, spawn_rotation), std::make_unique<btCapsuleShapeZ>(BodyRadius, BodyHeight));
	body->setUserIndex(id);
	body->setUserPointer(&player);

	// The same held-pose formula that move_harpoons uses for a Held harpoon.
	auto [harpoon_position, harpoon_rotation] = matrix_to_pose(pose_to_matrix(spawn_position, spawn_rotation) * harpoon_to_player);
	Harpoon &harpoon = harpoons[id];
	harpoon = Harpoon{};
	harpoon.owner = id;
	harpoon.state = HarpoonState::Held;
	harpoon.position = harpoon_position;
	harpoon.rotation = harpoon_rotation;
	harpoon.velocity = glm::vec3(0.0f);

	auto harpoon_object = make_object(to_bt(harpoon_position, harpoon_rotation),
		std::make_unique<btCylinderShapeZ>(btVector3(HarpoonRadius, 0.0f, HarpoonHalfLength)));
	harpoon_object->setUserIndex(id);
	harpoon_object->setUserPointer(&harpoon);

	btCollisionObject *body_object = add_object(std::move(body));
	// The body and the harpoon both carry the player id as user index; classify tells them apart
	// by the user pointer.
	player_objects[id] = {body_object, add_object(std::move(harpoon_object))};
	harpoon_stuck_timers[id] = 0.0f;
	stun_timers[id] = 0.0f;
}

// ---------------------------------------------------------------- rules

bool GameState::accepts_pose(glm::vec3 const &position, glm::vec3 const &velocity, glm::quat const &rotation) {
	for (int i = 0; i < 3; ++i) {
		if (!std::isfinite(position[i]) || !std::isfinite(velocity[i])) return false;
		// The broadphase is defined only inside the ±WorldExtent box.
		if (std::abs(position[i]) > WorldExtent) return false;
	}
	for (int i = 0; i < 4; ++i) {
		if (!std::isfinite(rotation[i])) return false;
	}
	// Far from unit length the rotation matrix, and every pose built from it, overflows.
	double const length_squared = double(rotation.x) * rotation.x + double(rotation.y) * rotation.y
		+ double(rotation.z) * rotation.z + double(rotation.w) * rotation.w;
	// The sum is taken in double so that squaring large finite floats cannot overflow before the
	// bounds test. For example, (0.5, 0, 0.5, 0) gives 0.5 and is rejected.
	return length_squared >= MinRotationLengthSquared && length_squared <= MaxRotationLengthSquared;
}

void GameState::update(float elapsed) {
	// Once either team reaches WinningScore, the state no longer changes.
	if (scores[0] >= WinningScore || scores[1] >= WinningScore) return;
	// The order matters. Requests come first so that a fire request turns a harpoon to Flying
	// before it moves. Bodies are placed before contacts are read. Harpoon poses written by
	// move_harpoons reach the collision world only at the next update's place_bodies.
	update_requests_and_stun(elapsed);
	update_treasures(elapsed);
	place_bodies();
	handle_contacts();
	move_harpoons(elapsed);
}

void GameState::drop_treasures_of(int32_t id) {
	for (size_t t = 0; t < 2; ++t) {
		if (treasures[t].holder == id) {
			treasures[t].holder = -1;
			treasure_dropping[t] = true;
		}
	}
}

void GameState::try_grab(int32_t id, Player &player) {
	// Pressing grab while carrying drops the treasure instead of grabbing.
	if (player.has_treasure0 || player.has_treasure1) {
		player.has_treasure0 = false;
		player.has_treasure1 = false;
		std::cout << "giving up on the treasure" << std::endl;
		drop_treasures_of(id);
		return;
	}

	// The ray starts at the eye, where the player's own first-person camera sits.
	glm::vec3 const eye = matrix_to_pose(pose_to_matrix(player.position, player.rotation) * camera_to_player).first;
	glm::vec3 const reach = eye + forward_of(player.rotation) * GrabReach;
	btVector3 const from = to_bt(eye);
	btVector3 const to = to_bt(reach);
	btCollisionWorld::ClosestRayResultCallback callback(from, to);
	// Triangles seen from behind are not hit by the ray.
	callback.m_flags |= btTriangleRaycastCallback::kF_FilterBackfaces;
	// Only the closest hit counts, so any object between the eye and a treasure blocks the grab.
	world->rayTest(from, to, callback);
	btCollisionObject const *hit = callback.m_collisionObject;

	for (size_t t = 0; t < 2; ++t) {
		bool const carries = player.has_treasure0 || player.has_treasure1;
		// A player may take only the other team's treasure: team 0 can take box 1 and team 1 box
		// 0.
		if (hit == treasure_objects[t] && player.team != int32_t(t) && !carries) {
			treasures[t].holder = id;
			(t == 0 ? player.has_treasure0 : player.has_treasure1) = true;
		}
	}
}

void GameState::update_requests_and_stun(float elapsed) {
	for (auto &[id, player] : players) {
		if (player.fire) {
			Harpoon &harpoon = harpoons.at(id);
			bool const carries = player.has_treasure0 || player.has_treasure1;
			// A refused request is still cleared below, so it is never queued for a later update.
			if (!carries && !player.stunned && harpoon.state == HarpoonState::Held) {
				harpoon.state = HarpoonState::Flying;
				harpoon.velocity = forward_of(player.rotation) * HarpoonSpeed;
			}
			player.fire = false;
		}

		if (player.grab) {
			try_grab(id, player);
			player.grab = false;
		}

		// A stunned player loses any carried treasure on every update of the stun.
		if (player.stunned) {
			player.has_treasure0 = false;
			player.has_treasure1 = false;
			drop_treasures_of(id);
			float &timer = stun_timers.at(id);
			timer += elapsed;
			// The timer is zeroed by harpoon_hit when the stun starts, not here. At 60 updates a
			// second a stun lasts 300 updates.
			if (timer >= StunTime) player.stunned = false;
		}
	}
}

void GameState::sink_treasures() {
	for (size_t t = 0; t < 2; ++t) {
		if (!treasure_dropping[t]) continue;
		std::cout << "treasure " << t << " is dropping " << std::endl;
		// A treasure dropped at z = 1.0 takes 100 calls, which is 50 updates, to pass below 0 and
		// stop.
		treasures[t].position.z -= SinkStep;
		if (double(treasures[t].position.z) < 0.0) treasure_dropping[t] = false;
	}
}

void GameState::update_treasures(float elapsed) {
	for (size_t m = 0; m < 2; ++m) {
		Treasure &treasure = treasures[m];
		// A carried treasure follows its holder through treasure_to_player, and its return timer
		// stays at zero.
		if (treasure.holder != -1) {
			treasure_return_timers[m] = 0.0f;
			Player const &holder = players.at(treasure.holder);
			std::tie(treasure.position, treasure.rotation) = matrix_to_pose(pose_to_matrix(holder.position, holder.rotation) * treasure_to_player);
		} else if (glm::distance(treasure.position, treasure_homes[m]) > HomeRadius) {
			treasure_return_timers[m] += elapsed;
			if (treasure_return_timers[m] > ReturnTime) {
				treasure.position = treasure_homes[m];
				treasure_return_timers[m] = 0.0f;
			}
		}

		// Called inside the per-treasure loop, so each dropping treasure sinks twice per update.
		sink_treasures();

		size_t const other = 1 - m;
		// Treasure m scores for the other team when it is brought to that team's home. A team 1
		// player carrying treasure 0 to treasure_homes[1] raises scores[1], and treasure 0 goes
		// back to its own home.
		if (glm::distance(treasure.position, treasure_homes[other]) < HomeRadius) {
			scores[other] += 1;
			std::cout << "team " << other << " scored, their score is now: " << scores[other] << std::endl;
			if (treasure.holder != -1) {
				Player &holder = players.at(treasure.holder);
				(m == 0 ? holder.has_treasure0 : holder.has_treasure1) = false;
			}
			treasure.holder = -1;
			treasure.position = treasure_homes[m];
		}

		// Keeps the box where grab rays and harpoon contacts see it.
		treasure_objects[m]->setWorldTransform(to_bt(treasure.position, treasure.rotation));
	}
}

void GameState::place_bodies() {
	for (auto &[id, objects] : player_objects) {
		Player const &player = players.at(id);
		size_t const team = size_t(player.team);
		// The capsule ignores the player's rotation. It is lifted and tilted about world +y by
		// team alone, so a team 1 player at the origin gets a capsule centred at (0, 0, 0.85)
		// tilted by 1.2 rad.
		btVector3 const origin(player.position.x, player.position.y, player.position.z + BodyLift[team]);
		objects.first->setWorldTransform(btTransform(btQuaternion(btVector3(0.0f, 1.0f, 0.0f), BodyTilt[team]), origin));
		Harpoon const &harpoon = harpoons.at(id);
		objects.second->setWorldTransform(to_bt(harpoon.position, harpoon.rotation));
	}
}

GameState::ContactKind GameState::classify(btCollisionObject const *object) const {
	// Objects whose user index is no player id (walls, level meshes, treasure boxes) are Other.
	auto found = players.find(object->getUserIndex());
	if (found == players.end()) return ContactKind::Other;
	auto harpoon = harpoons.find(object->getUserIndex());
	// A body and its harpoon share the user index, so the user pointer decides which one this is.
	if (harpoon != harpoons.end() && object->getUserPointer() == &harpoon->second) return ContactKind::Harpoon;
	return ContactKind::Player;
}

namespace {

bool penetrates(btPersistentManifold const &manifold) {
	for (int i = 0; i < manifold.getNumContacts(); ++i) {
		// Only a negative distance means overlap; points at zero or positive distance are merely
		// touching or close.
		if (double(manifold.getContactPoint(i).getDistance()) < 0.0) return true;
	}
	return false;
}

} // namespace

void GameState::harpoon_hit(btCollisionObject const *harpoon_object, btCollisionObject const *other, ContactKind kind, btPersistentManifold const &manifold) {
	Harpoon &harpoon = *static_cast<Harpoon *>(harpoon_object->getUserPointer());
	// Only Flying and Stuck harpoons act. When two harpoons touch, nothing changes.
	if (harpoon.state == HarpoonState::Held || harpoon.state == HarpoonState::Returning) return;
	if (!penetrates(manifold)) return;

	if (kind == ContactKind::Player) {
		// A harpoon never stuns its own owner.
		if (other->getUserIndex() == harpoon_object->getUserIndex()) return; // its own player
		Player &victim = *static_cast<Player *>(other->getUserPointer());
		victim.stunned = true;
		stun_timers.at(other->getUserIndex()) = 0.0f;
		// A stuck harpoon that stuns someone leaves Stuck here rather than by its timer; the
		// next time it sticks its second has to start from 0 again.
		if (harpoon.state == HarpoonState::Stuck) harpoon_stuck_timers.at(harpoon_object->getUserIndex()) = 0.0f;
		harpoon.state = HarpoonState::Returning;
	} else if (kind == ContactKind::Other) {
		// Hitting Other again while already Stuck leaves the stuck timer running.
		harpoon.state = HarpoonState::Stuck;
	}
}

void GameState::push_out(Player &player, int body_index, btPersistentManifold const &manifold) {
	for (int i = 0; i < manifold.getNumContacts(); ++i) {
		btManifoldPoint const &point = manifold.getContactPoint(i);
		if (!(double(point.getDistance()) < 0.0)) continue; // touching does not push
		btVector3 const a = point.getPositionWorldOnA();
		btVector3 const b = point.getPositionWorldOnB();
		// With a negative depth, B − A is the contact normal on B times the depth, pointing out of
		// B, so adding it moves body A's player clear. For body 1, A − B moves it away from A. A
		// depth of 0.05 along +z lifts the player by 0.05. Each penetrating point adds its own
		// shift.
		player.position += to_glm(body_index == 0 ? b - a : a - b);
	}
}

void GameState::handle_manifold(btPersistentManifold const &manifold) {
	btCollisionObject const *a = manifold.getBody0();
	btCollisionObject const *b = manifold.getBody1();
	ContactKind const kind_a = classify(a);
	ContactKind const kind_b = classify(b);

	// Harpoon contacts never push anyone.
	if (kind_a == ContactKind::Harpoon) {
		harpoon_hit(a, b, kind_b, manifold);
		return;
	}
	if (kind_b == ContactKind::Harpoon) {
		harpoon_hit(b, a, kind_a, manifold);
		return;
	}
	// Players are never pushed by harpoons; of two players only object 0 moves.
	if (kind_a == ContactKind::Player) {
		push_out(*static_cast<Player *>(a->getUserPointer()), 0, manifold);
	} else if (kind_b == ContactKind::Player) {
		push_out(*static_cast<Player *>(b->getUserPointer()), 1, manifold);
	}
}

void GameState::handle_contacts() {
	// Updates the bounds and runs the narrow phase, leaving the results as manifolds in the
	// dispatcher.
	world->performDiscreteCollisionDetection();
	for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
		btPersistentManifold *manifold = dispatcher->getManifoldByIndexInternal(i);
		// Recomputes point distances from the current transforms and drops points that have
		// separated. Push-outs change only player records, not object transforms, so every
		// manifold here is judged against the poses from place_bodies.
		manifold->refreshContactPoints(manifold->getBody0()->getWorldTransform(), manifold->getBody1()->getWorldTransform());
		handle_manifold(*manifold);
	}
}

void GameState::move_harpoons(float elapsed) {
	for (auto &[id, harpoon] : harpoons) {
		Player const &player = players.at(id);
		switch (harpoon.state) {
		case HarpoonState::Held:
			// A held harpoon is re-posed at the gun every update.
			std::tie(harpoon.position, harpoon.rotation) = matrix_to_pose(pose_to_matrix(player.position, player.rotation) * harpoon_to_player);
			break;
		case HarpoonState::Flying:
			// The range test comes before the step. At 12 units a second, 15 units of range take
			// 1.25 s.
			if (glm::distance(harpoon.position, player.position) >= HarpoonRange) {
				harpoon.state = HarpoonState::Returning;
			} else {
				harpoon.position += harpoon.velocity * elapsed;
			}
			break;
		case HarpoonState::Stuck: {
			float &timer = harpoon_stuck_timers.at(id);
			// The timer is tested before it grows, so the harpoon turns back one update after
			// reaching HarpoonStuckTime.
			if (timer >= HarpoonStuckTime) {
				harpoon.state = HarpoonState::Returning;
				timer = 0.0f;
			} else {
				timer += elapsed;
			}
			break;
		}
		case HarpoonState::Returning: {
			// The offset is applied in the player frame, so the gun point lies 0.25 along the
			// player's local +y ahead of the held harpoon position.
			glm::vec3 const gun_point = matrix_to_pose(pose_to_matrix(player.position, player.rotation)
				* glm::translate(glm::mat4(1.0f), ReturningGunPointOffset) * harpoon_to_player).first;
			// The back end of the cylinder, 0.25 behind its origin along its local z.
			glm::vec3 const tail = matrix_to_pose(pose_to_matrix(harpoon.position, harpoon.rotation)
				* glm::translate(glm::mat4(1.0f), HarpoonTailOffset)).first;
			float const distance = glm::distance(tail, gun_point);
			if (double(distance) < HarpoonCatchDistance) {
				harpoon.state = HarpoonState::Held;
			} else {
				// The harpoon moves toward the gun point but keeps its rotation.
				harpoon.velocity = glm::normalize(gun_point - tail) * HarpoonSpeed;
				// A step longer than the way left would jump past the catch sphere, and at a
				// steady tick rate the harpoon could swing across the gun point for ever; the
				// last step ends on the gun point instead.
				glm::vec3 step = harpoon.velocity * elapsed;
				// With 0.15 left and a step of 12/60 = 0.2, the step is cut to the gap. The tail
				// lands exactly on the gun point and is caught on the next update.
				if (glm::length(step) > distance) step = gun_point - tail;
				harpoon.position += step;
			}
			break;
		}
		}
	}
}
