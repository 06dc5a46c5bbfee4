// The real server running a match on the generated level, over loopback: two scripted clients
// ready up, then play through "p" messages whose poses come from the level's own offsets (read
// here with the game's own readers), and read the "s" stream byte by byte.

#include "support/Process.hpp"
#include "support/TestSocket.hpp"

#include "CollisionMeshBuffer.hpp"
#include "GameState.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace test_support;

namespace {

std::string const DistDir = MAROVANE_DIST_DIR;
std::string const ServerPath = DistDir + "/server";

constexpr int32_t Players = 2;
constexpr size_t StateSize = 42 + 84 * Players; // 210

// --- bytes on the wire, spelled out independently of the server's own encoder -----------------

template <typename T>
void put(Bytes &bytes, T const &value) {
	size_t const at = bytes.size();
	bytes.resize(at + sizeof(T));
	std::memcpy(bytes.data() + at, &value, sizeof(T));
}

template <typename T>
T get(Bytes const &bytes, size_t at) {
	T value;
	std::memcpy(&value, bytes.data() + at, sizeof(T));
	return value;
}

Bytes name_message(int32_t team, std::string const &name) {
	Bytes bytes{'n'};
	put(bytes, team);
	Bytes const text = test_support::bytes(name);
	bytes.insert(bytes.end(), text.begin(), text.end());
	return bytes;
}

Bytes controls_message(glm::vec3 position, glm::quat rotation, bool fire = false, bool grab = false, glm::vec3 velocity = glm::vec3(0.0f)) {
	Bytes bytes{'p'};
	for (float v : {position.x, position.y, position.z, velocity.x, velocity.y, velocity.z, rotation.x, rotation.y, rotation.z, rotation.w}) {
		put(bytes, v);
	}
	bytes.push_back(fire ? 1 : 0);
	bytes.push_back(grab ? 1 : 0);
	return bytes;
}

struct PlayerBlock {
	glm::vec3 position;
	glm::vec3 velocity;
	glm::quat rotation;
	int32_t harpoon_state;
	glm::vec3 harpoon_position;
	glm::vec3 harpoon_velocity;
	glm::quat harpoon_rotation;
};

glm::vec3 get_vec3(Bytes const &bytes, size_t at) {
	return glm::vec3(get<float>(bytes, at), get<float>(bytes, at + 4), get<float>(bytes, at + 8));
}

glm::quat get_quat(Bytes const &bytes, size_t at) {
	return glm::quat(get<float>(bytes, at + 12), get<float>(bytes, at), get<float>(bytes, at + 4), get<float>(bytes, at + 8));
}

struct State {
	Bytes raw;
	bool stunned = false;
	uint32_t scores[2] = {0, 0};
	PlayerBlock players[Players];
	glm::vec3 treasure_positions[2];
	int32_t treasure_holders[2];

	explicit State(Bytes bytes) : raw(std::move(bytes)) {
		stunned = raw[1] != 0;
		scores[0] = get<uint32_t>(raw, 2);
		scores[1] = get<uint32_t>(raw, 6);
		for (size_t i = 0; i < Players; ++i) {
			size_t const at = 10 + 84 * i;
			players[i] = PlayerBlock{get_vec3(raw, at), get_vec3(raw, at + 12), get_quat(raw, at + 24), get<int32_t>(raw, at + 40),
				get_vec3(raw, at + 44), get_vec3(raw, at + 56), get_quat(raw, at + 68)};
		}
		for (size_t t = 0; t < 2; ++t) {
			size_t const at = 10 + 84 * Players + 16 * t;
			treasure_positions[t] = get_vec3(raw, at);
			treasure_holders[t] = get<int32_t>(raw, at + 12);
		}
	}

	// Every float of the message.
	bool finite() const {
		for (size_t i = 0; i < Players; ++i) {
			size_t const at = 10 + 84 * i;
			for (size_t f = 0; f < 10; ++f) {
				if (!std::isfinite(get<float>(raw, at + 4 * f))) return false;
			}
			for (size_t f = 0; f < 10; ++f) {
				if (!std::isfinite(get<float>(raw, at + 44 + 4 * f))) return false;
			}
		}
		for (size_t t = 0; t < 2; ++t) {
			for (size_t f = 0; f < 3; ++f) {
				if (!std::isfinite(get<float>(raw, 10 + 84 * Players + 16 * t + 4 * f))) return false;
			}
		}
		return true;
	}
};

// --- the level, as the server reads it --------------------------------------------------------

// The level's offsets come from the generated files through the game's own readers, so that the
// test follows the content instead of repeating its numbers.
struct LevelView {
	std::unique_ptr<CollisionMeshBuffer> meshes;
	std::unique_ptr<GameState> game;

	LevelView() {
		meshes = std::make_unique<CollisionMeshBuffer>(DistDir + "/test_level_complex.collision");
		::testing::internal::CaptureStdout();
		game = std::make_unique<GameState>(DistDir + "/test_level_complex.scene", *meshes);
		::testing::internal::GetCapturedStdout();
	}
	~LevelView() { game.reset(); }

	glm::vec3 through(glm::vec3 position, glm::quat rotation, glm::mat4 const &offset) const {
		return matrix_to_pose(pose_to_matrix(position, rotation) * offset).first;
	}
	glm::vec3 eye(glm::vec3 position, glm::quat rotation) const { return through(position, rotation, game->camera_to_player); }
	glm::vec3 held_harpoon(glm::vec3 position, glm::quat rotation) const { return through(position, rotation, game->harpoon_to_player); }
	glm::vec3 carried_treasure(glm::vec3 position, glm::quat rotation) const { return through(position, rotation, game->treasure_to_player); }
};

// --- the match under test ----------------------------------------------------------------------

struct ServerMatch : ::testing::Test {
	LevelView level;
	uint16_t port = 0;
	std::unique_ptr<Process> server;
	std::unique_ptr<TestSocket> red;  // player 0, team 0
	std::unique_ptr<TestSocket> blue; // player 1, team 1

	void SetUp() override {
		for (int attempt = 0; attempt < 3 && !server; ++attempt) {
			port = free_port();
			server = std::make_unique<Process>(std::vector<std::string>{ServerPath, std::to_string(port)});
			if (!server->wait_for(Process::Out, "success!")) server.reset();
		}
		ASSERT_TRUE(server) << "the server did not bind a port";

		red = std::make_unique<TestSocket>(port);
		ASSERT_TRUE(red->read_exactly(9 + 1 + 20)); // "u" + "t" for one player
		blue = std::make_unique<TestSocket>(port);
		for (TestSocket *client : {red.get(), blue.get()}) ASSERT_TRUE(client->read_exactly(9 + 1 + 20 * 2));

		// Teams are 0 by default; blue moves to team 1. Each update is broadcast to both.
		ASSERT_TRUE(blue->send_all(name_message(1, "blue diver      ")));
		for (TestSocket *client : {red.get(), blue.get()}) ASSERT_TRUE(client->read_exactly(9 + 1 + 20 * 2));
		ASSERT_TRUE(red->send_all(Bytes{'k', 1}));
		ASSERT_TRUE(red->send_all(name_message(0, "red diver       ")));
		for (TestSocket *client : {red.get(), blue.get()}) ASSERT_TRUE(client->read_exactly(9 + 1 + 20 * 2));
		// One ready player of two: the broadcast above was the only thing sent, no state yet.
		EXPECT_TRUE(red->read_available().empty());
		ASSERT_TRUE(blue->send_all(Bytes{'k', 1}));
		for (TestSocket *client : {red.get(), blue.get()}) {
			auto begin = client->read_exactly(1);
			ASSERT_TRUE(begin);
			ASSERT_EQ(begin->front(), 'b');
		}
	}

	void TearDown() override {
		if (server) {
			EXPECT_TRUE(server->running()) << "the server ended:\n" << server->text(Process::Err);
		}
	}

	State next(TestSocket &client) {
		auto bytes = client.read_exactly(StateSize);
		if (!bytes) {
			ADD_FAILURE() << "no whole state message before the deadline";
			return State(Bytes(StateSize, 0));
		}
		EXPECT_EQ(bytes->front(), 's');
		return State(std::move(*bytes));
	}

	// Reads states until one satisfies `done`; both clients are read so that neither falls behind.
	std::optional<State> until(std::function<bool(State const &)> const &done, Clock::duration limit = 8s) {
		Deadline const deadline(limit);
		while (!deadline.passed()) {
			State state = next(*red);
			next(*blue);
			if (::testing::Test::HasFailure()) return std::nullopt;
			if (done(state)) return state;
		}
		return std::nullopt;
	}

	glm::vec3 spawn(int team) const { return level.game->spawn_positions[size_t(team)]; }
	glm::quat spawn_rotation(int team) const { return level.game->spawn_rotations[size_t(team)]; }
};

} // namespace

TEST_F(ServerMatch, StatesArriveAboutThirtyTimesASecondWithEachClientsOwnStunnedFlag) {
	// The red harpoon stuns blue, who floats three units down its line of fire with its body's
	// centre on that line (a team-1 body stands 0.85 above the position).
	glm::vec3 const red_at = spawn(0);
	glm::quat const aim = spawn_rotation(0);
	glm::vec3 const line = level.held_harpoon(red_at, aim);
	glm::vec3 const blue_at = line + forward_of(aim) * 3.0f - glm::vec3(0.0f, 0.0f, 0.85f);
	ASSERT_TRUE(red->send_all(controls_message(red_at, aim)));
	ASSERT_TRUE(blue->send_all(controls_message(blue_at, spawn_rotation(1))));

	auto const start = Clock::now();
	constexpr int Count = 45;
	for (int i = 0; i < Count; ++i) {
		State const state = next(*red);
		ASSERT_EQ(state.raw.size(), StateSize);
		next(*blue);
	}
	double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
	double const rate = (Count - 1) / seconds;
	EXPECT_GE(rate, 24.0);
	EXPECT_LE(rate, 34.0);

	ASSERT_TRUE(red->send_all(controls_message(red_at, aim, true)));
	Deadline const deadline(5s);
	bool blue_stunned = false;
	while (!blue_stunned && !deadline.passed()) {
		State const seen_by_red = next(*red);
		State const seen_by_blue = next(*blue);
		ASSERT_FALSE(HasFailure());
		EXPECT_FALSE(seen_by_red.stunned);
		blue_stunned = seen_by_blue.stunned;
		EXPECT_EQ(std::memcmp(seen_by_red.raw.data() + 2, seen_by_blue.raw.data() + 2, StateSize - 2), 0) << "only byte 1 differs";
	}
	EXPECT_TRUE(blue_stunned);
}

TEST_F(ServerMatch, FiredHarpoonFliesAndComesBack) {
	glm::vec3 const at = spawn(0);
	glm::quat const aim = spawn_rotation(0);
	ASSERT_TRUE(red->send_all(controls_message(at, aim, true)));
	auto flying = until([](State const &s) { return s.players[0].harpoon_state == int32_t(HarpoonState::Flying); });
	ASSERT_TRUE(flying);
	glm::vec3 const velocity = flying->players[0].harpoon_velocity;
	EXPECT_NEAR(glm::length(velocity), GameState::HarpoonSpeed, 1e-3f);
	EXPECT_GT(glm::dot(glm::normalize(velocity), forward_of(aim)), 0.999f);

	// A second click while it is out fires nothing.
	ASSERT_TRUE(red->send_all(controls_message(at, aim, true)));
	auto back = until([](State const &s) { return s.players[0].harpoon_state == int32_t(HarpoonState::Held); });
	ASSERT_TRUE(back);
	for (int i = 0; i < 5; ++i) {
		State const state = next(*red);
		next(*blue);
		EXPECT_EQ(state.players[0].harpoon_state, int32_t(HarpoonState::Held));
	}
}

TEST_F(ServerMatch, NonFinitePosesNeverReachOtherClients) {
	glm::vec3 const blue_at = spawn(1);
	ASSERT_TRUE(blue->send_all(controls_message(blue_at, spawn_rotation(1))));
	ASSERT_TRUE(red->send_all(controls_message(spawn(0), spawn_rotation(0))));
	auto placed = until([&](State const &s) { return glm::distance(s.players[1].position, blue_at) < 1.0f; });
	ASSERT_TRUE(placed);
	glm::vec3 const kept = placed->players[1].position;

	float const nan = std::numeric_limits<float>::quiet_NaN();
	float const inf = std::numeric_limits<float>::infinity();
	glm::quat const aim = spawn_rotation(1);
	std::vector<Bytes> const bad = {
		controls_message(glm::vec3(nan, blue_at.y, blue_at.z), aim),
		controls_message(blue_at, aim, false, false, glm::vec3(0.0f, inf, 0.0f)),
		controls_message(blue_at, glm::quat(nan, nan, nan, nan)),
		controls_message(glm::vec3(1e30f, 0.0f, 0.0f), aim),
		controls_message(blue_at + glm::vec3(0.0f, 0.0f, 600.0f), aim),
		// Finite, but its forward column is zero: firing along it would send the harpoon to NaN.
		controls_message(blue_at, glm::quat(0.0f, 0.5f, 0.0f, 0.5f), true),
		// The fire request of a rejected pose still counts.
		controls_message(glm::vec3(-inf, 0.0f, 0.0f), aim, true),
	};
	for (Bytes const &message : bad) ASSERT_TRUE(blue->send_all(message));

	auto fired = until([](State const &s) { return s.players[1].harpoon_state != int32_t(HarpoonState::Held); });
	ASSERT_TRUE(fired);
	for (int i = 0; i < 30; ++i) {
		State const seen_by_red = next(*red);
		State const seen_by_blue = next(*blue);
		ASSERT_FALSE(HasFailure());
		EXPECT_TRUE(seen_by_red.finite()) << "state " << i;
		EXPECT_TRUE(seen_by_blue.finite()) << "state " << i;
		EXPECT_LT(glm::distance(seen_by_red.players[1].position, kept), 0.5f) << "the last good pose stands";
	}
	EXPECT_TRUE(server->wait_for(Process::Err, "WARNING: "));
	std::string const err = server->text(Process::Err);
	size_t warnings = 0;
	for (size_t at = err.find("WARNING: "); at != std::string::npos; at = err.find("WARNING: ", at + 1)) ++warnings;
	EXPECT_EQ(warnings, 1u) << err;
}

TEST_F(ServerMatch, TeamZeroCarriesTreasureOneHomeThreeTimesAndTheMatchFreezes) {
	GameState const &game = *level.game;
	glm::vec3 const enemy_home = game.treasure_homes[1];
	glm::vec3 const own_home = game.treasure_homes[0];
	glm::quat const aim = spawn_rotation(0);
	glm::vec3 const forward = forward_of(aim);
	// In front of the enemy treasure with the eye 0.8 from its centre; then where the carried
	// treasure lies half a unit from our own home.
	glm::vec3 const grab_at = enemy_home - forward * 0.8f - (level.eye(glm::vec3(0.0f), aim));
	glm::vec3 const score_at = own_home + glm::vec3(0.0f, 0.0f, 0.5f) - level.carried_treasure(glm::vec3(0.0f), aim);

	for (uint32_t round = 1; round <= 3; ++round) {
		SCOPED_TRACE(round);
		ASSERT_TRUE(red->send_all(controls_message(grab_at, aim, false, true)));
		auto carried = until([](State const &s) { return s.treasure_holders[1] == 0; }, 3s);
		ASSERT_TRUE(carried) << "no grab";
		// At the carrier's offset; a treasure taken while it sinks goes on sinking 0.01 per pass
		// below that point until it is under the floor (the grab does not stop the drop).
		EXPECT_LT(glm::distance(carried->treasure_positions[1], level.carried_treasure(carried->players[0].position, aim)), 0.025f);

		if (round == 1) {
			// Give it up once: it drops where it was carried and sinks; take it again from there.
			ASSERT_TRUE(red->send_all(controls_message(grab_at, aim, false, true)));
			auto dropped = until([](State const &s) { return s.treasure_holders[1] == -1; }, 3s);
			ASSERT_TRUE(dropped) << "not given up";
			EXPECT_TRUE(server->wait_for(Process::Out, "giving up on the treasure\n"));
			EXPECT_TRUE(server->wait_for(Process::Out, "treasure 1 is dropping \n", Deadline(), 2));
			auto sunk = until([&](State const &s) { return s.treasure_positions[1].z < dropped->treasure_positions[1].z - 0.03f; }, 3s);
			ASSERT_TRUE(sunk) << "not sinking";
			glm::vec3 const regrab_at = sunk->treasure_positions[1] - forward * 0.8f - level.eye(glm::vec3(0.0f), aim);
			ASSERT_TRUE(red->send_all(controls_message(regrab_at, aim, false, true)));
			ASSERT_TRUE(until([](State const &s) { return s.treasure_holders[1] == 0; }, 3s)) << "no second grab";
		}

		ASSERT_TRUE(red->send_all(controls_message(score_at, aim)));
		auto scored = until([&](State const &s) { return s.scores[0] == round; }, 3s);
		ASSERT_TRUE(scored) << "no capture";
		EXPECT_EQ(scored->scores[1], 0u);
		EXPECT_EQ(scored->treasure_holders[1], -1);
		EXPECT_LT(glm::distance(scored->treasure_positions[1], enemy_home), 1e-4f);
		EXPECT_TRUE(server->wait_for(Process::Out, "team 0 scored, their score is now: " + std::to_string(round) + "\n"));
	}

	// 3 : 0. The state is still sent, but requests stay pending and nothing moves any more.
	ASSERT_TRUE(red->send_all(controls_message(grab_at, aim, true, true)));
	ASSERT_TRUE(until([&](State const &s) { return glm::distance(s.players[0].position, grab_at) < 1e-4f; }));
	for (int i = 0; i < 15; ++i) {
		State const state = next(*red);
		next(*blue);
		EXPECT_EQ(state.scores[0], 3u);
		EXPECT_EQ(state.players[0].harpoon_state, int32_t(HarpoonState::Held));
		EXPECT_EQ(state.treasure_holders[1], -1);
		EXPECT_LT(glm::distance(state.treasure_positions[1], enemy_home), 1e-4f);
	}
	std::string const out = server->text(Process::Out);
	EXPECT_EQ(out.find("team 0 scored, their score is now: 4"), std::string::npos);
	EXPECT_EQ(out.find("team 1 scored"), std::string::npos);
}
