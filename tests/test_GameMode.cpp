// The match screen with the real level assets and a real OpenGL context (run under xvfb-run):
// how it reads the server's byte stream, how it sets the players up, how the controls move the
// local diver, and its off-screen framebuffers; then the real client program against a
// scripted server, driven and photographed from outside.
//
// The assets are found next to the executable, so the data files of dist/ are linked into this
// test's own directory before the load steps run.

#include "CollisionMeshBuffer.hpp"
#include "GameMode.hpp"
#include "Load.hpp"
#include "MenuMode.hpp"
#include "load_save_png.hpp"
#include "messages.hpp"
#include "support/GLTestContext.hpp"
#include "support/Process.hpp"
#include "support/TestSocket.hpp"
#include "write_scene.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void link_data_next_to_executable() {
	fs::path const here = fs::read_symlink("/proc/self/exe").parent_path();
	for (auto const &entry : fs::directory_iterator(MAROVANE_DIST_DIR)) {
		fs::path const name = entry.path().filename();
		if (name == "server" || name == "client") continue;
		fs::path const link = here / name;
		if (fs::exists(fs::symlink_status(link))) continue;
		if (entry.is_directory()) {
			fs::create_directory_symlink(entry.path(), link);
		} else {
			fs::create_symlink(entry.path(), link);
		}
	}
}

template <typename T>
void put(Bytes &bytes, size_t offset, T const &value) {
	if (bytes.size() < offset + sizeof(T)) bytes.resize(offset + sizeof(T));
	std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

struct PlayerBlock {
	glm::vec3 position = glm::vec3(0.0f);
	glm::vec3 velocity = glm::vec3(0.0f);
	glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
	int32_t harpoon_state = 0;
	glm::vec3 harpoon_position = glm::vec3(0.0f);
	glm::vec3 harpoon_velocity = glm::vec3(0.0f);
	glm::quat harpoon_rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
};

struct TreasureBlock {
	glm::vec3 position = glm::vec3(0.0f);
	int32_t holder = -1;
};

// An "s" laid out field by field at the offsets of the wire format, independently of the reader.
Bytes state_message(bool stunned, uint32_t score0, uint32_t score1, std::vector<PlayerBlock> const &players, TreasureBlock t0 = {}, TreasureBlock t1 = {}) {
	Bytes bytes;
	put(bytes, 0, uint8_t('s'));
	put(bytes, 1, uint8_t(stunned ? 1 : 0));
	put(bytes, 2, score0);
	put(bytes, 6, score1);
	size_t const n = players.size();
	for (size_t i = 0; i < n; ++i) {
		size_t const at = 10 + 84 * i;
		PlayerBlock const &p = players[i];
		put(bytes, at + 0, p.position);
		put(bytes, at + 12, p.velocity);
		put(bytes, at + 24, p.rotation);
		put(bytes, at + 40, p.harpoon_state);
		put(bytes, at + 44, p.harpoon_position);
		put(bytes, at + 56, p.harpoon_velocity);
		put(bytes, at + 68, p.harpoon_rotation);
	}
	TreasureBlock const treasures[2] = {t0, t1};
	for (size_t t = 0; t < 2; ++t) {
		put(bytes, 10 + 84 * n + 16 * t, treasures[t].position);
		put(bytes, 10 + 84 * n + 16 * t + 12, treasures[t].holder);
	}
	return bytes;
}

// Three players whose every value says which message (tag) it came from.
Bytes tagged_state(float tag) {
	std::vector<PlayerBlock> players(3);
	for (size_t i = 0; i < 3; ++i) {
		players[i].position = glm::vec3(tag, float(i), 1.0f);
		players[i].velocity = glm::vec3(0.0f, tag, 0.0f);
		players[i].rotation = glm::angleAxis(tag, glm::vec3(0.0f, 0.0f, 1.0f));
		players[i].harpoon_state = 1;
		players[i].harpoon_position = glm::vec3(tag, tag, float(i));
	}
	return state_message(false, uint32_t(tag), 0, players, {glm::vec3(tag), 1}, {glm::vec3(-tag), -1});
}

Bytes lobby_header_and_table(int32_t n) {
	Bytes bytes(10 + 20 * size_t(n));
	put(bytes, 0, uint8_t('u'));
	put(bytes, 1, n);
	put(bytes, 5, int32_t(0));
	put(bytes, 9, uint8_t('t'));
	for (int32_t i = 0; i < n; ++i) {
		put(bytes, 10 + 20 * size_t(i), int32_t(i % 2));
		std::memcpy(bytes.data() + 14 + 20 * size_t(i), "name            ", 16);
	}
	return bytes;
}

Bytes join(std::vector<Bytes> const &parts) {
	Bytes all;
	for (auto const &part : parts) all.insert(all.end(), part.begin(), part.end());
	return all;
}

SDL_Event key(SDL_EventType type, SDL_Scancode code, bool repeat = false) {
	SDL_Event event{};
	event.type = type;
	event.key.keysym.scancode = code;
	event.key.keysym.sym = SDL_GetKeyFromScancode(code);
	event.key.repeat = repeat ? 1 : 0;
	return event;
}

SDL_Event click() {
	SDL_Event event{};
	event.type = SDL_MOUSEBUTTONDOWN;
	event.button.button = SDL_BUTTON_LEFT;
	return event;
}

SDL_Event mouse_motion(int xrel, int yrel) {
	SDL_Event event{};
	event.type = SDL_MOUSEMOTION;
	event.motion.xrel = xrel;
	event.motion.yrel = yrel;
	return event;
}

size_t looping_samples() {
	Sound::lock();
	size_t count = 0;
	for (auto const &playing : Sound::playing_samples) count += playing->loop ? 1 : 0;
	Sound::unlock();
	return count;
}

void expect_vec3_near(glm::vec3 const &got, glm::vec3 const &want, float tolerance = 1e-4f) {
	EXPECT_NEAR(got.x, want.x, tolerance);
	EXPECT_NEAR(got.y, want.y, tolerance);
	EXPECT_NEAR(got.z, want.z, tolerance);
}

struct GameModeTest : GLTestContext {
	static inline std::string load_error;

	static void SetUpTestSuite() {
		GLTestContext::SetUpTestSuite();
		setenv("SDL_AUDIODRIVER", "dummy", 1);
		try {
			link_data_next_to_executable();
			Sound::init();
			run_load_steps();
		} catch (std::exception const &e) {
			load_error = e.what();
		}
	}

	std::unique_ptr<Server> server;
	std::unique_ptr<Client> client;
	glm::uvec2 const window_size = glm::uvec2(900, 600);

	void SetUp() override {
		GLTestContext::SetUp();
		ASSERT_EQ(load_error, "") << "the game screen's assets did not load";
		connect();
	}

	// A fresh server and client; any screen made before must be gone (it holds the old client).
	void connect() {
		Mode::set_current(nullptr);
		client.reset();
		server.reset();
		std::string const port = std::to_string(test_support::free_port());
		server = std::make_unique<Server>(port);
		client = std::make_unique<Client>("127.0.0.1", port);
		for (int i = 0; i < 100 && server->connections.empty(); ++i) server->poll(nullptr, 0.01);
		ASSERT_EQ(server->connections.size(), 1u);
	}

	// Sends bytes from the server's side and updates the screen until it has applied a state.
	void deliver_and_update(GameMode &mode, Bytes const &bytes, float elapsed) {
		Connection &peer = server->connections.front();
		peer.send_raw(bytes.data(), bytes.size());
		for (int i = 0; i < 100 && !peer.send_buffer.empty(); ++i) server->poll(nullptr, 0.01);
		for (int i = 0; i < 100 && !mode.state_received; ++i) mode.update(elapsed);
		ASSERT_TRUE(mode.state_received);
	}

	void TearDown() override {
		Mode::set_current(nullptr);
	}

	std::shared_ptr<GameMode> make_mode(uint32_t local_id = 2, uint32_t count = 3,
		std::vector<int32_t> const &teams = {0, 1, 0}, std::vector<std::string> const &names = {"Ann", "Bo", "Cy"}) {
		auto mode = std::make_shared<GameMode>(*client, local_id, count, teams, names);
		Mode::set_current(mode);
		return mode;
	}

	// Hands bytes to the screen as one read from the server.
	void receive(GameMode &mode, Bytes const &bytes) {
		client->connection.recv_buffer.insert(client->connection.recv_buffer.end(), bytes.begin(), bytes.end());
		mode.on_server_event(&client->connection, Connection::OnRecv);
	}

	// What the server has received from the client so far, after giving it a few polls.
	Bytes sent_to_server(size_t at_least) {
		Connection &peer = server->connections.front();
		for (int i = 0; i < 100 && peer.recv_buffer.size() < at_least; ++i) {
			client->poll(nullptr, 0.0);
			server->poll(nullptr, 0.01);
		}
		return peer.recv_buffer;
	}

	// The camera's right and back axes in the world, as the motion step reads them.
	static glm::mat3 camera_basis(GameMode const &mode) {
		return glm::mat3(mode.player_transforms.at(mode.local_id)->local_to_world() * mode.game.camera_to_player);
	}
};

// A small level: camera, sun, treasures, the per-player meshes, markers and one rock.
SceneFileData small_level() {
	SceneFileData data;
	data.add_camera(data.add_transform("Camera"), 60.0f, 0.1f);
	data.add_lamp(data.add_transform("Sun"), 'd', {255, 255, 255}, 1.0f);
	data.add_transform("Treasure1", Scene::NoParent, glm::vec3(1.0f, 0.0f, 0.0f));
	data.add_transform("Treasure2", Scene::NoParent, glm::vec3(2.0f, 0.0f, 0.0f));
	data.add_transform("Treasure1", Scene::NoParent, glm::vec3(3.0f, 0.0f, 0.0f));
	char const *const placed_by_the_screen[] = {"Gun", "Harpoon", "Player_Red", "Player_Blue", "Rope", "GM_Spawn_Team1", "Rock_GM_Marker"};
	for (char const *name : placed_by_the_screen) data.add_mesh(data.add_transform(name), name == std::string("Gun") ? "Urchin" : "Shell");
	data.add_mesh(data.add_transform("Rock"), "Shell");
	return data;
}

} // namespace

TEST_F(GameModeTest, LoadsTheLevelSceneWithItsMarksAndChecks) {
	std::string const path = std::string(MAROVANE_TEST_TMP) + "/game_mode_level.scene";
	{
		write_scene(path, small_level());
		Scene scene;
		LevelSceneMarks const marks = load_level_scene(scene, path);
		ASSERT_NE(marks.camera, nullptr);
		EXPECT_EQ(marks.camera->transform->name, "Camera");
		ASSERT_NE(marks.sun, nullptr);
		EXPECT_EQ(marks.gun_mesh, "Urchin");
		EXPECT_EQ(marks.harpoon_mesh, "Shell");
		EXPECT_EQ(marks.red_diver_mesh, "Shell");
		EXPECT_EQ(marks.blue_diver_mesh, "Shell");
		// Walking the list newest first, the last "Treasure1" met is the first in the file.
		ASSERT_NE(marks.treasures[0], nullptr);
		EXPECT_EQ(marks.treasures[0]->position, glm::vec3(1.0f, 0.0f, 0.0f));
		ASSERT_NE(marks.treasures[1], nullptr);
		EXPECT_EQ(marks.treasures[1]->position, glm::vec3(2.0f, 0.0f, 0.0f));
		// Only the rock is level geometry.
		ASSERT_NE(scene.first_object, nullptr);
		EXPECT_EQ(scene.first_object->alloc_next, nullptr);
		EXPECT_EQ(scene.first_object->transform->name, "Rock");
		EXPECT_NE(scene.first_object->programs[0].program, 0u);
		EXPECT_GT(scene.first_object->programs[1].count, 0u);
	}

	struct Case {
		char const *name;
		std::function<void(SceneFileData &)> spoil;
		char const *message;
	};
	Case const cases[] = {
		{"two cameras", [](SceneFileData &d) { d.add_camera(d.add_transform("Camera"), 50.0f, 0.1f); }, "Multiple 'Camera' objects in scene."},
		{"no camera", [](SceneFileData &d) { d.cameras.clear(); }, "No 'Camera' camera in scene."},
		{"a spot lamp for a sun", [](SceneFileData &d) { d.lamps[0].kind = 's'; }, "Lamp 'Sun' is not a sun."},
		{"two suns", [](SceneFileData &d) { d.add_lamp(d.add_transform("Sun"), 'd', {255, 255, 255}, 1.0f); }, "Multiple 'Sun' objects in scene."},
		{"no sun", [](SceneFileData &d) { d.lamps.clear(); }, "No 'Sun' spotlight in scene."},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		SceneFileData data = small_level();
		c.spoil(data);
		write_scene(path, data);
		Scene scene;
		try {
			load_level_scene(scene, path);
			ADD_FAILURE() << "expected: " << c.message;
		} catch (std::runtime_error const &e) {
			EXPECT_STREQ(e.what(), c.message);
		}
	}
}

TEST_F(GameModeTest, AppliesOnlyWholeStateMessagesAndOnlyTheNewest) {
	struct Case {
		char const *name;
		Bytes bytes;
		bool applied;
		float tag; // which message's values the players show
		size_t left;
	};
	Bytes const first = tagged_state(1.0f), second = tagged_state(2.0f), third = tagged_state(3.0f);
	Bytes const lobby = lobby_header_and_table(2);
	ASSERT_EQ(lobby.size(), 9u + 41u);
	ASSERT_EQ(first.size(), 294u);
	Case const cases[] = {
		{"one whole message", first, true, 1.0f, 0},
		{"one byte short", Bytes(first.begin(), first.end() - 1), false, 0.0f, 293},
		{"two whole and 12 bytes", join({first, second, Bytes(third.begin(), third.begin() + 12)}), true, 2.0f, 12},
		{"three whole", join({first, second, third}), true, 3.0f, 0},
		{"lobby messages around it", join({lobby_header_and_table(2), first, Bytes{'b'}, lobby_header_and_table(3)}), true, 1.0f, 0},
		{"a lobby header still waiting for its table", join({first, Bytes(lobby.begin(), lobby.begin() + 20)}), true, 1.0f, 20},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		client->connection.recv_buffer.clear();
		auto mode = make_mode();
		receive(*mode, c.bytes);
		EXPECT_EQ(mode->state_received, c.applied);
		EXPECT_EQ(client->connection.recv_buffer.size(), c.left);
		EXPECT_TRUE(bool(client->connection));
		if (!c.applied) {
			EXPECT_EQ(mode->game.players.at(0).position, glm::vec3(0.0f));
			continue;
		}
		EXPECT_EQ(mode->game.scores[0], uint32_t(c.tag));
		EXPECT_EQ(mode->game.players.at(1).position, glm::vec3(c.tag, 1.0f, 1.0f));
		EXPECT_EQ(mode->game.harpoons.at(1).position, glm::vec3(c.tag, c.tag, 1.0f));
		EXPECT_EQ(mode->game.harpoons.at(1).state, HarpoonState::Flying);
		EXPECT_EQ(mode->game.treasures[0].position, glm::vec3(c.tag));
		EXPECT_EQ(mode->game.treasures[0].holder, 1);
		EXPECT_EQ(mode->game.treasures[1].holder, -1);
	}
}

TEST_F(GameModeTest, TakesTheLocalPositionAndStunButNeverTheLocalRotation) {
	auto mode = make_mode(2, 3);
	glm::quat const own_rotation = mode->game.players.at(2).rotation;
	std::vector<PlayerBlock> players(3);
	for (auto &p : players) p.rotation = glm::angleAxis(1.0f, glm::vec3(0.0f, 0.0f, 1.0f));
	players[2].position = glm::vec3(4.0f, 5.0f, 6.0f);
	players[2].velocity = glm::vec3(0.5f, 0.0f, 0.0f);
	receive(*mode, state_message(true, 0, 0, players));

	Player const &local = mode->game.players.at(2);
	EXPECT_EQ(local.position, glm::vec3(4.0f, 5.0f, 6.0f));
	EXPECT_EQ(local.velocity, glm::vec3(0.5f, 0.0f, 0.0f));
	EXPECT_TRUE(local.stunned);
	EXPECT_EQ(local.rotation, own_rotation);
	EXPECT_EQ(mode->game.players.at(0).rotation, players[0].rotation);
	EXPECT_FALSE(mode->game.players.at(0).stunned); // the flag is the receiver's own
}

TEST_F(GameModeTest, DropsTheConnectionOnABytePastFraming) {
	struct Case {
		char const *name;
		Bytes bytes;
	};
	Case const cases[] = {
		{"unknown type", Bytes{'x', 0, 0, 0}},
		{"a table without its header", Bytes{'t', 0, 0, 0, 0}},
		{"a header not followed by its table", join({Bytes{'u', 1, 0, 0, 0, 0, 0, 0, 0}, Bytes{'s'}})},
		{"a header with a negative count", Bytes{'u', 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		connect();
		auto mode = make_mode();
		testing::internal::CaptureStderr();
		receive(*mode, join({c.bytes, tagged_state(1.0f)}));
		std::string const err = testing::internal::GetCapturedStderr();
		EXPECT_FALSE(bool(client->connection));
		EXPECT_FALSE(mode->state_received);
		EXPECT_NE(err.find("WARNING: "), std::string::npos) << err;
		EXPECT_NE(err.find("Lost connection to server.\n"), std::string::npos) << err;

		mode->update(0.05f); // keeps running, sends nothing
		EXPECT_TRUE(client->connection.send_buffer.empty());
	}
}

TEST_F(GameModeTest, SetsUpTheLocalPlayerFirstWithOneMusicTrack) {
	size_t const loops_before = looping_samples();
	auto mode = make_mode(2, 3);
	// One music track and one swim loop, not one of each per player.
	EXPECT_EQ(looping_samples(), loops_before + 2);

	// The scene's list runs newest first: player 1's three transforms, then 0's, then 2's.
	std::vector<Scene::Transform const *> newest_first;
	Scene::Transform const *head = mode->harpoon_transforms.at(1);
	for (int i = 0; i < 9 && head; ++i, head = head->alloc_next) newest_first.push_back(head);
	std::vector<Scene::Transform const *> const want = {
		mode->harpoon_transforms.at(1), mode->gun_transforms.at(1), mode->player_transforms.at(1),
		mode->harpoon_transforms.at(0), mode->gun_transforms.at(0), mode->player_transforms.at(0),
		mode->harpoon_transforms.at(2), mode->gun_transforms.at(2), mode->player_transforms.at(2),
	};
	EXPECT_EQ(newest_first, want);

	EXPECT_EQ(mode->game.player_count, 3);
	EXPECT_EQ(mode->game.players.at(1).team, 1);
	EXPECT_EQ(mode->game.players.at(1).name, "Bo");

	// The camera hangs under the local diver.
	Scene::Transform const *local = mode->player_transforms.at(2);
	ASSERT_NE(local->last_child, nullptr);
	EXPECT_EQ(local->last_child->parent, local);
}

TEST_F(GameModeTest, PlayersBeyondTheLobbyTablesGetNoTeamAndNoDiver) {
	auto mode = make_mode(2, 3, {0, 5}, {"Ann", "Bo"});
	EXPECT_EQ(mode->game.players.at(2).team, -1);
	EXPECT_EQ(mode->game.players.at(2).name, "");
	EXPECT_EQ(mode->game.players.at(1).team, 5);
	mode->update(0.0f);
	mode->draw(glm::uvec2(Width, Height)); // the local team is unknown: its label must not index the colours
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GameModeTest, SendsControlsEveryFrameOnlyAfterTheFirstState) {
	auto mode = make_mode(2, 3);
	mode->handle_event(click(), window_size); // captures
	mode->handle_event(click(), window_size); // fires
	for (int i = 0; i < 3; ++i) mode->update(0.02f);
	EXPECT_EQ(sent_to_server(1).size(), 0u) << "nothing may be sent before the first state";

	deliver_and_update(*mode, tagged_state(1.0f), 0.02f);
	mode->handle_event(click(), window_size);
	mode->handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_E), window_size);
	mode->update(0.02f);
	mode->update(0.02f);
	Bytes const sent = sent_to_server(86);
	ASSERT_EQ(sent.size(), 86u);

	Player const &local = mode->game.players.at(2);
	auto expect_controls = [&](size_t at, uint8_t fire, uint8_t grab) {
		EXPECT_EQ(sent[at], 'p');
		glm::vec3 position, velocity;
		glm::quat rotation;
		std::memcpy(&position, &sent[at + 1], 12);
		std::memcpy(&velocity, &sent[at + 13], 12);
		std::memcpy(&rotation, &sent[at + 25], 16);
		EXPECT_EQ(position, glm::vec3(1.0f, 2.0f, 1.0f)); // as received; nothing moved it since
		EXPECT_EQ(velocity, local.velocity);
		EXPECT_EQ(rotation, mode->look_rotation());
		EXPECT_EQ(sent[at + 41], fire);
		EXPECT_EQ(sent[at + 42], grab);
	};
	expect_controls(0, 1, 1);
	expect_controls(43, 0, 0); // requests go out once
}

TEST_F(GameModeTest, SwimsTowardsTheWantedVelocity) {
	struct Case {
		char const *name;
		std::vector<SDL_Scancode> keys;
		glm::vec3 start_velocity;
		bool carrying;
		bool stunned;
		// wanted velocity in camera axes (right, back) and speed
		glm::vec2 wanted_axes;
	};
	Case const cases[] = {
		{"W from rest: a quarter of the way", {SDL_SCANCODE_W}, glm::vec3(0.0f), false, false, glm::vec2(0.0f, -6.0f)},
		{"W and S cancel: decays", {SDL_SCANCODE_W, SDL_SCANCODE_S}, glm::vec3(2.0f, 0.0f, 0.0f), false, false, glm::vec2(0.0f)},
		{"D while carrying: 4, not 6", {SDL_SCANCODE_D}, glm::vec3(0.0f), true, false, glm::vec2(4.0f, 0.0f)},
		{"A and S: diagonal", {SDL_SCANCODE_A, SDL_SCANCODE_S}, glm::vec3(0.0f), false, false, glm::vec2(-6.0f, 6.0f)},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		auto mode = make_mode(2, 3);
		for (SDL_Scancode code : c.keys) EXPECT_TRUE(mode->handle_event(key(SDL_KEYDOWN, code), window_size));
		mode->move_velocity = c.start_velocity;
		if (c.carrying) mode->game.treasures[1].holder = 2;
		glm::mat3 const basis = camera_basis(*mode);
		glm::vec3 const start = mode->player_transforms.at(2)->position;

		mode->update(0.1f);

		glm::vec3 const wanted = c.wanted_axes.x * basis[0] + c.wanted_axes.y * basis[2];
		glm::vec3 const want = 0.75f * c.start_velocity + 0.25f * wanted;
		expect_vec3_near(mode->move_velocity, want);
		expect_vec3_near(mode->game.players.at(2).velocity, want);
		expect_vec3_near(mode->player_transforms.at(2)->position, start + 0.1f * want);
	}
}

TEST_F(GameModeTest, CarryingCapsTheSpeedAndStunStopsTheDiver) {
	auto mode = make_mode(2, 3);
	mode->handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_W), window_size);
	mode->game.treasures[0].holder = 2;
	for (int i = 0; i < 100; ++i) mode->update(0.1f);
	EXPECT_NEAR(glm::length(mode->move_velocity), 4.0f, 1e-3f);
	EXPECT_LE(glm::length(mode->move_velocity), 4.0f + 1e-5f);

	mode->game.players.at(2).stunned = true;
	glm::vec3 const velocity = mode->move_velocity;
	glm::vec3 const position = mode->player_transforms.at(2)->position;
	mode->update(0.1f);
	EXPECT_EQ(mode->move_velocity, velocity);
	EXPECT_EQ(mode->player_transforms.at(2)->position, position);
}

TEST_F(GameModeTest, MouseLookClampsPitchAndTurnsTheDiverAtOnce) {
	auto mode = make_mode(2, 3);
	EXPECT_FALSE(mode->handle_event(mouse_motion(10, 10), window_size)) << "a free mouse does not look";
	EXPECT_TRUE(mode->handle_event(click(), window_size));
	EXPECT_TRUE(mode->mouse_captured);
	EXPECT_FALSE(mode->fire) << "the capturing click does not fire";

	float const yaw = mode->yaw;
	EXPECT_TRUE(mode->handle_event(mouse_motion(60, 0), window_size));
	EXPECT_FLOAT_EQ(mode->yaw, yaw - 60.0f / 600.0f * level_camera->fovy); // a window height turns one field of view

	mode->handle_event(mouse_motion(0, 100000), window_size);
	EXPECT_EQ(mode->pitch, 0.0f);
	mode->handle_event(mouse_motion(0, -100000), window_size);
	EXPECT_EQ(mode->pitch, glm::pi<float>());
	EXPECT_EQ(mode->player_transforms.at(2)->rotation, mode->look_rotation());
}

TEST_F(GameModeTest, KeysRepeatsAndEscape) {
	auto mode = make_mode(2, 3);
	EXPECT_FALSE(mode->handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_W, true), window_size));
	EXPECT_FALSE(mode->forward);

	EXPECT_TRUE(mode->handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_E), window_size));
	EXPECT_TRUE(mode->handle_event(key(SDL_KEYUP, SDL_SCANCODE_E), window_size));
	EXPECT_FALSE(mode->grab) << "a press released before the update is not sent";

	EXPECT_FALSE(mode->handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE), window_size));
	EXPECT_EQ(Mode::current, mode) << "Escape with the mouse free opens no menu";

	mode->handle_event(click(), window_size);
	EXPECT_TRUE(mode->handle_event(key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE), window_size));
	EXPECT_FALSE(mode->mouse_captured);
	auto menu = std::dynamic_pointer_cast<MenuMode>(Mode::current);
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(menu->background, mode);
	ASSERT_FALSE(menu->items.empty());
	EXPECT_EQ(menu->items[0].name, "PAUSED");
}

TEST_F(GameModeTest, ScoresOfThreeOpenTheEndMenuFromEveryUpdate) {
	auto mode = make_mode(2, 3);
	std::vector<PlayerBlock> players(3);
	receive(*mode, state_message(false, 1, 3, players));
	EXPECT_EQ(Mode::current, mode);
	mode->update(0.0f);
	auto menu = std::dynamic_pointer_cast<MenuMode>(Mode::current);
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(menu->background, mode);
	ASSERT_GE(menu->items.size(), 2u);
	EXPECT_EQ(menu->items[1].name, "TEAM 2 WINS");
	menu->update(0.1f); // the screen keeps running under it and opens a fresh menu
	EXPECT_NE(Mode::current, menu);
}

TEST_F(GameModeTest, FramebufferTargetsKeepTheirNamesAcrossSizes) {
	for (bool multisample : {true, false}) {
		SCOPED_TRACE(multisample ? "multisampled" : "resolve");
		FramebufferTarget target(multisample);
		target.resize(glm::uvec2(64, 32));
		GLuint const names[3] = {target.color_tex, target.depth_tex, target.fb};
		EXPECT_NE(names[0], 0u);
		EXPECT_NE(names[1], 0u);
		EXPECT_NE(names[2], 0u);
		target.resize(glm::uvec2(64, 32));
		target.resize(glm::uvec2(80, 48));
		EXPECT_EQ(target.size, glm::uvec2(80, 48));
		EXPECT_EQ(target.color_tex, names[0]);
		EXPECT_EQ(target.depth_tex, names[1]);
		EXPECT_EQ(target.fb, names[2]);
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	}
}

TEST_F(GameModeTest, AnIncompleteFramebufferNamesItsStatus) {
	GLuint fb = 0;
	glGenFramebuffers(1, &fb);
	glBindFramebuffer(GL_FRAMEBUFFER, fb);
	try {
		check_framebuffer_status();
		ADD_FAILURE() << "a framebuffer without attachments is incomplete";
	} catch (std::runtime_error const &e) {
		EXPECT_STREQ(e.what(), "Framebuffer status: GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT");
	}
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	EXPECT_NO_THROW(check_framebuffer_status());
}

// ---- the real client against a scripted server ----
//
// dist/client runs under the test's X server; this test plays the server's part byte by byte,
// drives the window with xdotool and takes screenshots with ImageMagick's import. Screenshots
// are kept in MAROVANE_TEST_TMP/screens for a person to look at; the checks below test
// properties of them that a fault would change, never exact pixels.

namespace {

using test_support::Deadline;
using test_support::Process;
using namespace std::chrono_literals;

std::string dist(std::string const &name) {
	return std::string(MAROVANE_DIST_DIR) + "/" + name;
}

// The full path of a program on PATH (the process helper does not search PATH itself).
std::string program(std::string const &name) {
	char const *path = std::getenv("PATH");
	std::string const dirs = path ? path : "/usr/bin:/bin";
	for (size_t at = 0; at <= dirs.size();) {
		size_t const end = std::min(dirs.find(':', at), dirs.size());
		fs::path const candidate = fs::path(dirs.substr(at, end - at)) / name;
		if (!dirs.substr(at, end - at).empty() && fs::exists(candidate)) return candidate.string();
		at = end + 1;
	}
	return name;
}

// Runs a helper program to the end and returns its standard output.
std::string run(std::vector<std::string> args, Deadline deadline = Deadline(10s)) {
	args[0] = program(args[0]);
	Process process(args);
	std::optional<int> status = process.wait_exit(deadline);
	EXPECT_TRUE(status && *status == 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << " failed: " << process.text(Process::Err);
	return process.text(Process::Out);
}

struct Image {
	glm::uvec2 size = glm::uvec2(0);
	std::vector<glm::u8vec4> pixels; // top row first

	glm::vec3 mean(glm::uvec2 from, glm::uvec2 to) const {
		glm::dvec3 sum(0.0);
		for (uint32_t y = from.y; y < to.y; ++y) {
			for (uint32_t x = from.x; x < to.x; ++x) sum += glm::dvec3(glm::vec3(pixels[y * size.x + x]));
		}
		return glm::vec3(sum / double((to.x - from.x) * (to.y - from.y)));
	}
	glm::vec3 mean_all() const { return mean(glm::uvec2(0), size); }
	glm::vec3 centre() const { return mean(size * 9u / 20u, size * 11u / 20u); }
	// The four corner squares (a tenth of the height across), averaged.
	glm::vec3 corners() const {
		uint32_t const s = size.y / 10;
		return 0.25f * (mean(glm::uvec2(0, 0), glm::uvec2(s, s)) + mean(glm::uvec2(size.x - s, 0), glm::uvec2(size.x, s))
			+ mean(glm::uvec2(0, size.y - s), glm::uvec2(s, size.y)) + mean(glm::uvec2(size.x - s, size.y - s), size));
	}
	// Saturated blue pixels (a team 2 diver's suit, not the blue-green fog) in the middle half.
	size_t blue_pixels() const {
		size_t count = 0;
		for (uint32_t y = size.y / 4; y < size.y * 3 / 4; ++y) {
			for (uint32_t x = size.x / 4; x < size.x * 3 / 4; ++x) {
				glm::u8vec4 const p = pixels[y * size.x + x];
				count += (p.b > 120 && p.b > 2 * p.g && p.b > 3 * p.r) ? 1 : 0;
			}
		}
		return count;
	}
	// Pixels brighter than 200 in every channel inside a band of rows.
	size_t white_pixels(uint32_t row_from, uint32_t row_to) const {
		size_t count = 0;
		for (uint32_t y = row_from; y < row_to; ++y) {
			for (uint32_t x = 0; x < size.x; ++x) {
				glm::u8vec4 const p = pixels[y * size.x + x];
				count += (p.r > 200 && p.g > 200 && p.b > 200) ? 1 : 0;
			}
		}
		return count;
	}
};

float brightness(glm::vec3 c) {
	return (c.r + c.g + c.b) / 3.0f;
}

struct ScriptedServer {
	explicit ScriptedServer(std::string const &port_)
		: port(port_), server(port_), collision(dist("test_level_complex.collision")),
		  game(dist("test_level_complex.scene"), collision) {
		game.add_player(0, 0, "Ann");
		game.add_player(1, 1, "Bo");
	}

	std::string port;
	Server server;
	CollisionMeshBuffer collision;
	GameState game;

	bool sending_state = false;
	bool stunned = false;
	std::vector<Bytes> controls; // every "p" received, oldest first
	size_t name_messages = 0;
	test_support::Clock::time_point last_state = test_support::Clock::now();

	Connection *peer() { return server.connections.empty() ? nullptr : &server.connections.front(); }

	// Polls for `span`, reading the client's messages and sending a state every 30 ms once allowed.
	void pump(test_support::Clock::duration span) {
		Deadline const until(span);
		while (!until.passed()) {
			server.poll([this](Connection *c, Connection::Event e) { if (e == Connection::OnRecv) read(*c); }, 0.005);
			if (sending_state && peer() && test_support::Clock::now() - last_state > 30ms) {
				send_state();
				last_state = test_support::Clock::now();
			}
		}
	}

	// Pumps until pred holds or the deadline passes.
	template <typename Pred>
	bool pump_until(Pred pred, test_support::Clock::duration span = 10s) {
		Deadline const until(span);
		while (!pred()) {
			if (until.passed()) return false;
			pump(5ms);
		}
		return true;
	}

	void read(Connection &c) {
		auto &b = c.recv_buffer;
		while (!b.empty()) {
			size_t length = 0;
			if (b[0] == 'n') length = 21;
			else if (b[0] == 'k') length = 2;
			else if (b[0] == 'p') length = 43;
			else {
				ADD_FAILURE() << "the client sent a message of type " << int(b[0]);
				b.clear();
				return;
			}
			if (b.size() < length) return;
			Bytes const message(b.begin(), b.begin() + std::ptrdiff_t(length));
			b.erase(b.begin(), b.begin() + std::ptrdiff_t(length));
			if (message[0] == 'n') ++name_messages;
			if (message[0] != 'p') continue;
			controls.push_back(message);
			// Like the real server: copy the reported pose in.
			Player &p = game.players.at(0);
			std::memcpy(&p.position, &message[1], 12);
			std::memcpy(&p.velocity, &message[13], 12);
			std::memcpy(&p.rotation, &message[25], 16);
		}
	}

	void send_lobby_and_begin() {
		Connection &c = *peer();
		send_lobby_header(c, LobbyHeader{2, 0});
		send_lobby_table(c, {LobbyEntry{0, wire_name("Ann")}, LobbyEntry{1, wire_name("Bo")}});
		send_begin(c);
	}

	void send_state() {
		game.players.at(0).stunned = stunned;
		send_game_state(*peer(), game, 0, 2);
	}

	size_t count_flag(size_t from, size_t offset) const {
		size_t count = 0;
		for (size_t i = from; i < controls.size(); ++i) count += controls[i][offset] ? 1 : 0;
		return count;
	}
};

// A private X server for one test process, so that parallel display tests never share the
// keyboard focus; DISPLAY points at it for every program the test starts.
struct VirtualDisplay {
	VirtualDisplay() {
		// -displayfd 1: Xvfb picks a free display and writes its number on standard output.
		server = std::make_unique<Process>(std::vector<std::string>{program("Xvfb"), "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
		if (!server->wait_for(Process::Out, "\n", Deadline(10s))) return;
		std::string number = server->text(Process::Out);
		number.erase(number.find('\n'));
		name = ":" + number;
		setenv("DISPLAY", name.c_str(), 1);
	}
	std::unique_ptr<Process> server;
	std::string name; // empty if no display could be started
};

struct GameScreenEndToEnd : ::testing::Test {
	std::string const screens = std::string(MAROVANE_TEST_TMP) + "/screens";
	std::string window;
	static inline VirtualDisplay *display = nullptr;

	static void SetUpTestSuite() { display = new VirtualDisplay(); }
	static void TearDownTestSuite() {
		delete display;
		display = nullptr;
	}

	void SetUp() override {
		ASSERT_FALSE(display->name.empty()) << "could not start Xvfb";
		// The checks listen to the wire and look at the screen, not at the speakers.
		setenv("SDL_AUDIODRIVER", "dummy", 1);
		fs::create_directories(screens);
	}

	void xdotool(std::vector<std::string> args) {
		args.insert(args.begin(), "xdotool");
		run(args);
	}

	Image screenshot(ScriptedServer &server, std::string const &name) {
		// A few whole frames of the current state: the client sends one "p" per frame, and a busy
		// machine may take far longer than usual over one.
		size_t const frames = server.controls.size();
		server.pump_until([&] { return server.controls.size() >= frames + 6; }, 20s);
		std::string const path = screens + "/" + name + ".png";
		Process shot({program("import"), "-window", window, path});
		Deadline const until(10s);
		while (!shot.wait_exit(Deadline(10ms))) {
			server.pump(10ms);
			if (until.passed()) break;
		}
		Image image;
		load_png(path, &image.size, &image.pixels, TopRowFirst);
		return image;
	}
};

} // namespace

TEST_F(GameScreenEndToEnd, PlaysTheMatchScreenAgainstAScriptedServer) {
	std::string const port = std::to_string(test_support::free_port());
	ScriptedServer server(port);
	Process client({dist("client"), "127.0.0.1", port});
	ASSERT_TRUE(server.pump_until([&] { return server.name_messages > 0; }, 30s)) << client.text(Process::Err);

	std::string const found = run({"xdotool", "search", "--sync", "--pid", std::to_string(client.pid)});
	window = found.substr(0, found.find('\n'));
	ASSERT_FALSE(window.empty());
	xdotool({"windowfocus", "--sync", window});

	// "b" hands over to the game screen, which sends nothing until the first state.
	server.send_lobby_and_begin();
	server.pump(500ms);
	EXPECT_TRUE(server.controls.empty());

	server.sending_state = true;
	ASSERT_TRUE(server.pump_until([&] { return server.controls.size() >= 10; }, 10s)) << client.text(Process::Err);
	Image const normal = screenshot(server, "1_normal");
	ASSERT_EQ(normal.size, glm::uvec2(900, 600));

	// The score line at the top is drawn in white.
	EXPECT_GT(normal.white_pixels(0, 90), 50u);

	// The other diver is drawn where the newest state puts it: three units ahead of the view.
	{
		Player const &me = server.game.players.at(0);
		glm::mat3 const camera_to_world = glm::mat3(pose_to_matrix(glm::vec3(0.0f), me.rotation) * server.game.camera_to_player);
		glm::vec3 const view = -glm::normalize(camera_to_world[2]);
		glm::vec3 const away = server.game.players.at(1).position;
		server.game.players.at(1).position = me.position + 3.0f * view;
		Image const met = screenshot(server, "1b_other_diver");
		server.game.players.at(1).position = away;
		EXPECT_LT(normal.blue_pixels(), 20u);
		EXPECT_GT(met.blue_pixels(), 60u);
	}

	// Look up, then down: the centre of the view shows different things.
	xdotool({"mousemove", "--window", window, "450", "300", "click", "1"});
	server.pump(200ms);
	size_t const before_look = server.controls.size();
	xdotool({"mousemove_relative", "--", "0", "-1000"});
	Image const up = screenshot(server, "2_up");
	xdotool({"mousemove_relative", "--", "0", "2000"});
	Image const down = screenshot(server, "3_down");
	EXPECT_EQ(server.count_flag(before_look, 41), 0u) << "the capturing click must not fire";
	glm::vec3 const up_centre = up.centre(), down_centre = down.centre();
	EXPECT_GT(glm::length(up_centre - down_centre), 30.0f) << "up " << up_centre.x << "," << up_centre.y << "," << up_centre.z
		<< " down " << down_centre.x << "," << down_centre.y << "," << down_centre.z;
	xdotool({"mousemove_relative", "--", "0", "-1000"}); // level again

	// Holding W swims along the view.
	server.pump(200ms);
	glm::vec3 const start = server.game.players.at(0).position;
	glm::quat const rotation = server.game.players.at(0).rotation;
	xdotool({"keydown", "w"});
	server.pump(700ms);
	xdotool({"keyup", "w"});
	server.pump(100ms);
	glm::vec3 const moved = server.game.players.at(0).position - start;
	glm::mat3 const camera_to_world = glm::mat3(pose_to_matrix(glm::vec3(0.0f), rotation) * server.game.camera_to_player);
	glm::vec3 const view = -glm::normalize(camera_to_world[2]);
	EXPECT_GT(glm::length(moved), 0.3f);
	EXPECT_GT(glm::dot(moved, view), 0.9f * glm::length(moved));

	// With the mouse captured a click fires once, and E grabs once.
	size_t const before_fire = server.controls.size();
	xdotool({"click", "1"});
	server.pump(300ms);
	EXPECT_EQ(server.count_flag(before_fire, 41), 1u);
	size_t const before_grab = server.controls.size();
	// Held over a frame: a press and release handled before the same update is not sent.
	xdotool({"keydown", "e"});
	server.pump(150ms);
	xdotool({"keyup", "e"});
	server.pump(300ms);
	EXPECT_EQ(server.count_flag(before_grab, 42), 1u);

	// Stunned: the rim turns red.
	Image const calm = screenshot(server, "4_calm");
	server.stunned = true;
	Image const stunned = screenshot(server, "5_stunned");
	server.stunned = false;
	glm::vec3 const calm_rim = calm.corners(), stunned_rim = stunned.corners();
	EXPECT_GT(stunned_rim.r, stunned_rim.g + 20.0f);
	EXPECT_GT(stunned_rim.r - stunned_rim.g, calm_rim.r - calm_rim.g + 20.0f);

	// Escape opens "PAUSED" over a dimmed frame, without sky box and scores.
	Image const playing = screenshot(server, "6_before_pause");
	xdotool({"key", "Escape"});
	Image const paused = screenshot(server, "7_paused");
	EXPECT_LT(brightness(paused.mean(glm::uvec2(0, 0), glm::uvec2(900, 150))), 0.75f * brightness(playing.mean(glm::uvec2(0, 0), glm::uvec2(900, 150))));
	EXPECT_GT(paused.white_pixels(200, 400), 100u) << "menu items in the middle";
	EXPECT_EQ(paused.white_pixels(0, 90), 0u) << "no score line under a menu";
	size_t const under_menu = server.controls.size();
	server.pump(300ms);
	EXPECT_GT(server.controls.size(), under_menu) << "the match goes on under the menu";
	xdotool({"key", "Escape"}); // back to the game

	// A team reaching 3 opens the end menu; QUIT is selected and ends the client.
	server.game.scores = {3, 1};
	Image const end = screenshot(server, "8_end");
	EXPECT_GT(end.white_pixels(200, 400), 100u);
	EXPECT_EQ(end.white_pixels(0, 90), 0u);
	xdotool({"key", "Return"});
	std::optional<int> status;
	server.pump_until([&] { status = client.wait_exit(Deadline(1ms)); return status.has_value(); }, 10s);
	ASSERT_TRUE(status.has_value()) << "QUIT did not end the client";
	EXPECT_EQ(*status, 0) << client.text(Process::Err);
}

TEST_F(GameScreenEndToEnd, TwoClientsPlayAShortMatchOnTheRealServer) {
	std::string const port = std::to_string(test_support::free_port());
	Process server({dist("server"), port});
	ASSERT_TRUE(server.wait_for(Process::Out, "success!", Deadline(10s))) << server.text(Process::Err);

	struct Seat {
		std::unique_ptr<Process> process;
		std::string window;
	};
	Seat players[2];
	for (int i = 0; i < 2; ++i) {
		players[i].process = std::make_unique<Process>(std::vector<std::string>{dist("client"), "127.0.0.1", port});
		ASSERT_TRUE(server.wait_for(Process::Out, "Nickname/team update", Deadline(30s), size_t(i) + 1)) << players[i].process->text(Process::Err);
		std::string const found = run({"xdotool", "search", "--sync", "--pid", std::to_string(players[i].process->pid)});
		players[i].window = found.substr(0, found.find('\n'));
		ASSERT_FALSE(players[i].window.empty());
	}
	// Windows overlap on a screen without a window manager: raise and focus the one spoken to.
	auto to = [&](int i) {
		xdotool({"windowraise", players[i].window});
		xdotool({"windowfocus", "--sync", players[i].window});
	};

	// READY is selected when the lobby opens.
	for (int i = 0; i < 2; ++i) {
		to(i);
		xdotool({"key", "Return"});
		ASSERT_TRUE(server.wait_for(Process::Out, "Ready update", Deadline(10s), size_t(i) + 1));
	}
	// The game screen's copy of the match lists the level's meshes as it sets up ("Gun" is one).
	for (auto &player : players) {
		ASSERT_TRUE(player.process->wait_for(Process::Out, "Gun, ", Deadline(30s))) << player.process->text(Process::Err);
	}
	std::this_thread::sleep_for(500ms); // the first frames of the match

	// Swim, look and shoot a little in each window.
	for (int i = 0; i < 2; ++i) {
		to(i);
		xdotool({"mousemove", "--window", players[i].window, "450", "300", "click", "1"});
		xdotool({"mousemove_relative", "--", "80", "0"});
		xdotool({"keydown", "w"});
		std::this_thread::sleep_for(1s);
		xdotool({"keyup", "w"});
		xdotool({"click", "1"});
		std::this_thread::sleep_for(300ms);
	}
	for (int i = 0; i < 2; ++i) {
		to(i);
		Process shot({program("import"), "-window", players[i].window, screens + "/match_player" + std::to_string(i + 1) + ".png"});
		ASSERT_TRUE(shot.wait_exit(Deadline(10s)).has_value());
		Image image;
		load_png(screens + "/match_player" + std::to_string(i + 1) + ".png", &image.size, &image.pixels, TopRowFirst);
		EXPECT_GT(image.white_pixels(0, 90), 50u) << "player " << i + 1 << " sees the score line of the match";
	}

	// Leave through the pause menu: Escape, Down to QUIT, Return.
	for (int i = 0; i < 2; ++i) {
		to(i);
		xdotool({"key", "Escape"});
		std::this_thread::sleep_for(200ms);
		xdotool({"key", "Down", "Return"});
		std::optional<int> const status = players[i].process->wait_exit(Deadline(10s));
		ASSERT_TRUE(status.has_value()) << "player " << i + 1 << " did not quit";
		EXPECT_EQ(*status, 0) << players[i].process->text(Process::Err);
	}
	EXPECT_TRUE(server.running());
}
