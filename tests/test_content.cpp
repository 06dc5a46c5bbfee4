// The generated game content in the build's dist directory, read with the game's own readers:
// every file loads without a warning, the level is playable under the rules (spawns and homes
// in open water, the treasure can be reached, grabbed, carried home and scored, the eye and a
// carried chest stay clear of the carrier's own body in every orientation), the glyph font
// fits its metrics, the sky faces meet without seams, the loops close without clicks, and the
// builder makes the same bytes every time.

#include "CollisionMeshBuffer.hpp"
#include "GameState.hpp"
#include "MeshBufferFile.hpp"
#include "Scene.hpp"
#include "Sound.hpp"
#include "load_save_png.hpp"
#include "read_chunk.hpp"

#include <btBulletCollisionCommon.h>
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr float Pi = 3.14159265358979f;

std::string dist(std::string const &name) { return std::string(MAROVANE_DIST_DIR) + "/" + name; }

std::string const SceneFile = dist("test_level_complex.scene");
std::string const CollisionFile = dist("test_level_complex.collision");
std::string const LevelMeshFile = dist("test_level_complex.pnc");
std::string const GlyphFile = dist("menu.p");

// ---- reading whole files with the game's chunk reader ----

template< typename Vertex >
struct MeshFile {
	std::vector< Vertex > vertices;
	std::vector< char > names;
	std::vector< MeshBufferFile::IndexEntry > index;
	std::map< std::string, std::pair< uint32_t, uint32_t > > meshes; // name -> (begin, end)
	bool trailing = false;
};

template< typename Vertex >
MeshFile< Vertex > read_mesh_file(std::string const &filename) {
	MeshFile< Vertex > file;
	std::ifstream in(filename, std::ios::binary);
	read_chunk(in, Vertex::magic, &file.vertices);
	read_chunk(in, MeshBufferFile::StringsMagic, &file.names);
	read_chunk(in, MeshBufferFile::IndexMagic, &file.index);
	file.trailing = in.peek() != std::char_traits< char >::eof();
	for (auto const &entry : file.index) {
		EXPECT_LE(entry.name_begin, entry.name_end);
		EXPECT_LE(entry.name_end, file.names.size());
		EXPECT_LE(entry.vertex_begin, entry.vertex_end);
		EXPECT_LE(entry.vertex_end, file.vertices.size());
		std::string name(file.names.begin() + entry.name_begin, file.names.begin() + entry.name_end);
		EXPECT_TRUE(file.meshes.emplace(name, std::make_pair(entry.vertex_begin, entry.vertex_end)).second) << "duplicate mesh " << name;
	}
	return file;
}

// The level's transforms as the scene loader creates them, with every mesh record.
struct LoadedScene {
	Scene scene;
	std::vector< std::pair< Scene::Transform *, std::string > > mesh_records;
	LoadedScene() {
		scene.load(SceneFile, [this](Scene &, Scene::Transform *t, std::string const &mesh) { mesh_records.emplace_back(t, mesh); });
	}
	std::vector< Scene::Transform * > named(std::string const &name) {
		std::vector< Scene::Transform * > found;
		for (Scene::Transform *t = scene.first_transform; t; t = t->alloc_next)
			if (t->name == name) found.push_back(t);
		return found;
	}
};

// ---- the rules on the real level ----

struct Level : ::testing::Test {
	static inline std::unique_ptr< CollisionMeshBuffer > meshes;

	static void SetUpTestSuite() {
		testing::internal::CaptureStderr();
		meshes = std::make_unique< CollisionMeshBuffer >(CollisionFile);
		std::string const errors = testing::internal::GetCapturedStderr();
		ASSERT_EQ(errors, "") << "the collision file loads without warnings";
	}
	static void TearDownTestSuite() { meshes.reset(); }

	std::unique_ptr< GameState > make_state() {
		testing::internal::CaptureStdout(); // the level set-up lists every mesh object
		testing::internal::CaptureStderr();
		auto state = std::make_unique< GameState >(SceneFile, *meshes);
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the level sets up without warnings";
		return state;
	}
};

// A player's rotation for a yaw about z and a pitch of the view (0 looking level), the way
// the game screen builds its look rotation.
glm::quat look(float yaw, float pitch) {
	return glm::angleAxis(yaw, glm::vec3(0, 0, 1)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0));
}

glm::quat facing(glm::vec3 direction) {
	return look(std::atan2(-direction.x, direction.y), 0.0f);
}

glm::vec3 point_of(glm::mat4 const &m) { return glm::vec3(m[3]); }

// Runs one update with the player placed at `position`; true when the rules left it there
// (nothing pushed it out of anything).
bool stays(GameState &state, int32_t id, glm::vec3 position, glm::quat rotation) {
	Player &p = state.players.at(id);
	p.position = position;
	p.rotation = rotation;
	state.update(0.05f);
	return glm::length(state.players.at(id).position - position) < 1e-5f;
}

// Swims a straight line in steps of 0.25 units; returns the first point where the player
// was pushed, or nothing.
std::optional< glm::vec3 > blocked_on(GameState &state, int32_t id, glm::vec3 from, glm::vec3 to, glm::quat rotation) {
	int steps = std::max(1, int(std::ceil(glm::length(to - from) / 0.25f)));
	for (int i = 0; i <= steps; ++i) {
		glm::vec3 at = glm::mix(from, to, float(i) / float(steps));
		if (!stays(state, id, at, rotation)) return at;
	}
	return std::nullopt;
}

TEST_F(Level, FilesLoadWithoutWarningsAndNameEveryMeshTheyUse) {
	testing::internal::CaptureStderr();
	LoadedScene loaded;
	auto level = read_mesh_file< MeshBufferFile::VertexPNC >(LevelMeshFile);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_FALSE(level.trailing);

	std::set< std::string > drawn_names = {"Gun", "Harpoon", "Player_Red", "Player_Blue"};
	for (auto const &[t, mesh] : loaded.mesh_records) {
		bool marker = t->name.find("GM") != std::string::npos;
		bool solid = t->name != "Player" && t->name.find("CL") != std::string::npos;
		if (!marker && t->name != "Rope") drawn_names.insert(mesh);
		if (solid || t->name == "GM_Bounds") {
			EXPECT_NO_THROW(meshes->lookup(mesh)) << t->name;
		}
	}
	for (auto const &name : drawn_names) EXPECT_TRUE(level.meshes.count(name)) << "the client draws '" << name << "'";
}

TEST_F(Level, NamedObjectsAreWhereTheRulesAndTheClientLookForThem) {
	LoadedScene loaded;
	for (char const *name : {"Treasure1", "Treasure2", "GM_Spawn_Team1", "GM_Spawn_Team2", "GM_Bounds", "GM_Treasure_Offset",
			 "Player", "Camera", "Gun", "Harpoon", "Rope", "Sun", "Player_Red", "Player_Blue"}) {
		EXPECT_EQ(loaded.named(name).size(), 1u) << name;
	}
	// The server places these by their own transform, never through a parent.
	for (char const *name : {"Treasure1", "Treasure2", "GM_Spawn_Team1", "GM_Spawn_Team2", "GM_Bounds", "Player"}) {
		for (auto *t : loaded.named(name)) EXPECT_EQ(t->parent, nullptr) << name;
	}
	for (char const *name : {"Camera", "Gun", "GM_Treasure_Offset"}) {
		for (auto *t : loaded.named(name)) EXPECT_EQ(t->parent, loaded.named("Player").at(0)) << name;
	}
	EXPECT_EQ(loaded.named("Harpoon").at(0)->parent, loaded.named("Gun").at(0));

	int cameras = 0, suns = 0;
	for (auto *c = loaded.scene.first_camera; c; c = c->alloc_next) cameras += c->transform->name == "Camera";
	for (auto *l = loaded.scene.first_lamp; l; l = l->alloc_next) {
		if (l->transform->name != "Sun") continue;
		++suns;
		EXPECT_EQ(l->type, 'd');
	}
	EXPECT_EQ(cameras, 1);
	EXPECT_EQ(suns, 1);

	// Cover: at least 15 collision objects, all at the root, and meshes shared at several scales.
	int solids = 0;
	std::map< std::string, std::set< std::tuple< float, float, float > > > scales_of;
	for (auto const &[t, mesh] : loaded.mesh_records) {
		if (t->name == "Player" || t->name.find("CL") == std::string::npos) continue;
		++solids;
		EXPECT_EQ(t->parent, nullptr) << t->name;
		scales_of[mesh].insert({t->scale.x, t->scale.y, t->scale.z});
	}
	EXPECT_GE(solids, 15);
	int shared = 0;
	for (auto const &[mesh, scales] : scales_of) shared += scales.size() >= 2;
	EXPECT_GE(shared, 2) << "several collision objects share a mesh at different scales";
}

TEST_F(Level, ArenaAndBasesHaveTheirSizes) {
	auto state = make_state();
	glm::vec3 lo(state->bounds_min.x(), state->bounds_min.y(), state->bounds_min.z());
	glm::vec3 hi(state->bounds_max.x(), state->bounds_max.y(), state->bounds_max.z());
	glm::vec3 size = hi - lo;
	EXPECT_GE(size.x, 60.0f);
	EXPECT_LE(size.x, 90.0f);
	EXPECT_GE(size.y, 30.0f);
	EXPECT_LE(size.y, 50.0f);
	EXPECT_GE(size.z, 12.0f);
	EXPECT_LE(size.z, 20.0f);

	glm::vec3 home0 = state->treasure_homes[0], home1 = state->treasure_homes[1];
	EXPECT_GE(home1.x - home0.x, 40.0f) << "team 0's base at the low-x end, team 1's at the high-x end";
	for (int team = 0; team < 2; ++team) {
		glm::vec3 spawn = state->spawn_positions[size_t(team)];
		glm::vec3 home = state->treasure_homes[size_t(team)];
		glm::vec3 enemy = state->treasure_homes[size_t(1 - team)];
		EXPECT_LT(glm::length(spawn - home), glm::length(spawn - enemy)) << "team " << team << " spawns at its own base";
		for (glm::vec3 p : {spawn, home}) {
			EXPECT_TRUE(glm::all(glm::greaterThan(p, lo)) && glm::all(glm::lessThan(p, hi))) << "inside the arena";
		}
		EXPECT_GT(home.z, 0.25f) << "a chest at home rests above the sea floor";
		glm::vec3 toward = glm::normalize(glm::vec3(enemy.x - spawn.x, enemy.y - spawn.y, 0.0f));
		EXPECT_GT(glm::dot(forward_of(state->spawn_rotations[size_t(team)]), toward), 0.95f) << "team " << team << " spawns facing the other base";
	}
}

TEST_F(Level, CameraAtRestLooksAlongTheForwardAxisWithZUp) {
	auto state = make_state();
	glm::mat3 camera(state->camera_to_player);
	glm::vec3 view = camera * glm::vec3(0, 0, -1), up = camera * glm::vec3(0, 1, 0);
	EXPECT_NEAR(glm::length(view - glm::vec3(0, 1, 0)), 0.0f, 1e-5f);
	EXPECT_NEAR(glm::length(up - glm::vec3(0, 0, 1)), 0.0f, 1e-5f);
	// The game screen starts its look angles from this rotation: pitch pi/2, yaw 0.
	glm::quat q = matrix_to_pose(state->camera_to_player).second;
	EXPECT_NEAR(glm::pitch(q), Pi / 2.0f, 1e-4f);
	EXPECT_NEAR(glm::roll(q), 0.0f, 1e-4f);
}

TEST_F(Level, HeldHarpoonPointsWhereThePlayerLooks) {
	auto state = make_state();
	glm::vec3 axis = glm::mat3(state->harpoon_to_player) * glm::vec3(0, 0, 1);
	EXPECT_NEAR(glm::length(axis - glm::vec3(0, 1, 0)), 0.0f, 1e-5f);
	// It sits in front of the eye, below and beside the line of sight, inside the view.
	glm::vec3 eye = point_of(state->camera_to_player), harpoon = point_of(state->harpoon_to_player);
	EXPECT_GT(harpoon.y, eye.y);
	EXPECT_LT(glm::length(harpoon - eye), 1.2f);
}

// The eye, where the grab ray starts, is outside the player's own body for every direction a
// player can look, for both teams' body tilts.
TEST_F(Level, EyeIsOutsideTheOwnBodyInEveryOrientation) {
	auto state = make_state();
	state->add_player(0, 0, "red");
	state->add_player(1, 1, "blue");
	glm::vec3 const at(0.0f, 0.0f, 8.0f);
	for (int32_t id : {0, 1}) {
		auto *body = state->player_objects.at(id).first;
		auto const *capsule = static_cast< btCapsuleShapeZ const * >(body->getCollisionShape());
		for (int y = 0; y < 36; ++y) {
			for (int p = 0; p <= 18; ++p) {
				glm::quat r = look(2.0f * Pi * float(y) / 36.0f, -Pi / 2.0f + Pi * float(p) / 18.0f);
				state->players.at(id).position = at;
				state->players.at(id).rotation = r;
				state->update(0.0f); // places the body where the rules put it for this position
				glm::vec3 eye = matrix_to_pose(pose_to_matrix(at, r) * state->camera_to_player).first;
				btVector3 local = body->getWorldTransform().invXform(btVector3(eye.x, eye.y, eye.z));
				float along = std::clamp(float(local.z()), -capsule->getHalfHeight(), capsule->getHalfHeight());
				float distance = glm::length(glm::vec3(local.x(), local.y(), local.z() - along));
				ASSERT_GT(distance, capsule->getRadius() + 0.02f) << "player " << id << " yaw step " << y << " pitch step " << p;
			}
		}
	}
}

// A carried chest never touches its carrier's body: if it did, the carrier would be pushed by
// its own treasure every update.
TEST_F(Level, CarriedTreasureClearsTheCarrierInEveryOrientation) {
	for (int team = 0; team < 2; ++team) {
		auto state = make_state();
		state->add_player(7, team, "carrier");
		int enemy = 1 - team;
		state->treasures[size_t(enemy)].holder = 7;
		(enemy == 0 ? state->players.at(7).has_treasure0 : state->players.at(7).has_treasure1) = true;
		glm::vec3 const at(0.0f, 0.0f, 9.0f); // open water above the arch
		for (int y = 0; y < 24; ++y) {
			for (int p = 0; p <= 12; ++p) {
				glm::quat r = look(2.0f * Pi * float(y) / 24.0f, -Pi / 2.0f + Pi * float(p) / 12.0f);
				ASSERT_TRUE(stays(*state, 7, at, r)) << "team " << team << " yaw step " << y << " pitch step " << p;
				// In view: ahead of the eye, below its line of sight by less than the view's half height.
				glm::vec3 eye = matrix_to_pose(pose_to_matrix(at, r) * state->camera_to_player).first;
				glm::vec3 chest = state->treasures[size_t(enemy)].position;
				glm::vec3 f = forward_of(r);
				float ahead = glm::dot(chest - eye, f);
				EXPECT_GT(ahead, 0.5f);
				EXPECT_LT(glm::length((chest - eye) - ahead * f) / ahead, std::tan(glm::radians(30.0f)));
			}
		}
	}
}

TEST_F(Level, SpawnsAndHomesAreInOpenWater) {
	auto state = make_state();
	state->add_player(0, 0, "red");
	state->add_player(1, 1, "blue");
	for (int32_t id : {0, 1}) {
		int team = state->players.at(id).team;
		EXPECT_TRUE(stays(*state, id, state->spawn_positions[size_t(team)], state->spawn_rotations[size_t(team)])) << "team " << team;
	}
	struct Touching : btCollisionWorld::ContactResultCallback {
		int count = 0;
		btScalar addSingleResult(btManifoldPoint &point, btCollisionObjectWrapper const *, int, int, btCollisionObjectWrapper const *, int, int) override {
			count += point.getDistance() < 0.0f;
			return 0;
		}
	};
	for (int t = 0; t < 2; ++t) {
		EXPECT_LT(glm::length(state->treasures[size_t(t)].position - state->treasure_homes[size_t(t)]), 1e-6f);
		Touching touching;
		state->world->contactTest(state->treasure_objects[size_t(t)], touching);
		EXPECT_EQ(touching.count, 0) << "treasure " << t << " at home touches nothing";
	}
}

// A whole capture, played by the rules: from the spawn, over the level to the enemy chest,
// grab it from in front, carry it home and score, without the level ever pushing the diver.
TEST_F(Level, EachTeamCanReachGrabCarryAndScore) {
	for (int team = 0; team < 2; ++team) {
		auto state = make_state();
		int32_t const id = 3;
		state->add_player(id, team, "diver");
		int const enemy = 1 - team;
		glm::vec3 const own_home = state->treasure_homes[size_t(team)];
		glm::vec3 const enemy_home = state->treasure_homes[size_t(enemy)];
		float const cruise = float(state->bounds_max.z()) - 2.0f;
		glm::vec3 const eye_offset = point_of(state->camera_to_player);
		glm::vec3 const carry_offset = point_of(state->treasure_to_player);

		// Grab from the middle's side, the eye 1.4 in front of the chest (the ray reaches 1.5).
		glm::vec3 in = glm::normalize(glm::vec3(enemy_home.x - own_home.x, 0.0f, 0.0f));
		glm::quat grab_rotation = facing(in);
		glm::vec3 grab_at = enemy_home - 1.4f * in - grab_rotation * eye_offset;
		glm::vec3 spawn = state->spawn_positions[size_t(team)];
		glm::vec3 const legs[][2] = {
			{spawn, {spawn.x, spawn.y, cruise}},
			{{spawn.x, spawn.y, cruise}, {grab_at.x, grab_at.y, cruise}},
			{{grab_at.x, grab_at.y, cruise}, grab_at},
		};
		for (auto const &leg : legs) {
			auto blocked = blocked_on(*state, id, leg[0], leg[1], grab_rotation);
			ASSERT_FALSE(blocked) << "team " << team << " blocked at " << blocked->x << ", " << blocked->y << ", " << blocked->z;
		}
		state->players.at(id).grab = true;
		ASSERT_TRUE(stays(*state, id, grab_at, grab_rotation));
		ASSERT_EQ(state->treasures[size_t(enemy)].holder, id) << "team " << team << " grabs the enemy chest";

		// Home, facing the own chest, until the carried chest is at the home.
		glm::quat home_rotation = facing(-in);
		glm::vec3 score_at = own_home - home_rotation * carry_offset;
		glm::vec3 const back[][2] = {
			{grab_at, {grab_at.x, grab_at.y, cruise}},
			{{grab_at.x, grab_at.y, cruise}, {score_at.x, score_at.y, cruise}},
			{{score_at.x, score_at.y, cruise}, score_at + glm::vec3(0.0f, 0.0f, 1.2f)},
		};
		for (auto const &leg : back) {
			auto blocked = blocked_on(*state, id, leg[0], leg[1], home_rotation);
			ASSERT_FALSE(blocked) << "team " << team << " carrying, blocked at " << blocked->x << ", " << blocked->y << ", " << blocked->z;
		}
		EXPECT_EQ(state->scores[size_t(team)], 0u);
		ASSERT_TRUE(stays(*state, id, score_at, home_rotation)) << "the carrier fits beside its own chest";
		EXPECT_EQ(state->scores[size_t(team)], 1u) << "team " << team << " scores";
		EXPECT_EQ(state->treasures[size_t(enemy)].holder, -1);
	}
}

// The middle lane runs from base to base through both tunnels and under the great arch, low
// over the sand: a covered route beside the open water above.
TEST_F(Level, MiddleLaneIsOpenFromBaseToBase) {
	auto state = make_state();
	for (int team = 0; team < 2; ++team) {
		int32_t const id = team;
		state->add_player(id, team, "diver");
		glm::vec3 from = state->treasure_homes[size_t(team)], to = state->treasure_homes[size_t(1 - team)];
		float side = to.x > from.x ? 1.0f : -1.0f;
		glm::vec3 a(from.x + side * 6.0f, from.y, 1.2f), b(to.x - side * 6.0f, to.y, 1.2f);
		auto blocked = blocked_on(*state, id, a, b, facing(glm::normalize(b - a)));
		EXPECT_FALSE(blocked) << "team " << team << " blocked at " << blocked->x << ", " << blocked->y << ", " << blocked->z;
		state->players.at(id).position = glm::vec3(0.0f, 0.0f, float(state->bounds_max.z()) + 5.0f); // out of the next diver's way
	}
}

// ---- mesh quality ----

// Front faces are counter-clockwise and agree with the stored normals, in every mesh file.
template< typename Vertex >
void expect_faces_agree_with_normals(std::vector< Vertex > const &vertices, std::string const &what) {
	ASSERT_EQ(vertices.size() % 3, 0u) << what;
	size_t disagree = 0;
	for (size_t i = 0; i < vertices.size(); i += 3) {
		glm::vec3 face = glm::cross(vertices[i + 1].position - vertices[i].position, vertices[i + 2].position - vertices[i].position);
		for (size_t k = 0; k < 3; ++k) disagree += glm::dot(face, vertices[i + k].normal) <= 0.0f;
	}
	EXPECT_EQ(disagree, 0u) << what;
}

TEST(LevelMeshes, FacesAreCounterClockwiseWithOutwardNormals) {
	auto level = read_mesh_file< MeshBufferFile::VertexPNC >(LevelMeshFile);
	for (auto const &[name, range] : level.meshes) {
		std::vector< MeshBufferFile::VertexPNC > vs(level.vertices.begin() + range.first, level.vertices.begin() + range.second);
		EXPECT_FALSE(vs.empty()) << name;
		expect_faces_agree_with_normals(vs, name);
		for (auto const &v : vs) ASSERT_NEAR(glm::length(v.normal), 1.0f, 1e-3f) << name;
	}
	// The harpoon is the rules' cylinder: 0.5 long along +z around the origin, the tip at +z.
	{
		auto [begin, end] = level.meshes.at("Harpoon");
		glm::vec3 lo(1e9f), hi(-1e9f);
		for (uint32_t i = begin; i < end; ++i) {
			lo = glm::min(lo, level.vertices[i].position);
			hi = glm::max(hi, level.vertices[i].position);
		}
		EXPECT_NEAR(lo.z, -0.25f, 0.01f);
		EXPECT_NEAR(hi.z, 0.25f, 0.01f);
		EXPECT_LT(std::max(glm::length(glm::vec2(lo)), glm::length(glm::vec2(hi))), 0.06f);
		for (uint32_t i = begin; i < end; ++i) {
			glm::vec3 p = level.vertices[i].position;
			if (p.z < 0.249f) continue;
			EXPECT_LT(glm::length(glm::vec2(p)), 0.001f) << "the point is at +z";
		}
	}
	// Solid meshes enclose their volume with outward faces; the sand is a surface facing up.
	CollisionMeshBuffer solids(CollisionFile);
	for (auto const &[name, mesh] : solids.meshes) {
		double volume = 0.0, up = 0.0;
		for (uint32_t t = mesh.triangle_start; t < mesh.triangle_start + mesh.triangle_count; ++t) {
			glm::vec3 a = solids.positions[solids.triangles[t].x], b = solids.positions[solids.triangles[t].y], c = solids.positions[solids.triangles[t].z];
			volume += glm::dot(a, glm::cross(b, c)) / 6.0;
			up += glm::cross(b - a, c - a).z;
		}
		if (name == "Sand_Floor") EXPECT_GT(up, 0.0) << name;
		else EXPECT_GT(volume, 0.0) << name;
	}
}

// ---- glyphs ----

float game_advance(char c) {
	// The text drawing's metrics: "I" 1, "L" 2, "M" and "W" 4, every other byte 3.
	return c == 'I' ? 1.0f : c == 'L' ? 2.0f : (c == 'M' || c == 'W') ? 4.0f : 3.0f;
}
float lobby_advance(char c) {
	// The lobby's variant also narrows the lower-case letters.
	return c == 'i' ? 1.0f : c == 'l' ? 2.0f : (c == 'm' || c == 'w') ? 4.0f : game_advance(c);
}

TEST(Glyphs, EveryPrintableCharacterFitsItsAdvance) {
	testing::internal::CaptureStderr();
	auto font = read_mesh_file< MeshBufferFile::VertexP >(GlyphFile);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_FALSE(font.trailing);
	for (int code = 33; code <= 126; ++code) {
		char c = char(code);
		std::string name(1, c);
		auto found = font.meshes.find(name);
		ASSERT_NE(found, font.meshes.end()) << "glyph '" << name << "'";
		auto [begin, end] = found->second;
		ASSERT_GT(end, begin) << name;
		ASSERT_EQ((end - begin) % 3, 0u) << name;
		float width = std::min(game_advance(c), lobby_advance(c));
		glm::vec2 lo(1e9f), hi(-1e9f);
		for (uint32_t i = begin; i < end; i += 3) {
			glm::vec3 a = font.vertices[i].position, b = font.vertices[i + 1].position, d = font.vertices[i + 2].position;
			EXPECT_GT(glm::cross(b - a, d - a).z, 0.0f) << name << " is counter-clockwise";
			for (uint32_t k = i; k < i + 3; ++k) {
				glm::vec3 p = font.vertices[k].position;
				EXPECT_EQ(p.z, 0.0f);
				lo = glm::min(lo, glm::vec2(p));
				hi = glm::max(hi, glm::vec2(p));
			}
		}
		EXPECT_GE(lo.x, 0.0f) << name;
		EXPECT_LE(hi.x, width + 1e-5f) << name;
		EXPECT_GE(lo.y, -1.0f) << name;
		EXPECT_LE(hi.y, 3.0f + 1e-5f) << name;
	}
	// Capitals and digits stand on the baseline and are three units tall.
	for (char c : std::string("AHMZ09")) {
		auto [begin, end] = font.meshes.at(std::string(1, c));
		float lo = 1e9f, hi = -1e9f;
		for (uint32_t i = begin; i < end; ++i) {
			lo = std::min(lo, font.vertices[i].position.y);
			hi = std::max(hi, font.vertices[i].position.y);
		}
		EXPECT_NEAR(lo, 0.0f, 1e-5f) << c;
		EXPECT_NEAR(hi, 3.0f, 1e-5f) << c;
	}
}

// ---- sky ----

struct Face {
	glm::uvec2 size;
	std::vector< glm::u8vec4 > pixels; // top row first, as the sky box uploads them
};

std::array< Face, 6 > load_sky() {
	std::array< Face, 6 > faces;
	char const *const suffixes[6] = {"_right", "_left", "_top", "_bottom", "_front", "_back"};
	for (int f = 0; f < 6; ++f) {
		load_png(dist(std::string("textures/underwater_cube_map") + suffixes[f] + ".png"), &faces[size_t(f)].size, &faces[size_t(f)].pixels, TopRowFirst);
	}
	return faces;
}

// What a cube map samples along cube direction d (OpenGL's face selection and coordinates).
glm::vec3 sample(std::array< Face, 6 > const &faces, glm::vec3 d) {
	glm::vec3 a = glm::abs(d);
	int face;
	float sc, tc, ma;
	if (a.x >= a.y && a.x >= a.z) {
		face = d.x > 0 ? 0 : 1;
		ma = a.x;
		sc = d.x > 0 ? -d.z : d.z;
		tc = -d.y;
	} else if (a.y >= a.z) {
		face = d.y > 0 ? 2 : 3;
		ma = a.y;
		sc = d.x;
		tc = d.y > 0 ? d.z : -d.z;
	} else {
		face = d.z > 0 ? 4 : 5;
		ma = a.z;
		sc = d.z > 0 ? d.x : -d.x;
		tc = -d.y;
	}
	Face const &img = faces[size_t(face)];
	float s = (sc / ma + 1.0f) * 0.5f, t = (tc / ma + 1.0f) * 0.5f;
	unsigned col = std::min(img.size.x - 1, unsigned(s * float(img.size.x)));
	unsigned row = std::min(img.size.y - 1, unsigned(t * float(img.size.y)));
	return glm::vec3(img.pixels[size_t(row) * img.size.x + col]) / 255.0f;
}

// The sky box turns the cube a quarter turn about x: world direction w is cube direction (w.x, w.z, -w.y).
glm::vec3 cube_of_world(glm::vec3 w) { return {w.x, w.z, -w.y}; }

TEST(Sky, FacesAreSquareAndMeetWithoutSeams) {
	testing::internal::CaptureStderr();
	auto faces = load_sky();
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	for (auto const &f : faces) {
		EXPECT_GE(f.size.x, 512u);
		EXPECT_EQ(f.size.x, f.size.y);
	}
	// Along every cube edge, the texels on the two sides of the edge agree.
	float worst = 0.0f;
	float const in = 0.999f;
	for (int i = 0; i <= 64; ++i) {
		float u = -0.98f + 1.96f * float(i) / 64.0f;
		for (float s1 : {-1.0f, 1.0f}) {
			for (float s2 : {-1.0f, 1.0f}) {
				glm::vec3 pairs[][2] = {
					{{s1, s2 * in, u}, {s1 * in, s2, u}}, // x-y edges
					{{s1, u, s2 * in}, {s1 * in, u, s2}}, // x-z edges
					{{u, s1, s2 * in}, {u, s1 * in, s2}}, // y-z edges
				};
				for (auto const &pair : pairs) {
					glm::vec3 diff = glm::abs(sample(faces, pair[0]) - sample(faces, pair[1]));
					worst = std::max(worst, std::max(diff.r, std::max(diff.g, diff.b)));
				}
			}
		}
	}
	EXPECT_LT(worst, 14.0f / 255.0f);
}

TEST(Sky, HorizonMatchesTheFogAndItDarkensBelowAndBrightensAbove) {
	auto faces = load_sky();
	glm::vec3 const fog(0.11f, 0.26f, 0.42f); // the vertex-colour program's fog colour
	float brightest_horizon = 0.0f;
	for (int k = 0; k < 16; ++k) {
		float a = 2.0f * Pi * float(k) / 16.0f;
		glm::vec3 horizon = sample(faces, cube_of_world({std::cos(a), std::sin(a), 0.0f}));
		EXPECT_LT(glm::length(horizon - fog), 0.1f) << "azimuth step " << k;
		brightest_horizon = std::max(brightest_horizon, horizon.b);
		glm::vec3 below = sample(faces, cube_of_world({0.3f * std::cos(a), 0.3f * std::sin(a), -1.0f}));
		EXPECT_LT(std::max(below.r, std::max(below.g, below.b)), 0.08f);
	}
	glm::vec3 above = sample(faces, cube_of_world({0.0f, 0.0f, 1.0f}));
	EXPECT_GT(above.b, brightest_horizon + 0.2f);
}

// ---- sounds ----

struct WavInfo {
	uint16_t format = 0, channels = 0, bits = 0;
	uint32_t rate = 0;
	std::vector< float > samples; // interleaved, as stored
};

WavInfo read_wav(std::string const &filename) {
	std::ifstream in(filename, std::ios::binary);
	std::vector< char > bytes((std::istreambuf_iterator< char >(in)), std::istreambuf_iterator< char >());
	WavInfo info;
	auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &bytes[at], 4); return v; };
	auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &bytes[at], 2); return v; };
	EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
	EXPECT_EQ(u32(4), bytes.size() - 8);
	for (size_t at = 12; at + 8 <= bytes.size();) {
		std::string id(bytes.begin() + long(at), bytes.begin() + long(at) + 4);
		uint32_t size = u32(at + 4);
		if (id == "fmt ") {
			info.format = u16(at + 8);
			info.channels = u16(at + 10);
			info.rate = u32(at + 12);
			info.bits = u16(at + 22);
		} else if (id == "data") {
			EXPECT_EQ(at + 8 + size, bytes.size()) << "the data runs to the end of the file";
			for (size_t i = at + 8; i + info.bits / 8 <= at + 8 + size; i += info.bits / 8) {
				if (info.format == 3) {
					float f;
					std::memcpy(&f, &bytes[i], 4);
					info.samples.push_back(f);
				} else {
					info.samples.push_back(float(int16_t(u16(i))) / 32768.0f);
				}
			}
		}
		at += 8 + size + (size & 1);
	}
	return info;
}

// The step from the last sample to the first compared with the steps inside the sound:
// a loop that closes cleanly has no step larger than the ones it already makes.
void expect_seamless(std::vector< float > const &samples, size_t channels, std::string const &what) {
	size_t frames = samples.size() / channels;
	ASSERT_GT(frames, 2u);
	for (size_t c = 0; c < channels; ++c) {
		float largest = 0.0f;
		for (size_t i = 0; i + 1 < frames; ++i) largest = std::max(largest, std::abs(samples[(i + 1) * channels + c] - samples[i * channels + c]));
		float joint = std::abs(samples[c] - samples[(frames - 1) * channels + c]);
		EXPECT_LE(joint, largest * 0.5f) << what << " channel " << c;
		EXPECT_LT(joint, 0.05f) << what << " channel " << c;
	}
}

TEST(Sounds, FormatsLengthsAndPeaks) {
	struct Case { char const *file; uint16_t format, channels, bits; uint32_t rate; float min_seconds, max_seconds; };
	Case const cases[] = {
		{"loop.wav", 1, 2, 16, 44100, 15.0f, 40.0f},
		{"sfx/swim.wav", 3, 1, 32, 48000, 0.5f, 10.0f},
		{"sfx/shoot.wav", 3, 1, 32, 48000, 0.05f, 0.5f},
	};
	for (auto const &c : cases) {
		WavInfo wav = read_wav(dist(c.file));
		EXPECT_EQ(wav.format, c.format) << c.file;
		EXPECT_EQ(wav.channels, c.channels) << c.file;
		EXPECT_EQ(wav.bits, c.bits) << c.file;
		EXPECT_EQ(wav.rate, c.rate) << c.file;
		float seconds = float(wav.samples.size()) / float(c.channels) / float(c.rate);
		EXPECT_GE(seconds, c.min_seconds) << c.file;
		EXPECT_LT(seconds, c.max_seconds) << c.file;
		float peak = 0.0f;
		for (float s : wav.samples) peak = std::max(peak, std::abs(s));
		EXPECT_LT(peak, 0.95f) << c.file << " stays below full scale";
		EXPECT_GT(peak, 0.3f) << c.file << " is not near-silent";
	}
	// The shot starts and ends in silence: no click when it begins or stops.
	WavInfo shot = read_wav(dist("sfx/shoot.wav"));
	EXPECT_LT(std::abs(shot.samples.front()), 0.01f);
	EXPECT_LT(std::abs(shot.samples.back()), 0.01f);
}

TEST(Sounds, LoopsCloseWithoutAClick) {
	WavInfo music = read_wav(dist("loop.wav"));
	expect_seamless(music.samples, 2, "loop.wav");
	WavInfo swim = read_wav(dist("sfx/swim.wav"));
	expect_seamless(swim.samples, 1, "sfx/swim.wav");
}

TEST(Sounds, LoadIntoTheMixersFormat) {
	for (char const *file : {"loop.wav", "sfx/swim.wav", "sfx/shoot.wav"}) {
		testing::internal::CaptureStderr();
		testing::internal::CaptureStdout();
		Sound::Sample sample(dist(file));
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << file;
		EXPECT_EQ(out.find("WARNING"), std::string::npos) << file;
		EXPECT_GT(sample.data.size(), 1000u) << file;
		if (std::string(file) == "loop.wav") EXPECT_NE(out.find("converting"), std::string::npos) << "the music takes the conversion path";
		else EXPECT_EQ(out.find("converting"), std::string::npos) << file << " is already in the mixer's format";
	}
	// The loops as the mixer plays them, after the music's conversion to 48000 Hz mono.
	testing::internal::CaptureStdout();
	Sound::Sample music(dist("loop.wav")), swim(dist("sfx/swim.wav"));
	testing::internal::GetCapturedStdout();
	expect_seamless(music.data, 1, "music sample as the mixer plays it");
	expect_seamless(swim.data, 1, "swim sample as the mixer plays it");
}

// ---- name lists ----

std::vector< std::string > words_of(std::string const &file) {
	std::ifstream in(dist(file));
	std::vector< std::string > words;
	for (std::string w; in >> w;) words.push_back(w);
	return words;
}

TEST(Names, ListsAreLongPrintableAndMostPairsFit) {
	auto first = words_of("names_first.txt"), second = words_of("names_second.txt");
	EXPECT_GE(first.size(), 40u);
	EXPECT_GE(second.size(), 40u);
	for (auto const *list : {&first, &second})
		for (auto const &w : *list)
			for (char c : w) EXPECT_TRUE(c >= 33 && c <= 126) << w;
	size_t fit = 0;
	for (auto const &a : first)
		for (auto const &b : second) fit += a.size() + b.size() <= 16;
	EXPECT_GE(fit * 10, first.size() * second.size() * 9) << "most names fit the lobby's 16 characters";
}

// ---- determinism ----

std::string contents(fs::path const &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

TEST(Builder, MakesTheSameBytesEveryTime) {
	fs::path out = fs::path(MAROVANE_TEST_TMP) / "content_rebuild";
	fs::remove_all(out);
	std::string command = std::string("\"") + MAROVANE_BUILD_DATA + "\" \"" + out.string() + "\" \"" + MAROVANE_NAMES_DIR + "\" > /dev/null";
	ASSERT_EQ(std::system(command.c_str()), 0);
	size_t compared = 0;
	for (auto const &entry : fs::recursive_directory_iterator(out)) {
		if (!entry.is_regular_file()) continue;
		fs::path relative = fs::relative(entry.path(), out);
		EXPECT_TRUE(contents(entry.path()) == contents(fs::path(MAROVANE_DIST_DIR) / relative)) << relative.string() << " differs between two builds";
		++compared;
	}
	EXPECT_EQ(compared, 15u) << "three level files, the font, six sky faces, three sounds and two name lists";
}

} // namespace
