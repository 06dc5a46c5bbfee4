// The server program: one thread, one loop. Each pass polls the sockets for at most PollTimeout,
// lets the connection handler react to what arrived, then runs the match tick.
//
//   lobby state         PlayerInfo, the connection registry, ServerState
//   lobby messages      broadcast of the player list, the start check
//   connection handler  OnOpen / OnRecv / OnClose
//   match               controls from "p", the tick with its state broadcast
//   main                start-up and the loop

#include "Connection.hpp"
#include "GameState.hpp"
#include "Load.hpp"
#include "messages.hpp"

#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// The loop's only wait; it doubles as the loop's pacing while nothing arrives.
constexpr double PollTimeout = 0.01;
// The match advances, and its state goes out, once more than this has passed since the last update.
constexpr float UpdateInterval = 0.03f;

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
	bool warned_pose = false; // a rejected "p" pose was reported once for this connection
};

// Everything the connection handler may change; lives in main for the life of the process.
struct ServerState {
	explicit ServerState(GameState &game) : game(game) {}

	GameState &game;                       // the one match, built at start-up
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
		PlayerInfo const &info = state.players.at(entry.id);
		state.game.add_player(entry.id, info.team, info.name);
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

// The client moves its own diver; the server takes the pose as reported and only corrects it by
// push-out. Requests wait for the next update: a later "p" without them does not cancel them.
void apply_controls(ServerState &state, Registration &entry, PlayerControls const &controls) {
	auto found = state.game.players.find(entry.id);
	if (found == state.game.players.end()) return; // not in a match yet
	Player &player = found->second;
	if (GameState::accepts_pose(controls.position, controls.velocity, controls.rotation)) {
		player.position = controls.position;
		player.velocity = controls.velocity;
		player.rotation = controls.rotation;
	} else if (!entry.warned_pose) {
		std::cerr << "WARNING: Ignoring a pose from player " << entry.id
			<< " that is not finite, lies outside the world or has no usable rotation (reported once per connection)." << std::endl;
		entry.warned_pose = true;
	}
	if (controls.fire) player.fire = true;
	if (controls.grab) player.grab = true;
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
	case ControlsMessage: {
		auto controls = read_player_controls(buffer);
		if (!controls) return false;
		consume(buffer, ControlsMessageSize);
		apply_controls(state, entry, *controls);
		return true;
	}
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

// --- match -------------------------------------------------------------------------------------

// Advances the match once more than UpdateInterval has passed since the last update, then queues
// one state message per connected player, each with that player's own stunned flag.
void match_tick(ServerState &state, std::chrono::steady_clock::time_point &last_update) {
	if (!state.running) return;
	auto const now = std::chrono::steady_clock::now();
	float const elapsed = float(double(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_update).count()) / 1e9);
	if (!(elapsed > UpdateInterval)) return;
	last_update = now;
	state.game.update(elapsed);
	for (auto const &entry : state.registry) {
		if (entry.connection) send_game_state(*entry.connection, state.game, entry.id, state.next_player_id);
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

	// The level's collision meshes, then the match on them. Failures end the program.
	run_load_steps();
	GameState game;

	ServerState state(game);
	auto handler = [&state](Connection *connection, Connection::Event event) {
		handle_connection(state, connection, event);
	};

	// Not reset when a match starts: the first update gets the whole time since the loop began.
	auto last_update = std::chrono::steady_clock::now();
	while (true) {
		server.poll(handler, PollTimeout);
		match_tick(state, last_update);
	}
}
