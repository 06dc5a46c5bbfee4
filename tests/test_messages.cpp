// Wire messages byte for byte: the lobby's "n", "k", "u", "t", "b", and the match's "p" and "s".

#include "messages.hpp"

#include "CollisionMeshBuffer.hpp"
#include "GameState.hpp"
#include "write_collision_mesh.hpp"
#include "write_scene.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the bytes of value exactly as they lie in memory, in host byte order; the expected
// messages below are built field by field this way.
template <typename T>
void put(Bytes &bytes, T const &value) {
	uint8_t raw[sizeof(T)];
	std::memcpy(raw, &value, sizeof(T));
	bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

void put_floats(Bytes &bytes, std::initializer_list<float> values) {
	for (float v : values) put(bytes, v);
}

// The smallest level a GameState accepts: an arena box and the two spawn points.
struct SmallMatch {
	// game is built from *meshes, so meshes must outlive it. The destructor resets game first, and
	// the declaration order would also destroy game before meshes.
	std::unique_ptr<CollisionMeshBuffer> meshes;
	std::unique_ptr<GameState> game;

	SmallMatch() {
		std::string const stem = std::string(MAROVANE_TEST_TMP) + "/messages_small_match";
		CollisionMeshWriter collision;
		// The "Box" collision mesh has four vertices and four triangles, a closed tetrahedron, and
		// is the shape given to the bounds and both spawn transforms.
		collision.add_mesh("Box", {{-1, -1, -1}, {1, -1, -1}, {0, 1, -1}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}});
		collision.save(stem + ".collision");
		SceneFileData scene;
		scene.add_mesh(scene.add_transform("GM_Bounds", Scene::NoParent, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(20.0f)), "Box");
		scene.add_mesh(scene.add_transform("GM_Spawn_Team1", Scene::NoParent, glm::vec3(-5.0f, 0.0f, 1.0f)), "Box");
		scene.add_mesh(scene.add_transform("GM_Spawn_Team2", Scene::NoParent, glm::vec3(5.0f, 0.0f, 1.0f)), "Box");
		// The treasures get transforms but no mesh. Treasure1's position (-8, 0, 1) appears again
		// as the first treasure in the state message below.
		scene.add_transform("Treasure1", Scene::NoParent, glm::vec3(-8.0f, 0.0f, 1.0f));
		scene.add_transform("Treasure2", Scene::NoParent, glm::vec3(8.0f, 0.0f, 1.0f));
		write_scene(stem + ".scene", scene);
		meshes = std::make_unique<CollisionMeshBuffer>(stem + ".collision");
		::testing::internal::CaptureStdout();
		game = std::make_unique<GameState>(stem + ".scene", *meshes);
		::testing::internal::GetCapturedStdout();
	}
	~SmallMatch() { game.reset(); }
};

} // namespace

// The 43 bytes are the type byte, three floats of position, three of velocity and four of rotation
// (1 + 12 + 12 + 16), then one byte each for fire and grab.
TEST(MatchMessages, ControlsAreFortyThreeBytesInFieldOrder) {
	PlayerControls controls;
	controls.position = glm::vec3(1.0f, 2.0f, 3.0f);
	controls.velocity = glm::vec3(-1.0f, 0.5f, 0.0f);
	controls.rotation = glm::quat(0.25f, 0.5f, 0.75f, 1.0f); // w first in glm's constructor
	controls.fire = true;
	controls.grab = false;

	Bytes expected = {'p'};
	put_floats(expected, {1.0f, 2.0f, 3.0f});       // position
	put_floats(expected, {-1.0f, 0.5f, 0.0f});      // velocity
	put_floats(expected, {0.5f, 0.75f, 1.0f, 0.25f}); // rotation x, y, z, w
	expected.push_back(1); // fire
	expected.push_back(0); // grab

	Connection connection;
	send_player_controls(connection, controls);
	EXPECT_EQ(connection.send_buffer, expected);
	ASSERT_EQ(expected.size(), ControlsMessageSize);

	// Every prefix is incomplete; any non-zero flag byte is a request.
	for (size_t size = 0; size < expected.size(); ++size) {
		// Any buffer shorter than 43 bytes, the empty one included, must read as not yet a
		// message.
		EXPECT_FALSE(read_player_controls(std::span(expected.data(), size))) << size;
	}
	// Byte 42 is grab, set here to 0x80. Any non-zero flag byte decodes as true, as the fire byte
	// 1 does.
	expected[42] = 0x80;
	auto read = read_player_controls(expected);
	ASSERT_TRUE(read);
	EXPECT_EQ(read->position, controls.position);
	EXPECT_EQ(read->velocity, controls.velocity);
	EXPECT_EQ(read->rotation, controls.rotation);
	EXPECT_TRUE(read->fire);
	EXPECT_TRUE(read->grab);
}

// For three players the 294 bytes are a 10-byte head, 84 bytes per player and 32 for the two
// treasures: 10 + 3 × 84 + 32 = 294. The head is 's', the receiver's stunned flag and two uint32
// scores. A player block holds position, velocity and rotation (40 bytes), the harpoon state as an
// int32 (4), and the harpoon's position, velocity and rotation (40).
TEST(MatchMessages, StateIsBuiltForEachReceiver) {
	SmallMatch match;
	GameState &game = *match.game;
	// Teams alternate with id % 2, so players 0, 1 and 2 are on teams 0, 1 and 0.
	for (int32_t id = 0; id < 3; ++id) game.add_player(id, id % 2, "p");
	game.scores = {2, 1};
	game.players.at(1).stunned = true;
	Player &player = game.players.at(2);
	player.position = glm::vec3(1.0f, 2.0f, 3.0f);
	player.velocity = glm::vec3(4.0f, 5.0f, 6.0f);
	player.rotation = glm::quat(0.5f, 0.5f, 0.5f, 0.5f);
	Harpoon &harpoon = game.harpoons.at(2);
	harpoon.state = HarpoonState::Returning;
	harpoon.position = glm::vec3(7.0f, 8.0f, 9.0f);
	harpoon.velocity = glm::vec3(0.0f, -12.0f, 0.0f);
	harpoon.rotation = glm::quat(0.0f, 1.0f, 0.0f, 0.0f);
	game.treasures[1].position = glm::vec3(-1.0f, -2.0f, -3.0f);
	game.treasures[1].holder = 2;

	// With 3 players a state message is 294 bytes.
	ASSERT_EQ(game_state_message_size(3), 294u);
	for (int32_t receiver : {0, 1}) {
		SCOPED_TRACE(receiver);
		Bytes const message = encode_game_state(game, receiver, 3);
		ASSERT_EQ(message.size(), 294u);
		Bytes expected = {'s', uint8_t(receiver == 1 ? 1 : 0)}; // the receiver's own stunned flag
		put(expected, uint32_t(2));
		put(expected, uint32_t(1));
		EXPECT_EQ(Bytes(message.begin(), message.begin() + 10), expected);

		Bytes block;
		// Player 2's block runs from byte 10 + 2 × 84 = 178 to byte 262. The harpoon quaternion
		// has w = 0 and x = 1, so in x, y, z, w order it is written 1, 0, 0, 0. Returning goes out
		// as the int32 3.
		put_floats(block, {1, 2, 3, 4, 5, 6, 0.5f, 0.5f, 0.5f, 0.5f}); // position, velocity, rotation
		put(block, int32_t(3)); // Returning
		put_floats(block, {7, 8, 9, 0, -12, 0, 1, 0, 0, 0}); // harpoon position, velocity, rotation x, y, z, w
		EXPECT_EQ(Bytes(message.begin() + 10 + 2 * 84, message.begin() + 10 + 3 * 84), block);

		// The treasures start at byte 262. The first is still at its scene position (-8, 0, 1)
		// with holder -1, and the second is at its set position with holder 2.
		Bytes treasures;
		put_floats(treasures, {-8, 0, 1});
		put(treasures, int32_t(-1));
		put_floats(treasures, {-1, -2, -3});
		put(treasures, int32_t(2));
		EXPECT_EQ(Bytes(message.begin() + 262, message.end()), treasures);
	}

	// send_game_state must append exactly what encode_game_state returns for the same receiver and
	// player count.
	Connection connection;
	send_game_state(connection, game, 0, 3);
	EXPECT_EQ(connection.send_buffer, encode_game_state(game, 0, 3));
}

// --- lobby messages ----------------------------------------------------------------------------

namespace {

// Every proper prefix of a message is incomplete; the whole message decodes.
template <typename Read>
void expect_incomplete_until_whole(Bytes const &message, Read read) {
	for (size_t size = 0; size < message.size(); ++size) {
		EXPECT_FALSE(read(std::span<uint8_t const>(message.data(), size))) << size << " of " << message.size();
	}
	EXPECT_TRUE(read(std::span<uint8_t const>(message)));
}

// A name message is 21 bytes: 'n', the team as a little-endian int32 and exactly 16 name bytes.
// Short names are padded with spaces and long ones are cut at 16. A ready message is 'k' and one
// flag byte.
TEST(LobbyMessages, ClientMessagesAreByteExact) {
	Connection connection;
	send_name(connection, 1, "Kai Rivas"); // 9 letters: 7 blanks follow
	send_name(connection, 0, "A name longer than sixteen");
	send_ready(connection, true);
	send_ready(connection, false);
	Bytes const expected = {
		'n', 1, 0, 0, 0, 'K', 'a', 'i', ' ', 'R', 'i', 'v', 'a', 's', ' ', ' ', ' ', ' ', ' ', ' ', ' ', // team 1, padded
		'n', 0, 0, 0, 0, 'A', ' ', 'n', 'a', 'm', 'e', ' ', 'l', 'o', 'n', 'g', 'e', 'r', ' ', 't', 'h', // team 0, cut to 16
		'k', 1, // ready
		'k', 0, // not ready
	};
	EXPECT_EQ(connection.send_buffer, expected);
}

// The header is 'u' followed by the player count and the receiver's id, each an int32. The table
// is 't' then 20 bytes per entry, an int32 team and 16 name bytes, so three entries take 1 + 3 ×
// 20 = 61 bytes. 'b' is a single byte, and the all-0xff name goes out unchanged.
TEST(LobbyMessages, ServerMessagesAreByteExact) {
	Connection connection;
	send_lobby_header(connection, LobbyHeader{3, 0x0102});
	send_lobby_table(connection, {{0, std::string(DefaultName)}, {1, "Noor            "}, {-2, std::string(16, '\xff')}});
	send_begin(connection);
	Bytes expected = {
		'u', 3, 0, 0, 0, 0x02, 0x01, 0, 0, // n = 3, own id 0x0102
		't',
		0, 0, 0, 0, 'p', 'l', 'a', 'c', 'e', 'h', 'o', 'l', 'd', 'e', 'r', ' ', 'n', 'a', 'm', 'e', // id 0
		1, 0, 0, 0, 'N', 'o', 'o', 'r', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', // id 1
		0xfe, 0xff, 0xff, 0xff, // id 2: team -2 goes out as it is
	};
	expected.insert(expected.end(), 16, 0xff);
	expected.push_back('b');
	EXPECT_EQ(connection.send_buffer, expected);
	EXPECT_EQ(lobby_table_message_size(3), 61u);
}

// A team of -7 still decodes. The header reader needs only its 9 bytes and ignores the 't' after
// them. The table reader takes the player count from the caller, needs 1 + 2 × 20 = 41 bytes for
// two entries, and still decodes with a 'b' after them.
TEST(LobbyMessages, ReadersWaitForTheWholeMessageThenDecodeIt) {
	Connection connection;
	send_name(connection, -7, "Noor");
	expect_incomplete_until_whole(connection.send_buffer, [](auto bytes) { return read_name(bytes).has_value(); });
	auto name = read_name(connection.send_buffer);
	EXPECT_EQ(name->team, -7); // range checks are the receiver's, with valid_team
	EXPECT_EQ(name->name, "Noor            ");

	// Flags 2 and 255 decode as true like 1; only 0 decodes as false.
	for (uint8_t flag : {0, 1, 2, 255}) {
		Bytes ready = {'k', flag};
		expect_incomplete_until_whole(ready, [](auto bytes) { return read_ready(bytes).has_value(); });
		EXPECT_EQ(*read_ready(ready), flag != 0) << int(flag);
	}

	Bytes header = {'u', 2, 0, 0, 0, 1, 0, 0, 0, 't'}; // followed by the start of a table
	expect_incomplete_until_whole(Bytes(header.begin(), header.begin() + 9), [](auto bytes) { return read_lobby_header(bytes).has_value(); });
	auto decoded = read_lobby_header(header);
	EXPECT_EQ(decoded->player_count, 2);
	EXPECT_EQ(decoded->own_id, 1);

	Connection table;
	send_lobby_table(table, {{1, "first           "}, {0, "second          "}});
	expect_incomplete_until_whole(table.send_buffer, [](auto bytes) { return read_lobby_table(bytes, 2).has_value(); });
	table.send_buffer.push_back('b'); // what follows is left alone
	auto entries = read_lobby_table(table.send_buffer, 2);
	ASSERT_EQ(entries->size(), 2u);
	EXPECT_EQ((*entries)[0].team, 1);
	EXPECT_EQ((*entries)[0].name, "first           ");
	EXPECT_EQ((*entries)[1].team, 0);
	EXPECT_EQ((*entries)[1].name, "second          ");
}

// The cases expect valid to accept a player count from 1 to MaxPlayers and an own id from 0 to
// count - 1. valid_team is expected to reject -1, 2 and both int32 extremes and to accept 0 and 1.
TEST(LobbyMessages, HeaderAndTeamChecksBeforeAnythingIsSizedOrIndexed) {
	struct Case {
		int32_t player_count;
		int32_t own_id;
		bool valid;
	};
	Case const cases[] = {
		{1, 0, true},
		{MaxPlayers, MaxPlayers - 1, true},
		{0, 0, false},              // no table to size
		{MaxPlayers + 1, 0, false}, // more players than any server registers
		{-1, 0, false},
		{2, 2, false}, // id past the table
		{2, -1, false},
	};
	for (auto const &c : cases) {
		EXPECT_EQ(valid(LobbyHeader{c.player_count, c.own_id}), c.valid) << c.player_count << ", " << c.own_id;
	}
	for (int32_t team : {-1, 2, int32_t(0x80000000), 0x7fffffff}) EXPECT_FALSE(valid_team(team)) << team;
	EXPECT_TRUE(valid_team(0));
	EXPECT_TRUE(valid_team(1));
}

} // namespace
