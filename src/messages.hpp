#pragma once

// The wire protocol: the one place that encodes and decodes each message.
//
// Every message starts with a one-byte type; its length follows from the type alone or from a
// player count both sides already know. There are no length prefixes, so a receiver reads by the
// rule "while a whole message is at the front of recv_buffer, apply it and remove exactly its
// length". The read_* functions below do the "whole message?" part: each takes the bytes at the
// front of a buffer (starting at the type byte) and returns nullopt while the message is
// incomplete. Values travel as raw little-endian images of the sender's memory.
//
//   lobby, client -> server: "n" team and name, "k" ready
//   lobby, server -> client: "u" lobby header, "t" lobby table, "b" begin the match
//   match (beside these):    "p" player controls, "s" game state

#include "Connection.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Type bytes.
constexpr uint8_t NameMessage = 'n';
constexpr uint8_t ReadyMessage = 'k';
constexpr uint8_t LobbyHeaderMessage = 'u';
constexpr uint8_t LobbyTableMessage = 't';
constexpr uint8_t BeginMessage = 'b';
constexpr uint8_t ControlsMessage = 'p';
constexpr uint8_t StateMessage = 's';

// Whole lengths, type byte included.
constexpr size_t NameLength = 16; // a name on the wire: exactly 16 bytes, no terminator
constexpr size_t NameMessageSize = 1 + 4 + NameLength;
constexpr size_t ReadyMessageSize = 1 + 1;
constexpr size_t LobbyHeaderMessageSize = 1 + 4 + 4;
constexpr size_t LobbyTableEntrySize = 4 + NameLength;
constexpr size_t BeginMessageSize = 1;
constexpr size_t ControlsMessageSize = 43;

// The server registers at most this many players in its life; every join sends every connection
// the whole table, so an endless stream of joins would otherwise cost quadratic memory and traffic.
// Receivers use it too, to refuse a count from the wire before sizing anything by it.
constexpr int32_t MaxPlayers = 64;

// The name every player has until its first "n"; exactly NameLength characters.
constexpr std::string_view DefaultName = "placeholder name";
static_assert(DefaultName.size() == NameLength);

inline size_t lobby_table_message_size(int32_t player_count) {
	return 1 + LobbyTableEntrySize * size_t(player_count);
}

// Teams are 0 and 1; anything else from the wire must never index per-team storage.
inline bool valid_team(int32_t team) {
	return team == 0 || team == 1;
}

// Pads with blanks on the right or cuts, to exactly NameLength characters.
std::string wire_name(std::string_view name);

struct NameUpdate {
	int32_t team = 0;
	std::string name; // exactly NameLength bytes, as they arrived (any byte values)
};

struct LobbyHeader {
	int32_t player_count = 0; // n, the number of registered players
	int32_t own_id = 0;       // the receiving client's own player id
};
// A header whose count could size a table (1 to MaxPlayers) and whose id is inside it.
bool valid(LobbyHeader const &header);

struct LobbyEntry {
	int32_t team = 0;
	std::string name; // exactly NameLength bytes
};

// Queue one message on `connection`.
void send_name(Connection &connection, int32_t team, std::string_view name); // name padded or cut
void send_ready(Connection &connection, bool ready);
void send_lobby_header(Connection &connection, LobbyHeader const &header);
void send_lobby_table(Connection &connection, std::vector<LobbyEntry> const &entries); // entries in player id order
void send_begin(Connection &connection);

// Decode the message at the front of `bytes`, whose first byte must be the message's type;
// nullopt while fewer bytes than the whole message are there.
std::optional<NameUpdate> read_name(std::span<uint8_t const> bytes);
std::optional<bool> read_ready(std::span<uint8_t const> bytes);
std::optional<LobbyHeader> read_lobby_header(std::span<uint8_t const> bytes);
// `player_count` comes from the latest lobby header and must have passed valid().
std::optional<std::vector<LobbyEntry>> read_lobby_table(std::span<uint8_t const> bytes, int32_t player_count);

// --- match messages ----------------------------------------------------------------------------

struct GameState;

// "p": the sender's own player's pose and the requests it made since its last "p".
struct PlayerControls {
	glm::vec3 position = glm::vec3(0.0f);
	glm::vec3 velocity = glm::vec3(0.0f);
	glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f); // x, y, z, w on the wire
	bool fire = false;
	bool grab = false;
};
void send_player_controls(Connection &connection, PlayerControls const &controls);
std::optional<PlayerControls> read_player_controls(std::span<uint8_t const> bytes);

// "s": the whole match as one receiver sees it: its own stunned flag, the scores, a block per
// player id 0 to player_count - 1 (player and harpoon) and both treasures.
constexpr size_t StateHeaderSize = 1 + 1 + 4 + 4;
constexpr size_t StatePlayerBlockSize = 84;
constexpr size_t StateTreasureBlockSize = 16;
inline size_t game_state_message_size(int32_t player_count) {
	return StateHeaderSize + StatePlayerBlockSize * size_t(player_count) + 2 * StateTreasureBlockSize;
}
// Every id below player_count must have been added to `game`; `own_id` must be one of them.
std::vector<uint8_t> encode_game_state(GameState const &game, int32_t own_id, int32_t player_count);
void send_game_state(Connection &connection, GameState const &game, int32_t own_id, int32_t player_count);

// Removes a consumed message from the front of a receive buffer.
void consume(std::vector<uint8_t> &buffer, size_t size);
