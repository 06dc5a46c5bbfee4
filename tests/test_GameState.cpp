// The game state on small fixture levels written with the data writers: level set-up, the
// collision world, contact response, and the harpoon, treasure and scoring rules, as tables of
// update steps.

#include "GameState.hpp"

#include "CollisionMeshBuffer.hpp"
#include "write_collision_mesh.hpp"
#include "write_scene.hpp"

#include <btBulletCollisionCommon.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace {

// Single-precision pi, used for the quarter and half turns built with glm::angleAxis below.
constexpr float Pi = 3.14159265358979f;
// glm::quat takes w first, so this is the identity rotation (w = 1, x = y = z = 0).
glm::quat const Identity = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
glm::vec3 const Zero = glm::vec3(0.0f);

// A unit cube centred on the origin, faces counter-clockwise seen from outside.
void add_cube(CollisionMeshWriter &writer, std::string const &name) {
	// Corner i takes its x, y and z signs from bits 0, 1 and 2 of i. For example, i = 5 (binary
	// 101) gives (0.5, -0.5, 0.5). The triangles below index these eight corners.
	std::vector<glm::vec3> positions;
	for (int i = 0; i < 8; ++i) {
		positions.emplace_back((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
	}
	// Two triangles per face, twelve in all, each naming corners by the bit numbering above.
	std::vector<glm::uvec3> const triangles = {
		{0, 2, 3}, {0, 3, 1}, // -z
		{4, 5, 7}, {4, 7, 6}, // +z
		{0, 1, 5}, {0, 5, 4}, // -y
		{2, 6, 7}, {2, 7, 3}, // +y
		{0, 4, 6}, {0, 6, 2}, // -x
		{1, 3, 7}, {1, 7, 5}, // +x
	};
	// The mesh is stored in the writer under the given name. Level objects then refer to it by
	// that name through add_mesh on the scene.
	writer.add_mesh(name, positions, triangles);
}

// A level written to the scratch directory and the state built from it. The collision meshes
// outlive the state, as the world's triangle views point into them.
struct Level {
	// Scene records that build() writes out as the .scene file. The tests may also edit them
	// directly before building, for example to add cameras.
	SceneFileData scene;
	// Mesh records that build() saves as the .collision file. Tests may add their own meshes next
	// to the "Cube" that the constructor adds.
	CollisionMeshWriter collision;
	// Loaded in build() from the saved file. It is kept here, outside the state, so that it is
	// still alive while the state is destroyed.
	std::unique_ptr<CollisionMeshBuffer> meshes;
	// Null until build() succeeds. It stays null if the GameState constructor throws.
	std::unique_ptr<GameState> game;

	// Every level starts with the unit cube under the name "Cube", so any object can use that mesh
	// name without further set-up.
	Level() { add_cube(collision, "Cube"); }

	// Adds one transform and returns its index, so that later objects can use it as a parent. An
	// empty mesh name leaves the transform without a mesh, as the camera and treasure-offset
	// objects need.
	uint32_t add(std::string const &name, std::string const &mesh, glm::vec3 position, glm::vec3 scale = glm::vec3(1.0f),
		uint32_t parent = Scene::NoParent, glm::quat rotation = Identity) {
		uint32_t const index = scene.add_transform(name, parent, position, rotation, scale);
		if (!mesh.empty()) scene.add_mesh(index, mesh);
		return index;
	}

	// The rules' fixture: a 60 × 40 × 10 arena of open water, team 0 on the -x side and team 1 on
	// the +x side, both spawns looking along +y, a 2-unit rock ahead of team 0's spawn, and a
	// diver whose eye, gun and carried treasure sit in front of its body.
	void add_arena() {
		// The unit cube scaled to 60 × 40 × 10 and centred at z = 5 spans (-30, -20, 0) to (30,
		// 20, 10).
		add("GM_Bounds", "Cube", {0.0f, 0.0f, 5.0f}, {60.0f, 40.0f, 10.0f});
		// Spawn names are numbered from 1 while team indices are numbered from 0. GM_Spawn_Team2
		// fills spawn_positions[1], as the set-up test checks.
		add("GM_Spawn_Team1", "Cube", {-10.0f, -10.0f, 3.0f});
		add("GM_Spawn_Team2", "Cube", {10.0f, -10.0f, 3.0f});
		// The treasures sit at x = ±25, near the two short ends of the arena.
		add("Treasure1", "Chest", {-25.0f, 0.0f, 3.0f});
		add("Treasure2", "Chest", {25.0f, 0.0f, 3.0f});
		// Team 0's spawn is at (-10, -10, 3). The 2-unit rock spans y -1 to 1 and z 3 to 5 at the
		// same x, so its near face is 9 units straight ahead of that spawn.
		add("Rock_CL", "Cube", {-10.0f, 0.0f, 4.0f}, glm::vec3(2.0f));
		// An object named "Player" also gives the world one static capsule, as the first level
		// test shows.
		uint32_t const player = add("Player", "Player_Red", {0.0f, 15.0f, 3.0f});
		// The camera is parented to the player, so its offset (0, 0.4, 1) is in the player's
		// frame. It becomes camera_to_player.
		uint32_t const camera = add("Camera", "", {0.0f, 0.4f, 1.0f}, glm::vec3(1.0f), player);
		scene.add_camera(camera, 60.0f, 0.01f);
		// With the gun unrotated, the harpoon's offset relative to the player is the gun's plus
		// the harpoon's: (0.3, 0.4, 1) + (0, 0.3, 0) = (0.3, 0.7, 1).
		uint32_t const gun = add("Gun", "Gun", {0.3f, 0.4f, 1.0f}, glm::vec3(1.0f), player);
		// The harpoon's long axis is its local z; turned a quarter about x it points along +y.
		add("Harpoon", "Harpoon", {0.0f, 0.3f, 0.0f}, glm::vec3(1.0f), gun, glm::angleAxis(-0.5f * Pi, glm::vec3(1.0f, 0.0f, 0.0f)));
		// A mesh-less child of the player, 1 ahead of and 1 above the player's origin.
		add("GM_Treasure_Offset", "", {0.0f, 1.0f, 1.0f}, glm::vec3(1.0f), player);
	}

	GameState &build() {
		// The files are named after the running test, so every case in a looping test rewrites the
		// same pair of files for its own fresh Level.
		std::string const stem = std::string(MAROVANE_TEST_TMP) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
		std::filesystem::create_directories(std::filesystem::path(stem).parent_path());
		// Both files are written before anything reads them. The state then loads the scene from
		// disk, not from the in-memory records.
		write_scene(stem + ".scene", scene);
		collision.save(stem + ".collision");
		// The buffer is loaded from the file that was just saved, and is assigned before the state
		// is constructed, which borrows it by reference.
		meshes = std::make_unique<CollisionMeshBuffer>(stem + ".collision");
		// The constructor throws std::runtime_error on a missing or triangle-less mesh (see
		// MissingOrBrokenMeshesFailTheSetUp). In that case game stays null.
		game = std::make_unique<GameState>(stem + ".scene", *meshes);
		return *game;
	}

	// Members are destroyed in reverse declaration order, which already frees game before meshes.
	// The explicit reset keeps the state going first whatever order the fields are in.
	~Level() { game.reset(); }
};

// Builds the arena with stdout swallowed (the set-up prints a line per mesh).
GameState &arena(Level &level) {
	// The output capture has to start after add_arena and end after build, because only the set-up
	// prints.
	level.add_arena();
	::testing::internal::CaptureStdout();
	GameState &game = level.build();
	::testing::internal::GetCapturedStdout();
	return game;
}

// Runs one update of the given length in seconds and returns everything it printed. Tests use the
// text to count or find messages.
std::string update_printing(GameState &game, float elapsed) {
	::testing::internal::CaptureStdout();
	game.update(elapsed);
	return ::testing::internal::GetCapturedStdout();
}

// Counts the lines of text that are exactly line. A match must begin at the start of text or just
// after a newline, and must end in a newline.
int count_lines(std::string const &text, std::string const &line) {
	int count = 0;
	// For example, in "a\nxa\na\n" with line "a", the hits are at 0 (counted), at 3 (after 'x',
	// not counted) and at 5 (after '\n', counted), giving 2.
	for (size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
		if (at == 0 || text[at - 1] == '\n') ++count;
	}
	return count;
}

// Each component is checked on its own against the same tolerance. A tolerance of 0 demands exact
// equality, which the tests use for copied positions.
void expect_vec3_near(glm::vec3 const &actual, glm::vec3 const &expected, float tolerance = 1e-4f) {
	EXPECT_NEAR(actual.x, expected.x, tolerance);
	EXPECT_NEAR(actual.y, expected.y, tolerance);
	EXPECT_NEAR(actual.z, expected.z, tolerance);
}

struct ObjectCounts {
	int static_capsules = 0; // user index -1 (players have their id)
	// Objects whose shape is a scaled triangle mesh, one per object that keeps a collision mesh.
	int level_meshes = 0;
	// Static planes: the six walls made from the bounds.
	int walls = 0;
	// Box shapes: the treasure boxes.
	int boxes = 0;
	int player_capsules = 0;
	// Cylinder shapes, one per player's harpoon.
	int harpoons = 0;
};

// Sorts every object in the world by its shape type. Any type not listed counts as a test failure,
// so a test also fails if the world gains an unexpected kind of object.
ObjectCounts count_objects(GameState const &game) {
	ObjectCounts counts;
	btCollisionObjectArray const &objects = game.world->getCollisionObjectArray();
	for (int i = 0; i < objects.size(); ++i) {
		btCollisionObject const *object = objects[i];
		switch (object->getCollisionShape()->getShapeType()) {
		case CAPSULE_SHAPE_PROXYTYPE:
			(object->getUserIndex() == -1 ? counts.static_capsules : counts.player_capsules) += 1;
			break;
		case SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE: counts.level_meshes += 1; break;
		case STATIC_PLANE_PROXYTYPE: counts.walls += 1; break;
		case BOX_SHAPE_PROXYTYPE: counts.boxes += 1; break;
		case CYLINDER_SHAPE_PROXYTYPE: counts.harpoons += 1; break;
		default: ADD_FAILURE() << "unexpected shape type " << object->getCollisionShape()->getShapeType();
		}
	}
	return counts;
}

// The point that the held harpoon's tail has to reach on the way back (in the player's frame,
// ahead of the held harpoon), as the level puts it.
glm::vec3 gun_point(GameState const &game, Player const &player) {
	// Applies the harpoon offset, then shifts it 0.25 along the player's local +y, then places the
	// result in the world. In the arena that point is (0.3, 0.95, 1) in the player's frame, since
	// the harpoon offset is (0.3, 0.7, 1).
	return matrix_to_pose(pose_to_matrix(player.position, player.rotation) * glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.25f, 0.0f))
		* game.harpoon_to_player).first;
}

glm::vec3 harpoon_tail(Harpoon const &harpoon) {
	// The point 0.25 back along the harpoon's local z, its long axis. The returning-harpoon test
	// measures the tail against gun_point.
	return matrix_to_pose(pose_to_matrix(harpoon.position, harpoon.rotation) * glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -0.25f))).first;
}

glm::vec3 eye_of(GameState const &game, Player const &player) {
	// In the arena the eye sits at (0, 0.4, 1) in the player's frame, from the camera's offset.
	return matrix_to_pose(pose_to_matrix(player.position, player.rotation) * game.camera_to_player).first;
}

} // namespace

// ---------------------------------------------------------------- poses

TEST(GameStatePoses, MatrixToPoseUndoesPoseToMatrix) {
	glm::vec3 const position(1.0f, -2.0f, 3.5f);
	glm::quat const rotation = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f)));
	// The position and rotation go through a 4 × 4 matrix and back.
	auto [p, r] = matrix_to_pose(pose_to_matrix(position, rotation));
	expect_vec3_near(p, position, 1e-5f);
	// q and -q give the same rotation, so the check compares |dot| with 1 rather than the
	// components.
	EXPECT_NEAR(std::abs(glm::dot(r, rotation)), 1.0f, 1e-5f);
}

TEST(GameStatePoses, ForwardIsLocalPlusY) {
	expect_vec3_near(forward_of(Identity), {0.0f, 1.0f, 0.0f}, 1e-6f);
	// A quarter turn about z takes +y to -x.
	expect_vec3_near(forward_of(glm::angleAxis(0.5f * Pi, glm::vec3(0.0f, 0.0f, 1.0f))), {-1.0f, 0.0f, 0.0f}, 1e-6f);
}

TEST(GameStatePoses, AcceptsOnlyFiniteInBoxUnitRotations) {
	float const inf = std::numeric_limits<float>::infinity();
	float const nan = std::numeric_limits<float>::quiet_NaN();
	struct Case {
		char const *what;
		glm::vec3 position;
		glm::vec3 velocity;
		glm::quat rotation;
		bool accepted;
	};
	// The two box cases put the limit between 500, which is accepted on its face, and 500.5, which
	// is rejected. Rotations must also be close to unit length: 0 and 1e20 both fail.
	Case const cases[] = {
		{"ordinary", {1.0f, 2.0f, 3.0f}, {0.0f, 1.0f, 0.0f}, Identity, true},
		{"on the box's face", {500.0f, -500.0f, 0.0f}, Zero, Identity, true},
		{"NaN position", {nan, 0.0f, 0.0f}, Zero, Identity, false},
		{"infinite velocity", Zero, {0.0f, -inf, 0.0f}, Identity, false},
		{"NaN rotation", Zero, Zero, glm::quat(nan, 0.0f, 0.0f, 0.0f), false},
		{"outside the box", {0.0f, 0.0f, 500.5f}, Zero, Identity, false},
		{"far outside the box", {1e30f, 0.0f, 0.0f}, Zero, Identity, false},
		{"zero rotation", Zero, Zero, glm::quat(0.0f, 0.0f, 0.0f, 0.0f), false},
		{"huge rotation", Zero, Zero, glm::quat(1e20f, 0.0f, 0.0f, 0.0f), false},
	};
	for (Case const &c : cases) {
		EXPECT_EQ(GameState::accepts_pose(c.position, c.velocity, c.rotation), c.accepted) << c.what;
	}
}

// ---------------------------------------------------------------- level set-up

TEST(GameStateLevel, OnMeshSortsObjectsByName) {
	struct Case {
		char const *name;
		char const *mesh;
		int static_capsules;
		int level_meshes;
	};
	// Each case names one object and the capsule and mesh counts that its name should produce.
	Case const cases[] = {
		{"Player", "Cube", 1, 0},
		{"PlayerCL", "Cube", 0, 1}, // more than "Player": the "CL" test decides
		{"Rock_CL", "Cube", 0, 1},
		{"CL_GM_Spawn_Team1", "Cube", 0, 1}, // "CL" comes before "GM"
		{"GM_Spawn_Team1", "Cube", 0, 0}, // a spawn point only
		{"Kelp", "Missing", 0, 0}, // means nothing, so its mesh is never looked up
		{"rock_cl", "Cube", 0, 0}, // names are case-sensitive
	};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case builds its own level: the bounds plus the one object under test.
		Level level;
		level.add("GM_Bounds", "Cube", {0.0f, 0.0f, 5.0f}, {60.0f, 40.0f, 10.0f});
		// The position is arbitrary. Only the name and the mesh decide what the set-up makes of
		// the object.
		level.add(c.name, c.mesh, {1.0f, 2.0f, 3.0f});
		::testing::internal::CaptureStdout();
		GameState &game = level.build();
		std::string const out = ::testing::internal::GetCapturedStdout();
		// Even "Kelp, Missing" is printed, so the printed line does not depend on whether the mesh
		// exists.
		EXPECT_THAT(out, HasSubstr(std::string(c.name) + ", " + c.mesh + "\n"));
		ObjectCounts const counts = count_objects(game);
		EXPECT_EQ(counts.static_capsules, c.static_capsules);
		EXPECT_EQ(counts.level_meshes, c.level_meshes);
		// The bounds always give six walls. Two boxes appear even though no level here has a
		// treasure object.
		EXPECT_EQ(counts.walls, 6);
		EXPECT_EQ(counts.boxes, 2);
	}
}

TEST(GameStateLevel, SpawnBoundsAndOffsetsComeFromTheirObjects) {
	Level level;
	level.add("GM_Bounds", "Cube", {0.0f, 0.0f, 5.0f}, {60.0f, 40.0f, 10.0f});
	glm::quat const turn = glm::angleAxis(0.5f, glm::vec3(0.0f, 0.0f, 1.0f));
	// Only the position and rotation are checked, so the scale of 3 does not change the spawn.
	level.add("GM_Spawn_Team2", "Cube", {7.0f, 8.0f, 9.0f}, glm::vec3(3.0f), Scene::NoParent, turn);
	// Contains "CL" and "GM": a level mesh, never the bounds.
	level.add("CL_GM_Bounds", "Cube", {0.0f, 0.0f, 0.0f}, glm::vec3(1000.0f));
	uint32_t const player = level.add("Player", "Cube", {0.0f, 0.0f, 2.0f});
	uint32_t const gun = level.add("Gun", "Gun", {0.25f, 0.5f, 1.0f}, glm::vec3(1.0f), player);
	level.add("Harpoon", "Harpoon", {0.0f, 0.5f, 0.0f}, glm::vec3(1.0f), gun);
	uint32_t const camera = level.add("Camera", "", {0.0f, 0.5f, 1.5f}, glm::vec3(1.0f), player);
	level.scene.add_camera(camera, 60.0f, 0.01f);
	::testing::internal::CaptureStdout();
	GameState &game = level.build();
	::testing::internal::GetCapturedStdout();

	// Tolerance 0: the spawn position is copied exactly from the transform.
	expect_vec3_near(game.spawn_positions[1], {7.0f, 8.0f, 9.0f}, 0.0f);
	EXPECT_EQ(game.spawn_rotations[1], turn);
	// Half of the 60-unit width on either side of x = 0.
	EXPECT_NEAR(game.bounds_min.x(), -30.0f, 1e-4f);
	EXPECT_NEAR(game.bounds_max.z(), 10.0f, 1e-4f);
	// Offsets are each transform's own, relative to its parent.
	expect_vec3_near(glm::vec3(game.harpoon_to_player[3]), {0.25f, 1.0f, 1.0f}, 1e-6f);
	expect_vec3_near(glm::vec3(game.camera_to_player[3]), {0.0f, 0.5f, 1.5f}, 1e-6f);
}

TEST(GameStateLevel, EarliestTreasureRecordOfANameWins) {
	Level level;
	level.add("GM_Bounds", "Cube", {0.0f, 0.0f, 5.0f}, {60.0f, 40.0f, 10.0f});
	level.add("Treasure1", "", {1.0f, 2.0f, 3.0f});
	level.add("Treasure2", "", {-4.0f, 0.0f, 1.0f});
	// A second transform named Treasure1, later in the file. Its position must lose to the first
	// one's.
	level.add("Treasure1", "", {4.0f, 5.0f, 6.0f});
	::testing::internal::CaptureStdout();
	GameState &game = level.build();
	::testing::internal::GetCapturedStdout();
	// The transform list runs newest first, so the first record of the file is seen last.
	expect_vec3_near(game.treasure_homes[0], {1.0f, 2.0f, 3.0f}, 0.0f);
	expect_vec3_near(game.treasures[0].position, {1.0f, 2.0f, 3.0f}, 0.0f);
	// Treasure1 belongs to team 0 and Treasure2 to team 1, the same shift by one as the spawn
	// names.
	EXPECT_EQ(game.treasures[0].team, 0);
	EXPECT_EQ(game.treasures[1].team, 1);
	// A holder of -1 means nobody carries the treasure.
	EXPECT_EQ(game.treasures[0].holder, -1);
	expect_vec3_near(game.treasure_homes[1], {-4.0f, 0.0f, 1.0f}, 0.0f);
	// The boxes stand where the treasures rest.
	btVector3 const box = game.treasure_objects[0]->getWorldTransform().getOrigin();
	expect_vec3_near({box.x(), box.y(), box.z()}, {1.0f, 2.0f, 3.0f}, 0.0f);
	// Slot 1's box carries user index 101 and points back at its treasure record. Contact code can
	// use these to tell a box from a player (an id) or level geometry (-1).
	EXPECT_EQ(game.treasure_objects[1]->getUserIndex(), 101);
	EXPECT_EQ(game.treasure_objects[1]->getUserPointer(), &game.treasures[1]);
}

TEST(GameStateLevel, BoundsBecomeSixWallsWithARaisedCeiling) {
	Level level;
	// A unit cube scaled to 20 × 40 × 5 and centred at z = 2.5: (-10, -20, 0) to (10, 20, 5).
	level.add("GM_Bounds", "Cube", {0.0f, 0.0f, 2.5f}, {20.0f, 40.0f, 5.0f});
	::testing::internal::CaptureStdout();
	GameState &game = level.build();
	::testing::internal::GetCapturedStdout();
	// bounds_min and bounds_max keep the cube's true extent: z runs from 0 to 5 even though the
	// ceiling wall is placed higher.
	EXPECT_NEAR(game.bounds_min.x(), -10.0f, 1e-4f);
	EXPECT_NEAR(game.bounds_min.y(), -20.0f, 1e-4f);
	EXPECT_NEAR(game.bounds_min.z(), 0.0f, 1e-4f);
	EXPECT_NEAR(game.bounds_max.x(), 10.0f, 1e-4f);
	EXPECT_NEAR(game.bounds_max.y(), 20.0f, 1e-4f);
	EXPECT_NEAR(game.bounds_max.z(), 5.0f, 1e-4f);

	struct Wall {
		btVector3 normal;
		float constant;
	};
	// Each plane satisfies normal · p = constant. The floor (0, 0, 1) with constant 0 is z = 0,
	// and the x wall (1, 0, 0) with constant -10 is x = -10. The ceiling (0, 0, -1) with constant
	// -15 is z = 15, ten units above the bounds' top at 5.
	Wall const expected[6] = {
		{{1, 0, 0}, -10.0f}, {{0, 1, 0}, -20.0f}, {{0, 0, 1}, 0.0f},
		{{-1, 0, 0}, -10.0f}, {{0, -1, 0}, -20.0f}, {{0, 0, -1}, -15.0f},
	};
	std::vector<btStaticPlaneShape const *> walls;
	btCollisionObjectArray const &objects = game.world->getCollisionObjectArray();
	for (int i = 0; i < objects.size(); ++i) {
		if (objects[i]->getCollisionShape()->getShapeType() == STATIC_PLANE_PROXYTYPE) {
			walls.push_back(static_cast<btStaticPlaneShape const *>(objects[i]->getCollisionShape()));
		}
	}
	// The walls are compared in world order: the three minimum faces first, then the three maximum
	// faces.
	ASSERT_EQ(walls.size(), 6u);
	for (size_t i = 0; i < 6; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(walls[i]->getPlaneNormal(), expected[i].normal);
		EXPECT_NEAR(walls[i]->getPlaneConstant(), expected[i].constant, 1e-4f);
	}
}

TEST(GameStateLevel, SharedMeshIsBuiltOnceAndScaledPerObject) {
	Level level;
	level.add("GM_Bounds", "Cube", {0.0f, 0.0f, 5.0f}, {60.0f, 40.0f, 10.0f});
	// This rock and the next both use "Cube". The bounds use it too, but the bounds are not kept
	// as a level mesh.
	level.add("Rock_CL", "Cube", {-5.0f, 0.0f, 2.0f}, glm::vec3(1.0f));
	level.add("Rock_CL.001", "Cube", {5.0f, 0.0f, 2.0f}, {2.0f, 3.0f, 4.0f});
	::testing::internal::CaptureStdout();
	GameState &game = level.build();
	std::string const out = ::testing::internal::GetCapturedStdout();
	// The message is printed once, when the second rock reuses the shape that the first rock
	// built.
	EXPECT_EQ(count_lines(out, "identical mesh found"), 1);
	// The bounds' own shape is not kept.
	ASSERT_EQ(game.level_shapes.size(), 1u);
	// at() throws if "Cube" is not a key, so a wrongly named key fails here.
	btBvhTriangleMeshShape const *shared = game.level_shapes.at("Cube");

	std::vector<btVector3> scales;
	btCollisionObjectArray const &objects = game.world->getCollisionObjectArray();
	for (int i = 0; i < objects.size(); ++i) {
		btCollisionShape const *shape = objects[i]->getCollisionShape();
		if (shape->getShapeType() != SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE) continue;
		auto const *scaled = static_cast<btScaledBvhTriangleMeshShape const *>(shape);
		// Every level object wraps the one shared shape. Each has its own scaled wrapper, which is
		// also its user pointer, and the user index -1.
		EXPECT_EQ(scaled->getChildShape(), shared);
		EXPECT_EQ(objects[i]->getUserPointer(), scaled);
		EXPECT_EQ(objects[i]->getUserIndex(), -1);
		scales.push_back(scaled->getLocalScaling());
	}
	ASSERT_EQ(scales.size(), 2u);
	// The scales come in the order the objects were added: first the unit rock, then the 2 × 3 × 4
	// one.
	EXPECT_EQ(scales[0], btVector3(1.0f, 1.0f, 1.0f));
	EXPECT_EQ(scales[1], btVector3(2.0f, 3.0f, 4.0f));
}

TEST(GameStateLevel, MissingOrBrokenMeshesFailTheSetUp) {
	struct Case {
		char const *object;
		char const *mesh;
		char const *message;
	};
	Case const cases[] = {
		{"Rock_CL", "Nope", "Looking up mesh 'Nope' that doesn't exist."},
		{"GM_Bounds", "Gone", "Looking up mesh 'Gone' that doesn't exist."},
		// A mesh the file lists with no triangles cannot become a bounding-volume hierarchy.
		{"Hole_CL", "Empty", "Collision mesh 'Empty' has no triangles."},
	};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.object);
		Level level;
		// The Empty mesh has one vertex and no triangles. It is added in every case, but only the
		// third case uses it.
		level.collision.add_mesh("Empty", {glm::vec3(0.0f)}, {});
		// Adds a valid mesh user first, so that the failure comes from the case's object alone.
		level.add("Rock_CL", "Cube", {0.0f, 0.0f, 0.0f});
		level.add(c.object, c.mesh, {0.0f, 0.0f, 0.0f});
		::testing::internal::CaptureStdout();
		try {
			level.build();
			// Reached only if build() returns normally. Any exception other than
			// std::runtime_error would escape the test.
			ADD_FAILURE() << "no exception";
		} catch (std::runtime_error const &e) {
			EXPECT_STREQ(e.what(), c.message);
		}
		::testing::internal::GetCapturedStdout();
	}
}

// ---------------------------------------------------------------- players

TEST(GameStatePlayers, AddPlayerSpawnsWithAHeldHarpoon) {
	Level level;
	GameState &game = arena(level);
	// The arena's own objects. Each add_player call is checked against this count.
	int const objects_before = game.world->getNumCollisionObjects();

	game.add_player(5, 1, "diver five");
	EXPECT_EQ(game.player_count, 1);
	Player const &player = game.players.at(5);
	// Team 1 spawns at spawn_positions[1], exactly, with the matching rotation.
	expect_vec3_near(player.position, game.spawn_positions[1], 0.0f);
	EXPECT_EQ(player.rotation, game.spawn_rotations[1]);
	EXPECT_EQ(player.team, 1);
	EXPECT_EQ(player.name, "diver five");
	EXPECT_FALSE(player.has_treasure0 || player.has_treasure1 || player.stunned || player.fire || player.grab);
	Harpoon const &harpoon = game.harpoons.at(5);
	EXPECT_EQ(harpoon.owner, 5);
	EXPECT_EQ(harpoon.state, HarpoonState::Held);
	// A held harpoon starts at the player's pose times harpoon_to_player.
	expect_vec3_near(harpoon.position, matrix_to_pose(pose_to_matrix(player.position, player.rotation) * game.harpoon_to_player).first, 1e-5f);
	EXPECT_EQ(game.harpoon_stuck_timers.at(5), 0.0f);
	EXPECT_EQ(game.stun_timers.at(5), 0.0f);
	// The pair holds the body first and the harpoon second. Both carry the player's id and point
	// at their own record.
	auto const [body, harpoon_object] = game.player_objects.at(5);
	EXPECT_EQ(body->getUserIndex(), 5);
	EXPECT_EQ(body->getUserPointer(), &player);
	EXPECT_EQ(harpoon_object->getUserIndex(), 5);
	EXPECT_EQ(harpoon_object->getUserPointer(), &harpoon);
	EXPECT_EQ(game.world->getNumCollisionObjects(), objects_before + 2);

	// The same id again replaces the records in place and adds a second pair of objects.
	game.add_player(5, 0, "again");
	EXPECT_EQ(game.player_count, 2);
	// The record keeps its address and is overwritten. The objects from the first call stay in the
	// world and still point at it.
	EXPECT_EQ(&game.players.at(5), &player);
	EXPECT_EQ(player.team, 0);
	EXPECT_EQ(game.world->getNumCollisionObjects(), objects_before + 4);
	EXPECT_EQ(body->getUserPointer(), &player);
}

TEST(GameStatePlayers, BodyStandsOnThePositionTiltedByTeam) {
	Level level;
	GameState &game = arena(level);
	game.add_player(0, 0, "red");
	game.add_player(1, 1, "blue");
	// The update moves the bodies to these positions. The checks below read the bodies' world
	// transforms.
	game.players.at(0).position = glm::vec3(0.0f, 0.0f, 5.0f);
	game.players.at(1).position = glm::vec3(3.0f, 0.0f, 5.0f);
	// Rotations must not matter.
	game.players.at(0).rotation = glm::angleAxis(1.0f, glm::vec3(0.0f, 0.0f, 1.0f));
	update_printing(game, 0.05f);

	struct Case {
		int32_t id;
		btVector3 origin;
		float angle;
	};
	// Team 0's body sits 1 above its position, tilted -1.2 rad about y. Team 1's sits 0.85 above,
	// tilted +1.2 rad. Player 0's turn about z above leaves both unchanged.
	Case const cases[] = {{0, {0.0f, 0.0f, 6.0f}, -1.2f}, {1, {3.0f, 0.0f, 5.85f}, 1.2f}};
	for (Case const &c : cases) {
		btTransform const &placed = game.player_objects.at(c.id).first->getWorldTransform();
		EXPECT_NEAR(placed.getOrigin().distance(c.origin), 0.0f, 1e-5f);
		btQuaternion const expected(btVector3(0.0f, 1.0f, 0.0f), c.angle);
		// Compared by |dot|, because a quaternion and its negation are the same rotation.
		EXPECT_NEAR(std::abs(placed.getRotation().dot(expected)), 1.0f, 1e-6f) << "player " << c.id;
	}
}

// ---------------------------------------------------------------- harpoons

TEST(GameStateHarpoons, FireIsRefusedWhileCarryingStunnedOrWithTheHarpoonOut) {
	struct Case {
		char const *what;
		bool carrying;
		bool stunned;
		HarpoonState state;
		bool fires;
	};
	Case const cases[] = {
		{"free", false, false, HarpoonState::Held, true},
		{"carrying", true, false, HarpoonState::Held, false},
		{"stunned", false, true, HarpoonState::Held, false},
		{"flying", false, false, HarpoonState::Flying, false},
		{"stuck", false, false, HarpoonState::Stuck, false},
		{"returning", false, false, HarpoonState::Returning, false},
	};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.what);
		Level level;
		GameState &game = arena(level);
		game.add_player(0, 1, "shooter");
		Player &player = game.players.at(0);
		Harpoon &harpoon = game.harpoons.at(0);
		// In this case only has_treasure0 is set. It stands for any carried treasure.
		player.has_treasure0 = c.carrying;
		player.stunned = c.stunned;
		// A harpoon that is not held is put 8 ahead with an upward velocity of 1. A new shot would
		// set forward × 12 instead, so the velocity shows whether one happened.
		if (c.state != HarpoonState::Held) {
			// Out in open water, far from everything.
			harpoon.state = c.state;
			harpoon.position = player.position + glm::vec3(0.0f, 8.0f, 0.0f);
			harpoon.velocity = glm::vec3(0.0f, 0.0f, 1.0f);
		}
		player.fire = true;
		update_printing(game, 0.05f);
		// The fire request is used up in every case, whether or not the shot is allowed.
		EXPECT_FALSE(player.fire);
		if (c.fires) {
			EXPECT_EQ(harpoon.state, HarpoonState::Flying);
			expect_vec3_near(harpoon.velocity, forward_of(player.rotation) * 12.0f, 1e-5f);
		} else {
			// When the harpoon is out, only the velocity is checked. Its state may still change
			// under its own rules during the update.
			EXPECT_NE(harpoon.velocity, forward_of(player.rotation) * 12.0f);
			if (c.state == HarpoonState::Held) {
				EXPECT_EQ(harpoon.state, HarpoonState::Held);
			}
		}
	}
}

TEST(GameStateHarpoons, FliesAtTwelveAndTurnsBackFifteenFromItsOwner) {
	struct Case {
		char const *what;
		float owner_step; // owner's motion along -y per update
	};
	Case const cases[] = {{"owner still", 0.0f}, {"owner backing away", 0.3f}};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.what);
		Level level;
		GameState &game = arena(level);
		game.add_player(0, 1, "shooter"); // team 1's spawn looks along +y into open water
		Player &player = game.players.at(0);
		Harpoon &harpoon = game.harpoons.at(0);
		player.fire = true;
		update_printing(game, 0.05f);
		ASSERT_EQ(harpoon.state, HarpoonState::Flying);

		// The firing update counts as the first. The cap of 100 stops the loop if the harpoon
		// never turns back.
		int updates = 1;
		while (harpoon.state == HarpoonState::Flying && updates < 100) {
			player.position.y -= c.owner_step;
			glm::vec3 const before = harpoon.position;
			// Measured before the update, from the player's position (not the gun) to the harpoon.
			float const distance = glm::distance(before, player.position);
			update_printing(game, 0.05f);
			++updates;
			// The update that starts at 15 or more turns the harpoon back without moving it.
			if (distance >= 15.0f) {
				EXPECT_EQ(harpoon.state, HarpoonState::Returning) << "at distance " << distance;
				expect_vec3_near(harpoon.position, before, 0.0f); // it does not move in that update
			} else {
				ASSERT_EQ(harpoon.state, HarpoonState::Flying) << "at distance " << distance;
				// Otherwise the harpoon flies 12 × 0.05 = 0.6 along +y in each 0.05 s update.
				expect_vec3_near(harpoon.position - before, {0.0f, 0.6f, 0.0f}, 1e-4f);
			}
		}
		EXPECT_EQ(harpoon.state, HarpoonState::Returning);
		if (c.owner_step > 0.0f) {
			// When the owner backs away, the gap grows by 0.6 + 0.3 = 0.9 per update, so 15 is
			// reached in well under 20 updates.
			EXPECT_LT(updates, 20);
		}
	}
}

TEST(GameStateHarpoons, StuckForASecondThenBackToHeld) {
	Level level;
	GameState &game = arena(level);
	game.add_player(0, 0, "shooter"); // team 0's spawn looks along +y at the rock
	Player &player = game.players.at(0);
	Harpoon &harpoon = game.harpoons.at(0);
	// A reference into the map entry, so it follows the timer through both shots.
	float &timer = game.harpoon_stuck_timers.at(0);

	for (int shot = 0; shot < 2; ++shot) {
		SCOPED_TRACE(shot);
		player.fire = true;
		// The rock is 9 ahead at 0.6 per update, so 40 updates are enough to reach it.
		for (int i = 0; i < 40 && harpoon.state != HarpoonState::Stuck; ++i) update_printing(game, 0.05f);
		ASSERT_EQ(harpoon.state, HarpoonState::Stuck);
		// The update in which the harpoon sticks already counts its 0.05 s, on both shots.
		EXPECT_FLOAT_EQ(timer, 0.05f); // counted from 0 every time it sticks

		glm::vec3 const stuck_at = harpoon.position;
		while (harpoon.state == HarpoonState::Stuck) {
			float const before = timer;
			// With 0.25 s steps the timer reads 0.05, 0.30, 0.55, 0.80 and then 1.05. The update
			// that begins at 1.05 frees the harpoon and zeroes the timer.
			update_printing(game, 0.25f);
			if (before >= 1.0f) {
				EXPECT_EQ(harpoon.state, HarpoonState::Returning);
				EXPECT_EQ(timer, 0.0f);
			} else {
				ASSERT_EQ(harpoon.state, HarpoonState::Stuck);
				EXPECT_FLOAT_EQ(timer, before + 0.25f);
				expect_vec3_near(harpoon.position, stuck_at, 0.0f);
			}
		}
		for (int i = 0; i < 100 && harpoon.state == HarpoonState::Returning; ++i) update_printing(game, 0.05f);
		ASSERT_EQ(harpoon.state, HarpoonState::Held);
		// One more update after it is caught puts the harpoon back at the gun offset.
		update_printing(game, 0.05f);
		expect_vec3_near(harpoon.position, matrix_to_pose(pose_to_matrix(player.position, player.rotation) * game.harpoon_to_player).first, 1e-5f);
	}
}

TEST(GameStateHarpoons, ReturningHarpoonIsCaughtAtTheGunAtASteadyTick) {
	// At a steady tick a returning harpoon's steps have one length; it must still come home
	// whatever the way left is (with whole steps it could swing across the gun point for ever).
	for (float way : {0.05f, 0.65f, 1.4f, 3.0f, 5.2f}) {
		for (float elapsed : {0.05f, 0.0302f}) {
			SCOPED_TRACE(testing::Message() << "way " << way << ", elapsed " << elapsed);
			Level level;
			GameState &game = arena(level);
			game.add_player(0, 1, "catcher");
			Player const &player = game.players.at(0);
			Harpoon &harpoon = game.harpoons.at(0);
			// This first update puts the held harpoon at the gun, so that harpoon_tail starts from
			// its held pose.
			update_printing(game, elapsed); // places the harpoon at the gun
			harpoon.state = HarpoonState::Returning;
			// Shifts the harpoon so that its tail lies exactly `way` beyond the gun point along
			// +y, the team 1 player's forward direction.
			glm::vec3 const offset = glm::vec3(0.0f, way, 0.0f) + gun_point(game, player) - harpoon_tail(harpoon);
			harpoon.position += offset;

			// Whole steps of 12 × elapsed are needed to cover the way. For example, way 0.65 at
			// 0.05 s gives steps of 0.6 and ceil(1.08) = 2, leaving 0.05 after the first step. At
			// 0.0302 s the steps are 0.3624, and 5.2 needs 15 of them.
			int const steps = int(std::ceil(way / (12.0f * elapsed)));
			for (int i = 0; i < steps; ++i) {
				float const distance = glm::distance(harpoon_tail(harpoon), gun_point(game, player));
				update_printing(game, elapsed);
				// Once the tail is within 0.1 of the gun point, the update just run is the
				// catching one. The update after the loop must then find the harpoon held.
				if (distance < 0.1f) break;
				EXPECT_EQ(harpoon.state, HarpoonState::Returning);
				// While returning, the harpoon moves at 12 along -y, back toward the gun.
				expect_vec3_near(harpoon.velocity, {0.0f, -12.0f, 0.0f}, 1e-3f);
			}
			update_printing(game, elapsed);
			EXPECT_EQ(harpoon.state, HarpoonState::Held);
		}
	}
}

TEST(GameStateHarpoons, HitsStunOthersButNotTheOwner) {
	struct Case {
		char const *what;
		int32_t victim_team; // -1: the shooter alone, harpoon inside its own body
		bool stunned;
	};
	Case const cases[] = {
		{"opponent", 0, true},
		{"team-mate", 1, true},
		{"own body", -1, false},
	};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.what);
		Level level;
		GameState &game = arena(level);
		game.add_player(0, 1, "shooter");
		Player &shooter = game.players.at(0);
		Harpoon &harpoon = game.harpoons.at(0);
		if (c.victim_team < 0) {
			update_printing(game, 0.05f);
			harpoon.state = HarpoonState::Flying;
			// A harpoon that does not move, placed inside the shooter's own body, must neither
			// stun it nor stop.
			harpoon.position = shooter.position + glm::vec3(0.0f, 0.0f, 1.0f); // the body's centre
			harpoon.velocity = glm::vec3(0.0f, 0.0f, 0.0f);
			update_printing(game, 0.05f);
			EXPECT_FALSE(shooter.stunned);
			EXPECT_EQ(harpoon.state, HarpoonState::Flying);
			continue;
		}
		game.add_player(1, c.victim_team, "victim");
		Player &victim = game.players.at(1);
		// Three units down the line of fire.
		victim.position = matrix_to_pose(pose_to_matrix(shooter.position, shooter.rotation) * game.harpoon_to_player).first
			+ forward_of(shooter.rotation) * 3.0f - glm::vec3(0.0f, 0.0f, 1.0f);
		// A stun timer already running must be restarted at 0 by the new hit.
		game.stun_timers.at(1) = 2.0f;
		shooter.fire = true;
		// At 0.6 per update the harpoon covers the 3 units well within 20 updates. The loop stops
		// at the first stun.
		for (int i = 0; i < 20 && !victim.stunned; ++i) update_printing(game, 0.05f);
		EXPECT_EQ(victim.stunned, c.stunned);
		EXPECT_EQ(game.stun_timers.at(1), 0.0f);
		// Hitting a player sends the harpoon straight back, whether it hit a team-mate or an
		// opponent.
		EXPECT_EQ(harpoon.state, HarpoonState::Returning);
		EXPECT_FALSE(shooter.stunned);
	}
}

TEST(GameStateHarpoons, StuckHarpoonStunsWhoeverSwimsIntoIt) {
	Level level;
	GameState &game = arena(level);
	game.add_player(0, 1, "shooter");
	game.add_player(1, 0, "swimmer");
	Harpoon &harpoon = game.harpoons.at(0);
	// One update first, so that both bodies are in the world before the harpoon is placed.
	update_printing(game, 0.05f);
	harpoon.state = HarpoonState::Stuck;
	harpoon.position = glm::vec3(0.0f, 10.0f, 5.0f);
	game.harpoon_stuck_timers.at(0) = 0.5f;
	Player &swimmer = game.players.at(1);
	// The position is set 1 below the harpoon, so that the team 0 body, lifted by 1, is centred on
	// it.
	swimmer.position = harpoon.position - glm::vec3(0.0f, 0.0f, 1.0f); // body centre on the harpoon
	update_printing(game, 0.05f);
	EXPECT_TRUE(swimmer.stunned);
	EXPECT_EQ(harpoon.state, HarpoonState::Returning);
	EXPECT_EQ(game.harpoon_stuck_timers.at(0), 0.0f);
}

// ---------------------------------------------------------------- stun and treasures

TEST(GameStateTreasures, StunDropsTheTreasureWhichSinksTwicePerUpdate) {
	Level level;
	GameState &game = arena(level);
	game.add_player(0, 0, "carrier");
	Player &carrier = game.players.at(0);
	carrier.position = glm::vec3(0.0f, 0.0f, 5.0f);
	carrier.has_treasure1 = true;
	// Carrying is set on both sides, the player's flag and the treasure's holder, as the grab code
	// would set them.
	game.treasures[1].holder = 0;
	update_printing(game, 0.05f);
	glm::vec3 const carried = game.treasures[1].position;
	// A carried treasure follows the carrier's pose times treasure_to_player.
	expect_vec3_near(carried, matrix_to_pose(pose_to_matrix(carrier.position, carrier.rotation) * game.treasure_to_player).first, 1e-5f);

	carrier.stunned = true;
	// Two sinks of 0.01 each, printed as two lines, whatever the update's length. The 2.5 s only
	// feeds the stun timer.
	std::string const out = update_printing(game, 2.5f);
	EXPECT_FALSE(carrier.has_treasure1);
	EXPECT_EQ(game.treasures[1].holder, -1);
	EXPECT_TRUE(game.treasure_dropping[1]);
	EXPECT_EQ(count_lines(out, "treasure 1 is dropping "), 2);
	EXPECT_NEAR(game.treasures[1].position.z, carried.z - 0.02f, 1e-5f);
	EXPECT_TRUE(carrier.stunned);
	EXPECT_EQ(game.stun_timers.at(0), 2.5f);

	// A treasure grabbed while stunned is dropped in the same update.
	carrier.position = game.treasures[1].position - (eye_of(game, carrier) - carrier.position) - glm::vec3(0.0f, 0.5f, 0.0f);
	carrier.grab = true;
	update_printing(game, 2.5f);
	EXPECT_FALSE(carrier.has_treasure1);
	EXPECT_EQ(game.treasures[1].holder, -1);
	// At 2.5 s the carrier was still stunned. After a second 2.5 s update it is not.
	EXPECT_FALSE(carrier.stunned); // 5 s counted
}

TEST(GameStateTreasures, SinkingStopsBelowTheFloor) {
	struct Case {
		float z;
		float after;
		bool still_dropping;
		int messages;
	};
	// Sinks of 0.01 stop once z is below the floor at 0. From 0.015: 0.005, then -0.005, then
	// stop, with 2 lines. From 0.005: one sink to -0.005, with 1 line. From 1.0: 0.98 after two
	// sinks, still dropping.
	Case const cases[] = {
		{0.015f, -0.005f, false, 2},
		{0.005f, -0.005f, false, 1},
		{1.0f, 0.98f, true, 2},
	};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.z);
		Level level;
		GameState &game = arena(level);
		game.treasures[0].position = glm::vec3(-20.0f, 5.0f, c.z);
		game.treasure_dropping[0] = true;
		std::string const out = update_printing(game, 0.05f);
		EXPECT_NEAR(game.treasures[0].position.z, c.after, 1e-6f);
		EXPECT_EQ(game.treasure_dropping[0], c.still_dropping);
		EXPECT_EQ(count_lines(out, "treasure 0 is dropping "), c.messages);
		EXPECT_EQ(count_lines(out, "treasure 1 is dropping "), 0);
	}
}

TEST(GameStateTreasures, LooseTreasureAwayFromHomeReturnsAfterThirtySeconds) {
	struct Case {
		float away;
		int updates_to_return; // of 10 s each; 0: never
	};
	Case const cases[] = {{2.0f, 4}, {0.5f, 0}};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.away);
		Level level;
		GameState &game = arena(level);
		glm::vec3 const home = game.treasure_homes[1];
		// Moved straight off its home along +y. The 0.5 case does not count as away.
		game.treasures[1].position = home + glm::vec3(0.0f, c.away, 0.0f);
		for (int update = 1; update <= 6; ++update) {
			// With 10 s updates, a treasure 2 away first reads as home after the fourth update,
			// and stays there.
			update_printing(game, 10.0f);
			bool const returned = c.updates_to_return != 0 && update >= c.updates_to_return;
			EXPECT_EQ(game.treasures[1].position == home, returned) << "update " << update;
		}
		// Both a returned treasure and one that never left end with a return timer of 0.
		EXPECT_EQ(game.treasure_return_timers[1], 0.0f);
	}
}

TEST(GameStateTreasures, GrabTakesOnlyTheOtherTeamsTreasureWithinReach) {
	struct Case {
		char const *what;
		int32_t team;
		int treasure;
		float gap; // from the eye to the box's near face
		bool already_carrying;
		bool takes;
	};
	Case const cases[] = {
		{"team 0 takes treasure 1", 0, 1, 0.5f, false, true},
		{"team 1 takes treasure 0", 1, 0, 1.2f, false, true},
		{"own team's treasure", 0, 0, 0.5f, false, false},
		{"out of reach", 0, 1, 1.6f, false, false},
		{"already carrying", 0, 1, 0.5f, true, false},
	};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.what);
		Level level;
		GameState &game = arena(level);
		game.add_player(0, c.team, "grabber");
		Player &player = game.players.at(0);
		glm::vec3 const box = game.treasures[size_t(c.treasure)].position;
		glm::vec3 const eye_offset = eye_of(game, player) - player.position;
		// The box's centre minus the eye offset minus (0.25 + gap) along y. This puts the eye
		// `gap` short of the near face, with the box's half-depth taken as 0.25.
		player.position = box - eye_offset - glm::vec3(0.0f, 0.25f + c.gap, 0.0f);
		// A team 0 player already marked as carrying treasure 0 asks for treasure 1. The grab is
		// refused and the flag is cleared.
		player.has_treasure0 = c.already_carrying;
		// The first update puts the bodies in the world, so the grab's ray in the next update can
		// hit the box.
		update_printing(game, 0.05f); // bodies in place for the ray
		player.grab = true;
		std::string const out = update_printing(game, 0.05f);
		// The grab request is used up in every case, whether or not it takes anything.
		EXPECT_FALSE(player.grab);
		EXPECT_EQ(game.treasures[size_t(c.treasure)].holder, c.takes ? 0 : -1);
		EXPECT_EQ(c.treasure == 1 ? player.has_treasure1 : player.has_treasure0, c.takes);
		if (c.already_carrying) {
			EXPECT_THAT(out, HasSubstr("giving up on the treasure\n"));
			EXPECT_FALSE(player.has_treasure0);
		}
	}
}

TEST(GameStateTreasures, TwoGrabbersTheLaterOneHoldsAndOnlyTheHolderIsClearedByACapture) {
	Level level;
	GameState &game = arena(level);
	game.add_player(3, 0, "first");
	game.add_player(7, 0, "second");
	// One on each side of the box, each looking at it.
	glm::vec3 const box = game.treasures[1].position;
	Player &front = game.players.at(3);
	// Eye 0.8 short of the box along -y, looking along +y.
	front.position = box - (eye_of(game, front) - front.position) - glm::vec3(0.0f, 0.8f, 0.0f);
	Player &back = game.players.at(7);
	// Turned half a turn about z, this player looks along -y. It sits 0.8 past the box so that it
	// faces the box too.
	back.rotation = glm::angleAxis(Pi, glm::vec3(0.0f, 0.0f, 1.0f));
	back.position = box - (eye_of(game, back) - back.position) + glm::vec3(0.0f, 0.8f, 0.0f);
	update_printing(game, 0.05f);
	for (int32_t id : {3, 7}) game.players.at(id).grab = true;
	update_printing(game, 0.05f);

	int32_t later = -1;
	// The holder is the id that comes last when iterating players, so the test finds it that way
	// rather than assuming 3 or 7.
	for (auto const &[id, player] : game.players) later = id;
	int32_t const earlier = (later == 3 ? 7 : 3);
	EXPECT_EQ(game.treasures[1].holder, later);
	// Both grabs succeed on the player side, but the treasure records only one holder.
	EXPECT_TRUE(game.players.at(3).has_treasure1);
	EXPECT_TRUE(game.players.at(7).has_treasure1);

	// The holder swims home and scores; the other keeps its flag and so cannot fire.
	Player &holder = game.players.at(later);
	glm::vec3 const carry_offset = game.treasures[1].position - holder.position;
	// Puts the carried treasure 0.5 above team 0's own treasure home, which counts as a capture.
	holder.position = game.treasure_homes[0] - carry_offset + glm::vec3(0.0f, 0.0f, 0.5f);
	std::string const out = update_printing(game, 0.05f);
	EXPECT_THAT(out, HasSubstr("team 0 scored, their score is now: 1\n"));
	EXPECT_EQ(game.scores[0], 1u);
	EXPECT_EQ(game.scores[1], 0u);
	EXPECT_FALSE(holder.has_treasure1);
	EXPECT_EQ(game.treasures[1].holder, -1);
	expect_vec3_near(game.treasures[1].position, game.treasure_homes[1], 0.0f);
	Player &other = game.players.at(earlier);
	EXPECT_TRUE(other.has_treasure1);
	// The earlier grabber still carries the flag, so its shot is refused like any carrier's.
	other.fire = true;
	update_printing(game, 0.05f);
	EXPECT_EQ(game.harpoons.at(earlier).state, HarpoonState::Held);
}

TEST(GameStateTreasures, BothTeamsCanScoreInOneUpdateAndThenEverythingFreezes) {
	Level level;
	GameState &game = arena(level);
	game.add_player(0, 0, "red");
	game.scores = {2, 2};
	// Each treasure is placed 0.5 from the other team's home with nobody carrying it. Both count
	// as captures in the same update.
	game.treasures[0].position = game.treasure_homes[1] + glm::vec3(0.5f, 0.0f, 0.0f);
	game.treasures[1].position = game.treasure_homes[0] + glm::vec3(0.0f, 0.5f, 0.0f);
	std::string const out = update_printing(game, 0.05f);
	// Compares the positions of the two messages: team 1's must be printed first.
	EXPECT_EQ(out.find("team 1 scored, their score is now: 3\n") < out.find("team 0 scored, their score is now: 3\n"), true) << out;
	EXPECT_EQ(game.scores[0], 3u);
	EXPECT_EQ(game.scores[1], 3u);
	expect_vec3_near(game.treasures[0].position, game.treasure_homes[0], 0.0f);
	expect_vec3_near(game.treasures[1].position, game.treasure_homes[1], 0.0f);

	// Frozen: requests stay pending and nothing moves or counts.
	Player &player = game.players.at(0);
	Harpoon &harpoon = game.harpoons.at(0);
	// Sets up a harpoon in flight, a stun, both requests and a sinking treasure. The frozen game
	// must leave every one of them as it is.
	harpoon.state = HarpoonState::Flying;
	harpoon.velocity = glm::vec3(0.0f, 12.0f, 0.0f);
	glm::vec3 const harpoon_at = harpoon.position;
	player.stunned = true;
	player.fire = true;
	player.grab = true;
	game.treasures[0].position.z = 2.0f;
	game.treasure_dropping[0] = true;
	// From 2 each, both scores reach 3. After that, each 1 s update prints nothing.
	for (int i = 0; i < 3; ++i) EXPECT_EQ(update_printing(game, 1.0f), "");
	EXPECT_TRUE(player.fire);
	EXPECT_TRUE(player.grab);
	EXPECT_EQ(game.stun_timers.at(0), 0.0f);
	expect_vec3_near(harpoon.position, harpoon_at, 0.0f);
	EXPECT_EQ(game.treasures[0].position.z, 2.0f);
}

// ---------------------------------------------------------------- contact response

TEST(GameStateContacts, PlayerInTheFloorIsPushedOutByThePenetration) {
	for (int32_t team : {0, 1}) {
		SCOPED_TRACE(team);
		Level level;
		GameState &game = arena(level);
		game.add_player(0, team, "sinker");
		Player &player = game.players.at(0);
		// The capsule's lowest point: the body's centre, less the tilted half-axis's height, less the radius.
		float const lift = team == 0 ? 1.0f : 0.85f;
		// A half-axis of 0.6 tilted by 1.2 rad reaches 0.6 × cos 1.2 ≈ 0.217 down, plus the 0.2
		// radius, ≈ 0.417.
		float const reach_down = 0.6f * std::cos(1.2f) + 0.2f;
		// For team 0: z = -0.1 - (1 - 0.417) ≈ -0.683. The centre is then at ≈ 0.317 and the
		// lowest point at -0.1, 0.1 into the floor at z = 0.
		player.position = glm::vec3(0.0f, 5.0f, -0.1f - (lift - reach_down));
		glm::vec3 const before = player.position;
		update_printing(game, 0.05f);
		// The push is exactly the 0.1 penetration, straight up.
		expect_vec3_near(player.position - before, {0.0f, 0.0f, 0.1f}, 1e-3f);
	}
}

TEST(GameStateContacts, OfTwoOverlappingPlayersOnlyOneMoves) {
	Level level;
	GameState &game = arena(level);
	game.add_player(0, 0, "a");
	game.add_player(1, 1, "b");
	game.players.at(0).position = glm::vec3(0.0f, 5.0f, 4.0f);
	// Only 0.1 apart at the same height, so the two bodies overlap deeply.
	game.players.at(1).position = glm::vec3(0.1f, 5.0f, 4.0f);
	glm::vec3 const a = game.players.at(0).position;
	glm::vec3 const b = game.players.at(1).position;
	update_printing(game, 0.05f);
	bool const a_moved = game.players.at(0).position != a;
	bool const b_moved = game.players.at(1).position != b;
	// Exactly one of the two moves.
	EXPECT_NE(a_moved, b_moved);
}

TEST(GameStateContacts, ManifoldPointsPushOnlyWhenPenetrating) {
	Level level;
	GameState &game = arena(level);
	game.add_player(0, 0, "a");
	game.add_player(1, 0, "b");
	btCollisionObject *body_a = game.player_objects.at(0).first;
	btCollisionObject *body_b = game.player_objects.at(1).first;
	btCollisionObject *harpoon_b = game.player_objects.at(1).second;
	// Any one of the six walls will do: it only serves as a second object that is not a player.
	btCollisionObject *wall = nullptr;
	btCollisionObjectArray &objects = game.world->getCollisionObjectArray();
	for (int i = 0; i < objects.size() && !wall; ++i) {
		if (objects[i]->getCollisionShape()->getShapeType() == STATIC_PLANE_PROXYTYPE) wall = objects[i];
	}
	ASSERT_NE(wall, nullptr);

	struct Point {
		float distance;
		btVector3 on_a;
		btVector3 on_b;
	};
	struct Case {
		char const *what;
		btCollisionObject *object0;
		btCollisionObject *object1;
		std::vector<Point> points;
		glm::vec3 moves_a;
		glm::vec3 moves_b;
	};
	// A player as object 0 is moved by on_b - on_a, and as object 1 by on_a - on_b. Only points
	// with a negative distance count. In "points add up", (0.1, 0, 0) and (0, 0.2, 0) sum to (0.1,
	// 0.2, 0), and the distance-0 point's (0, 5, 0) is skipped. The move follows the points, not
	// the +z normal. Of two players, only object 0 moves.
	std::vector<Case> const cases = {
		{"player as object 0", body_a, wall, {{-0.1f, {0, 0, 0}, {0, 0, 0.1f}}}, {0, 0, 0.1f}, {0, 0, 0}},
		{"player as object 1", wall, body_a, {{-0.1f, {0, 0, 0.1f}, {0, 0, 0}}}, {0, 0, 0.1f}, {0, 0, 0}},
		{"touching only", body_a, wall, {{0.0f, {0, 0, 0}, {0, 0, 0.1f}}}, {0, 0, 0}, {0, 0, 0}},
		{"apart", body_a, wall, {{0.05f, {0, 0, 0}, {0, 0, 0.1f}}}, {0, 0, 0}, {0, 0, 0}},
		{"points add up", body_a, wall, {{-0.1f, {0, 0, 0}, {0.1f, 0, 0}}, {0.0f, {0, 0, 0}, {0, 5, 0}}, {-0.2f, {0, 0, 0}, {0, 0.2f, 0}}},
			{0.1f, 0.2f, 0}, {0, 0, 0}},
		{"two players: object 0 moves", body_a, body_b, {{-0.1f, {0, 0, 0}, {-0.1f, 0, 0}}}, {-0.1f, 0, 0}, {0, 0, 0}},
		{"two players the other way", body_b, body_a, {{-0.1f, {0, 0, 0}, {-0.1f, 0, 0}}}, {0, 0, 0}, {-0.1f, 0, 0}},
		{"a harpoon never pushes", body_a, harpoon_b, {{-0.1f, {0, 0, 0}, {-0.1f, 0, 0}}}, {0, 0, 0}, {0, 0, 0}},
	};
	// The cases run one after another on the same game, so positions build up. Each case reads its
	// start positions afresh.
	for (Case const &c : cases) {
		SCOPED_TRACE(c.what);
		glm::vec3 const a = game.players.at(0).position;
		glm::vec3 const b = game.players.at(1).position;
		// Built by hand and passed straight to handle_manifold, with no collision detection
		// involved.
		btPersistentManifold manifold(c.object0, c.object1, 0, 1.0f, 1.0f);
		for (Point const &p : c.points) {
			// The points are first added with zero positions and then get their positions set by
			// reference.
			int const index = manifold.addManifoldPoint(btManifoldPoint(btVector3(0, 0, 0), btVector3(0, 0, 0), btVector3(0, 0, 1), p.distance));
			btManifoldPoint &point = manifold.getContactPoint(index);
			point.m_positionWorldOnA = p.on_a;
			point.m_positionWorldOnB = p.on_b;
		}
		game.handle_manifold(manifold);
		expect_vec3_near(game.players.at(0).position - a, c.moves_a, 1e-6f);
		expect_vec3_near(game.players.at(1).position - b, c.moves_b, 1e-6f);
	}
	// The harpoon was Held: no hit either.
	EXPECT_FALSE(game.players.at(0).stunned);
}

TEST(GameStateContacts, DestructionEmptiesTheWorld) {
	// Built and destroyed with players, harpoons out and contacts cached; the sanitizer build
	// reports anything left behind.
	Level level;
	GameState &game = arena(level);
	// Four players, alternating teams, all firing at once. This leaves harpoons in flight and
	// contacts cached when the state is destroyed.
	for (int32_t id = 0; id < 4; ++id) {
		game.add_player(id, id % 2, "p");
		game.players.at(id).fire = true;
	}
	for (int i = 0; i < 10; ++i) update_printing(game, 0.05f);
	// The state is destroyed here, inside the test, while the level's mesh buffer is still alive.
	level.game.reset();
	SUCCEED();
}
