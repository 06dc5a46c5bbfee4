/*
 * Encodes each message by queueing its fields in order on a Connection, and decodes one by
 * checking that the whole fixed-length message is present and copying fields from their byte
 * offsets. Table and game state lengths follow from a player count both sides know. Decoders never
 * remove bytes; the caller drops a handled message with consume.
 */
#include "messages.hpp"

#include "GameState.hpp"

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>

// Values are copied to and from the wire as they lie in memory, and the wire is little-endian.
static_assert(std::endian::native == std::endian::little, "The wire format is the memory image of a little-endian host.");
// The fixed byte offsets for controls and game state below rely on these packed sizes and this
// component order.
static_assert(sizeof(glm::vec3) == 12 && sizeof(glm::quat) == 16, "Vectors and quaternions travel as packed 32-bit floats.");
static_assert(offsetof(glm::quat, x) == 0 && offsetof(glm::quat, w) == 12, "Quaternions travel x, y, z, w.");

namespace {

// Reads a plain value from an unaligned position.
template <typename T>
T load(uint8_t const *at) {
	// memcpy reads fields at odd offsets such as 1 and 5 without a misaligned pointer access.
	T value;
	std::memcpy(&value, at, sizeof(T));
	return value;
}

std::string load_name(uint8_t const *at) {
	// Takes exactly NameLength bytes, zero bytes included; no terminator is sought.
	return std::string(reinterpret_cast<char const *>(at), NameLength);
}

void send_wire_name(Connection &connection, std::string const &name) {
	assert(name.size() == NameLength && "Names on the wire are exactly NameLength bytes.");
	connection.send_raw(name.data(), NameLength);
}

// True when `bytes` holds the whole message of `type` that it starts with.
bool whole(std::span<uint8_t const> bytes, uint8_t type, size_t size) {
	// The type byte is only asserted, so callers dispatch on the first byte before calling a
	// reader.
	assert((bytes.empty() || bytes[0] == type) && "The buffer must start with this message's type byte.");
	(void)type;
	return bytes.size() >= size;
}

} // namespace

std::string wire_name(std::string_view name) {
	// "bob" keeps its 3 characters and gains 13 blanks; a 20-character name keeps its first 16.
	std::string result(name.substr(0, NameLength));
	result.resize(NameLength, ' ');
	return result;
}

bool valid(LobbyHeader const &header) {
	// With player_count 3, ids 0 to 2 pass and 3 fails; a count of 0 fails, so an accepted header
	// can size a table.
	return header.player_count >= 1 && header.player_count <= MaxPlayers
		&& header.own_id >= 0 && header.own_id < header.player_count;
}

void send_name(Connection &connection, int32_t team, std::string_view name) {
	connection.send(NameMessage);
	connection.send(team);
	send_wire_name(connection, wire_name(name));
}

void send_ready(Connection &connection, bool ready) {
	connection.send(ReadyMessage);
	connection.send(uint8_t(ready ? 1 : 0));
}

void send_lobby_header(Connection &connection, LobbyHeader const &header) {
	connection.send(LobbyHeaderMessage);
	connection.send(header.player_count);
	connection.send(header.own_id);
}

void send_lobby_table(Connection &connection, std::vector<LobbyEntry> const &entries) {
	connection.send(LobbyTableMessage);
	// No count is written; the receiver sizes the table by the player_count of the lobby header
	// sent before it.
	for (auto const &entry : entries) {
		connection.send(entry.team);
		send_wire_name(connection, entry.name);
	}
}

void send_begin(Connection &connection) {
	connection.send(BeginMessage);
}

std::optional<NameUpdate> read_name(std::span<uint8_t const> bytes) {
	if (!whole(bytes, NameMessage, NameMessageSize)) return std::nullopt;
	return NameUpdate{load<int32_t>(&bytes[1]), load_name(&bytes[5])};
}

std::optional<bool> read_ready(std::span<uint8_t const> bytes) {
	if (!whole(bytes, ReadyMessage, ReadyMessageSize)) return std::nullopt;
	return bytes[1] != 0;
}

std::optional<LobbyHeader> read_lobby_header(std::span<uint8_t const> bytes) {
	if (!whole(bytes, LobbyHeaderMessage, LobbyHeaderMessageSize)) return std::nullopt;
	return LobbyHeader{load<int32_t>(&bytes[1]), load<int32_t>(&bytes[5])};
}

std::optional<std::vector<LobbyEntry>> read_lobby_table(std::span<uint8_t const> bytes, int32_t player_count) {
	assert(player_count >= 1 && player_count <= MaxPlayers && "Check the lobby header before sizing a table by it.");
	// With 3 players the message is 1 + 3 × 20 = 61 bytes; entry i starts at 1 + 20i, team first,
	// name 4 bytes later.
	if (!whole(bytes, LobbyTableMessage, lobby_table_message_size(player_count))) return std::nullopt;
	std::vector<LobbyEntry> entries(static_cast<size_t>(player_count));
	for (size_t i = 0; i < entries.size(); ++i) {
		uint8_t const *entry = &bytes[1 + LobbyTableEntrySize * i];
		entries[i] = LobbyEntry{load<int32_t>(entry), load_name(entry + 4)};
	}
	return entries;
}

void send_player_controls(Connection &connection, PlayerControls const &controls) {
	connection.send(ControlsMessage);
	connection.send(controls.position);
	connection.send(controls.velocity);
	connection.send(controls.rotation);
	// The flags go as single bytes after the 40 bytes of pose, 43 bytes with the type byte.
	connection.send(uint8_t(controls.fire ? 1 : 0));
	connection.send(uint8_t(controls.grab ? 1 : 0));
}

std::optional<PlayerControls> read_player_controls(std::span<uint8_t const> bytes) {
	if (!whole(bytes, ControlsMessage, ControlsMessageSize)) return std::nullopt;
	PlayerControls controls;
	// Offsets follow the send order: position 1, velocity 13, rotation 25, fire 41, grab 42.
	controls.position = load<glm::vec3>(&bytes[1]);
	controls.velocity = load<glm::vec3>(&bytes[13]);
	controls.rotation = load<glm::quat>(&bytes[25]);
	controls.fire = bytes[41] != 0;
	controls.grab = bytes[42] != 0;
	return controls;
}

namespace {

template <typename T>
void store(std::vector<uint8_t> &to, size_t at, T const &value) {
	std::memcpy(&to[at], &value, sizeof(T));
}

} // namespace

std::vector<uint8_t> encode_game_state(GameState const &game, int32_t own_id, int32_t player_count) {
	assert(player_count >= 0 && player_count <= MaxPlayers && "The state covers the registered players.");
	std::vector<uint8_t> message(game_state_message_size(player_count));
	message[0] = StateMessage;
	// Only the receiving player's own stunned flag goes into the header.
	message[1] = game.players.at(own_id).stunned ? 1 : 0;
	store(message, 2, game.scores[0]);
	store(message, 6, game.scores[1]);
	for (int32_t id = 0; id < player_count; ++id) {
		Player const &player = game.players.at(id);
		Harpoon const &harpoon = game.harpoons.at(id);
		// The block for id 1 starts at 10 + 84 = 94; inside it the player pose sits at 0, 12 and
		// 24, the harpoon state as int32 at 40, the harpoon pose at 44, 56 and 68.
		size_t const at = StateHeaderSize + StatePlayerBlockSize * size_t(id);
		store(message, at + 0, player.position);
		store(message, at + 12, player.velocity);
		store(message, at + 24, player.rotation);
		store(message, at + 40, int32_t(harpoon.state));
		store(message, at + 44, harpoon.position);
		store(message, at + 56, harpoon.velocity);
		store(message, at + 68, harpoon.rotation);
	}
	for (size_t t = 0; t < 2; ++t) {
		// Treasures follow the last player block; with 2 players they start at 178 and 194, in a
		// 210-byte message.
		size_t const at = StateHeaderSize + StatePlayerBlockSize * size_t(player_count) + StateTreasureBlockSize * t;
		store(message, at + 0, game.treasures[t].position);
		store(message, at + 12, game.treasures[t].holder);
	}
	return message;
}

void send_game_state(Connection &connection, GameState const &game, int32_t own_id, int32_t player_count) {
	std::vector<uint8_t> const message = encode_game_state(game, own_id, player_count);
	connection.send_raw(message.data(), message.size());
}

void consume(std::vector<uint8_t> &buffer, size_t size) {
	assert(size <= buffer.size() && "Cannot consume more than the buffer holds.");
	// Erasing shifts the remaining bytes down, so the next message again starts at index 0 for the
	// read_* functions.
	buffer.erase(buffer.begin(), buffer.begin() + ptrdiff_t(size));
}
