// The server program: one thread, one loop. Each pass polls the sockets for at most PollTimeout,
// lets the connection handler react to what arrived, then runs the match tick.
//
//   lobby state         PlayerInfo, the connection registry, ServerState
//   lobby messages      broadcast of the player list, the start check
//   connection handler  OnOpen / OnRecv / OnClose
//   main                start-up and the loop

#include "Connection.hpp"
#include "messages.hpp"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// The loop's only wait; it doubles as the loop's pacing while nothing arrives.
constexpr double PollTimeout = 0.01;

// --- lobby state -------------------------------------------------------------------------------

struct PlayerInfo {
	bool ready = false;                          // the player pressed READY
	int32_t team = 0;                            // 0 or 1
	std::string name = std::string(DefaultName); // always NameLength bytes, as last sent
};

// A registered player and the connection it arrived on; the entry outlives its connection
// (null once closed), so the player keeps its id and its place in the lobby and the match.
struct Registration {
	int32_t id = 0;
	Connection *connection = nullptr;
};

// Everything the connection handler may change; lives in main for the life of the process.
struct ServerState {
	std::vector<Registration> registry;    // registration order: the order of sends and of joining the match
	std::map<int32_t, PlayerInfo> players; // every player that ever connected, by id
	int32_t next_player_id = 0;            // the next id, and the number of registered players
	bool running = false;                  // a match runs; follows every start check
};

Registration *find_registration(ServerState &state, Connection const *connection) {
	for (auto &entry : state.registry) {
		if (entry.connection == connection) return &entry;
	}
	return nullptr;
}

// --- lobby messages ----------------------------------------------------------------------------

// Every connected client learns the whole list and its own id.
void broadcast_lobby(ServerState const &state) {
	std::vector<LobbyEntry> table;
	table.reserve(state.players.size());
	for (auto const &[id, info] : state.players) table.push_back(LobbyEntry{info.team, info.name});
	for (auto const &entry : state.registry) {
		if (!entry.connection) continue;
		send_lobby_header(*entry.connection, LobbyHeader{state.next_player_id, entry.id});
		send_lobby_table(*entry.connection, table);
	}
}

// Players without a connection count too: they must be ready, and they join the match.
bool start_check(ServerState &state) {
	for (auto const &[id, info] : state.players) {
		if (!info.ready) return false;
	}
	for (auto const &entry : state.registry) {
		if (entry.connection) send_begin(*entry.connection);
		// The match adds the player (entry.id, its team and name) to the game state here.
	}
	return true;
}

// --- connection handler ------------------------------------------------------------------------

void on_open(ServerState &state, Connection *connection) {
	// Joining a running match would change the player count that its state messages are sized by.
	if (state.running) {
		std::cout << "INFO: Connection refused: a match is running." << std::endl;
		connection->close();
		return;
	}
	if (state.next_player_id >= MaxPlayers) {
		std::cout << "INFO: Connection refused: all " << MaxPlayers << " player places are taken." << std::endl;
		connection->close();
		return;
	}
	std::cout << "Connection open" << std::endl;
	int32_t id = state.next_player_id;
	state.registry.push_back(Registration{id, connection});
	state.players[id] = PlayerInfo{};
	state.next_player_id += 1;
	broadcast_lobby(state);
}

void on_close(ServerState &state, Connection *connection) {
	std::cout << "Connection close" << std::endl;
	if (Registration *entry = find_registration(state, connection)) entry->connection = nullptr;
}

void apply_ready(ServerState &state, int32_t id, bool ready) {
	// A stray toggle must neither stop a running match nor start it again.
	if (state.running) return;
	std::cout << "Ready update" << std::endl;
	state.players[id].ready = ready;
	state.running = start_check(state);
}

void apply_name(ServerState &state, int32_t id, NameUpdate const &update) {
	if (!valid_team(update.team)) {
		std::cerr << "WARNING: Nickname/team update from player " << id << " ignored: team " << update.team
			<< " is neither 0 nor 1." << std::endl;
		return;
	}
	std::cout << "Nickname/team update" << std::endl;
	PlayerInfo &info = state.players[id];
	info.team = update.team;
	info.name = update.name;
	broadcast_lobby(state);
}

// Applies the message at the front of the connection's recv_buffer and removes it. False when
// there is nothing more to read now: the buffer is empty, the message is incomplete, or the
// connection was dropped.
bool read_one(ServerState &state, Registration &entry) {
	Connection &connection = *entry.connection;
	std::vector<uint8_t> &buffer = connection.recv_buffer;
	if (buffer.empty()) return false;
	uint8_t type = buffer[0];
	switch (type) {
	case ReadyMessage: {
		auto ready = read_ready(buffer);
		if (!ready) return false;
		consume(buffer, ReadyMessageSize);
		apply_ready(state, entry.id, *ready);
		return true;
	}
	case NameMessage: {
		auto update = read_name(buffer);
		if (!update) return false;
		consume(buffer, NameMessageSize);
		apply_name(state, entry.id, *update);
		return true;
	}
	case ControlsMessage:
		// The match copies the player's reported pose and requests into the game state here.
		if (buffer.size() < ControlsMessageSize) return false;
		consume(buffer, ControlsMessageSize);
		return true;
	default: {
		// Without a length for this type the stream cannot be resynchronised: waiting for more
		// bytes would stall this player forever, so drop the connection and keep the player.
		char hex[8];
		std::snprintf(hex, sizeof(hex), "0x%02x", unsigned(type));
		std::cerr << "WARNING: Unknown message type " << hex << " from player " << entry.id << ", disconnecting." << std::endl;
		connection.close();
		entry.connection = nullptr;
		return false;
	}
	}
}

void on_recv(ServerState &state, Connection *connection) {
	Registration *entry = find_registration(state, connection);
	assert(entry && "Every connection that can receive was registered when it opened.");
	while (entry->connection && read_one(state, *entry)) {
	}
}

void handle_connection(ServerState &state, Connection *connection, Connection::Event event) {
	switch (event) {
	case Connection::OnOpen: on_open(state, connection); break;
	case Connection::OnRecv: on_recv(state, connection); break;
	case Connection::OnClose: on_close(state, connection); break;
	}
}

} // namespace

// --- main --------------------------------------------------------------------------------------

int main(int argc, char **argv) {
	if (argc != 2) {
		std::cerr << "Usage:\n\t./server <port>" << std::endl;
		return 1;
	}

	// A failure to bind or listen is not caught: it ends the program with its message.
	Server server(argv[1]);

	// Match set-up goes here, once the port is bound: the load steps, then the game state.

	ServerState state;
	auto handler = [&state](Connection *connection, Connection::Event event) {
		handle_connection(state, connection, event);
	};

	while (true) {
		server.poll(handler, PollTimeout);
		// The match tick runs here, after every poll.
	}
}
