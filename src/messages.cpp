#include "messages.hpp"

#include <bit>
#include <cassert>
#include <cstring>

// Values are copied to and from the wire as they lie in memory, and the wire is little-endian.
static_assert(std::endian::native == std::endian::little, "The wire format is the memory image of a little-endian host.");

namespace {

// Reads a plain value from an unaligned position.
template <typename T>
T load(uint8_t const *at) {
	T value;
	std::memcpy(&value, at, sizeof(T));
	return value;
}

std::string load_name(uint8_t const *at) {
	return std::string(reinterpret_cast<char const *>(at), NameLength);
}

void send_wire_name(Connection &connection, std::string const &name) {
	assert(name.size() == NameLength && "Names on the wire are exactly NameLength bytes.");
	connection.send_raw(name.data(), NameLength);
}

// True when `bytes` holds the whole message of `type` that it starts with.
bool whole(std::span<uint8_t const> bytes, uint8_t type, size_t size) {
	assert((bytes.empty() || bytes[0] == type) && "The buffer must start with this message's type byte.");
	(void)type;
	return bytes.size() >= size;
}

} // namespace

std::string wire_name(std::string_view name) {
	std::string result(name.substr(0, NameLength));
	result.resize(NameLength, ' ');
	return result;
}

bool valid(LobbyHeader const &header) {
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
	if (!whole(bytes, LobbyTableMessage, lobby_table_message_size(player_count))) return std::nullopt;
	std::vector<LobbyEntry> entries(static_cast<size_t>(player_count));
	for (size_t i = 0; i < entries.size(); ++i) {
		uint8_t const *entry = &bytes[1 + LobbyTableEntrySize * i];
		entries[i] = LobbyEntry{load<int32_t>(entry), load_name(entry + 4)};
	}
	return entries;
}

void consume(std::vector<uint8_t> &buffer, size_t size) {
	assert(size <= buffer.size() && "Cannot consume more than the buffer holds.");
	buffer.erase(buffer.begin(), buffer.begin() + ptrdiff_t(size));
}
