// The lobby screen's logic: names, the automatic team choice, the three actions, and the
// reading of "u", "t" and "b" including hostile input. The lobby speaks to a real Client
// connected to a real Server on loopback, but the tests read its queued bytes straight from the
// send buffer and put the server's bytes straight into the receive buffer, so every case sees
// exactly the bytes it is about. Nothing here draws.

#include "LobbyMode.hpp"

#include "support/TestSocket.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

using test_support::Bytes;

namespace {

// Copies the four bytes of value in the machine's own byte order, so 1 becomes 01 00 00 00 on a
// little-endian host; the lobby under test runs on the same machine.
void append_int32(Bytes &bytes, int32_t value) {
	uint8_t raw[4];
	std::memcpy(raw, &value, 4);
	bytes.insert(bytes.end(), raw, raw + 4);
}

// A "u" message is 9 bytes: the type byte, the player count and the local player's id, which is
// why the framing test expects 9 header bytes before anything is applied.
Bytes header(int32_t n, int32_t own_id) {
	Bytes bytes{'u'};
	append_int32(bytes, n);
	append_int32(bytes, own_id);
	return bytes;
}

struct Entry {
	int32_t team;
	std::string name; // padded to 16 here
};

// Each row is 20 bytes, a four-byte team and the name cut or blank-padded to 16, so three rows
// give 1 + 60 = 61 bytes. The table carries no count of its own: the lobby can only know where it
// ends from the last header, which is why a table before any header is refused below.
Bytes table(std::vector< Entry > const &entries) {
	Bytes bytes{'t'};
	for (auto const &entry : entries) {
		append_int32(bytes, entry.team);
		std::string name = entry.name;
		name.resize(16, ' ');
		bytes.insert(bytes.end(), name.begin(), name.end());
	}
	return bytes;
}

// Concatenates in order, so several messages can arrive in a single receive and the lobby must
// split them itself.
Bytes join(std::vector< Bytes > const &parts) {
	Bytes all;
	for (auto const &part : parts) all.insert(all.end(), part.begin(), part.end());
	return all;
}

// The name is appended exactly as given, with no padding, so callers pass the already padded
// 16-character name.
Bytes name_team_message(int32_t team, std::string const &name) {
	Bytes bytes{'n'};
	append_int32(bytes, team);
	bytes.insert(bytes.end(), name.begin(), name.end());
	return bytes;
}

// Value-initialised so every other field of the event, such as the modifiers and the repeat flag,
// is zero.
SDL_Event key_down(SDL_Keycode key) {
	SDL_Event event{};
	event.type = SDL_KEYDOWN;
	event.key.keysym.sym = key;
	return event;
}

// Stands in for the game screen.
struct FakeGame : Mode {
	// Only draw is overridden; begin_match returns one of these so the tests can compare
	// Mode::current against it.
	void draw(glm::uvec2 const &) override {}
};

struct LobbyTest : testing::Test {
	// Members are built in declaration order, not in the order of this list: port first, then the
	// server listening on it, then the client connecting to it.
	LobbyTest()
		: port(std::to_string(test_support::free_port())),
		  server(port),
		  client("127.0.0.1", port) {}

	// Dropping the current mode releases any lobby a test made current, so it cannot outlive the
	// fixture's client.
	void TearDown() override { Mode::set_current(nullptr); }

	// A lobby whose name is always "AbcdeFghijklm" + 3 blanks; its first "n" is taken off.
	std::shared_ptr< LobbyMode > make_lobby() {
		auto lobby = std::make_shared< LobbyMode >(client, std::vector< std::string >{"Abcde"},
			std::vector< std::string >{"Fghijklm"});
		sent();
		return lobby;
	}

	// Everything the lobby queued since the last call.
	Bytes sent() {
		// Clearing the buffer after copying makes each call return only the bytes queued since the
		// previous one.
		auto &buffer = client.connection.send_buffer;
		Bytes bytes(buffer.begin(), buffer.end());
		buffer.clear();
		return bytes;
	}

	// Appends rather than replaces, so the unfinished part of a message left by an earlier call is
	// completed by later bytes; then the handler runs as if the connection had just read them.
	void receive(LobbyMode &lobby, Bytes const &bytes) {
		auto &buffer = client.connection.recv_buffer;
		buffer.insert(buffer.end(), bytes.begin(), bytes.end());
		lobby.on_server_event(&client.connection, Connection::OnRecv);
	}

	// The lobby removes a message from the receive buffer only once it is whole, so this counts
	// the bytes still waiting for the rest of their message.
	size_t unread() const { return client.connection.recv_buffer.size(); }

	std::string port;
	Server server;
	Client client;
};

// ---- construction and names ----

TEST_F(LobbyTest, StartsOnReadyAndSendsItsNameOnTeamZero) {
	// Captured so the "My name is" line the constructor prints can be checked.
	testing::internal::CaptureStdout();
	LobbyMode lobby(client, {"Abcde"}, {"Fghijklm"});
	std::string out = testing::internal::GetCapturedStdout();

	EXPECT_EQ(lobby.name, "AbcdeFghijklm   ");
	EXPECT_NE(out.find("My name is AbcdeFghijklm   \n"), std::string::npos) << out;
	// The constructor queues exactly one "n" message, on team 0, and nothing else.
	EXPECT_EQ(sent(), name_team_message(0, "AbcdeFghijklm   "));

	// Sixteen rows: the title, ten blank rows, then the three actions on rows 11, 13 and 15 with a
	// blank row between each pair.
	ASSERT_EQ(lobby.items.size(), 16u);
	std::vector< std::string > const texts = {"* LOBBY *", "", "", "", "", "", "", "", "", "", "",
		"SWITCH TEAM", "", "RANDOMIZE NAME", "", "READY"};
	for (size_t k = 0; k < texts.size(); ++k) {
		SCOPED_TRACE(k);
		EXPECT_EQ(lobby.items[k].name, texts[k]);
		EXPECT_EQ(bool(lobby.items[k].on_select), k == 11 || k == 13 || k == 15);
		EXPECT_FLOAT_EQ(lobby.items[k].height, 0.1f);
		EXPECT_FLOAT_EQ(lobby.items[k].spacing, 0.01f);
	}
	// The selection starts on READY, the last row.
	EXPECT_EQ(lobby.selected, 15);
	EXPECT_EQ(lobby.team, 0);
	EXPECT_FALSE(lobby.ready);
}

TEST_F(LobbyTest, NamesArePaddedOrCutToSixteen) {
	struct Case {
		char const *first;
		char const *second;
		char const *expected;
	};
	// The two words are joined and then cut or padded to 16: "Abcdefghij" + "Klmnopqrst" is 20
	// letters and keeps the first 16, and "Sixteen_letters_" + "X" is 17, so the "X" is lost.
	std::vector< Case > const cases = {
		{"Abcde", "Fghijklm", "AbcdeFghijklm   "},
		{"Abcdefghij", "Klmnopqrst", "AbcdefghijKlmnop"},
		{"Sixteen_letters_", "X", "Sixteen_letters_"},
		{"A", "B", "AB              "},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.expected);
		LobbyMode lobby(client, {c.first}, {c.second});
		EXPECT_EQ(lobby.name, c.expected);
		// With one word in each list random_name has only one outcome, so it must match the name
		// the constructor chose.
		EXPECT_EQ(lobby.random_name(), c.expected);
	}
}

TEST_F(LobbyTest, RandomNamesDrawFromBothListsInOrder) {
	LobbyMode lobby(client, {"Red", "Blue", "Green"}, {"Fish", "Crab"});
	std::set< std::string > seen;
	// Trailing blanks are trimmed because names come back padded; the expected set holds only
	// first-list-then-second-list pairs, never the reverse order.
	for (int i = 0; i < 300; ++i) seen.insert(trim_trailing_blanks(lobby.random_name()));
	EXPECT_EQ(seen, (std::set< std::string >{"RedFish", "RedCrab", "BlueFish", "BlueCrab", "GreenFish", "GreenCrab"}));
}

TEST_F(LobbyTest, EmptyOrMissingNameListsStillGiveAName) {
	testing::internal::CaptureStderr();
	// The first list is empty and the second file does not exist, and read_words returns an empty
	// list for a missing file, so neither list has a word to offer.
	LobbyMode lobby(client, {}, read_words(MAROVANE_TEST_TMP "/no-such-names.txt"));
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(lobby.name.size(), 16u);
	EXPECT_NE(trim_trailing_blanks(lobby.name), "");
	// The fallback is reported on stderr with the "WARNING: " prefix.
	EXPECT_NE(err.find("WARNING: "), std::string::npos);
}

TEST(LobbyWords, ReadWordsSplitsOnAnyWhitespaceInFileOrder) {
	std::string path = MAROVANE_TEST_TMP "/lobby_words.txt";
	{
		std::ofstream file(path, std::ios::binary);
		// Binary mode keeps the "\r\n" as two bytes, so the carriage return is tested as a
		// separator along with blanks, a tab and an empty line.
		file << "  Coral\tReef\r\nKelp\n\n  Abyss  ";
	}
	EXPECT_EQ(read_words(path), (std::vector< std::string >{"Coral", "Reef", "Kelp", "Abyss"}));
	// A missing file gives an empty list rather than an exception.
	EXPECT_TRUE(read_words(MAROVANE_TEST_TMP "/missing_words.txt").empty());
}

// ---- keys and actions ----

TEST_F(LobbyTest, UpAndDownVisitOnlyTheActions) {
	struct Case {
		char const *label;
		std::vector< SDL_Keycode > keys;
		int32_t expected;
	};
	// From READY on row 15, each Up moves two rows past a blank row; the selection stops on row 11
	// at the top and on row 15 at the bottom instead of wrapping.
	std::vector< Case > const cases = {
		{"Up from READY", {SDLK_UP}, 13},
		{"Up twice", {SDLK_UP, SDLK_UP}, 11},
		{"Up past the first action", {SDLK_UP, SDLK_UP, SDLK_UP}, 11},
		{"Down from READY", {SDLK_DOWN}, 15},
		{"Up then Down", {SDLK_UP, SDLK_UP, SDLK_DOWN}, 13},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.label);
		auto lobby = make_lobby();
		// The key counts as handled even when the selection is already at an end and cannot move.
		for (SDL_Keycode key : c.keys) EXPECT_TRUE(lobby->handle_event(key_down(key), glm::uvec2(900, 600)));
		EXPECT_EQ(lobby->selected, c.expected);
		EXPECT_TRUE(sent().empty()) << "moving the selection sends nothing";
	}
}

TEST_F(LobbyTest, ReadyTogglesAndSendsTheFlag) {
	auto lobby = make_lobby();
	// Return and Space both run the selected action; READY sends "k" and one byte holding the new
	// flag, 1 then 0.
	EXPECT_TRUE(lobby->handle_event(key_down(SDLK_RETURN), glm::uvec2(900, 600)));
	EXPECT_TRUE(lobby->ready);
	EXPECT_EQ(sent(), (Bytes{'k', 1}));
	EXPECT_TRUE(lobby->handle_event(key_down(SDLK_SPACE), glm::uvec2(900, 600)));
	EXPECT_FALSE(lobby->ready);
	EXPECT_EQ(sent(), (Bytes{'k', 0}));
}

TEST_F(LobbyTest, SwitchTeamAndRandomizeNameSendTheNewNameAndTeam) {
	auto lobby = make_lobby();
	lobby->handle_event(key_down(SDLK_UP), glm::uvec2(900, 600));
	lobby->handle_event(key_down(SDLK_UP), glm::uvec2(900, 600));
	ASSERT_EQ(lobby->selected, 11);
	// Each press on SWITCH TEAM flips the team between 0 and 1 and sends "n" with the current name
	// and the new team.
	lobby->handle_event(key_down(SDLK_RETURN), glm::uvec2(900, 600));
	EXPECT_EQ(lobby->team, 1);
	EXPECT_EQ(sent(), name_team_message(1, "AbcdeFghijklm   "));
	lobby->handle_event(key_down(SDLK_RETURN), glm::uvec2(900, 600));
	EXPECT_EQ(lobby->team, 0);
	EXPECT_EQ(sent(), name_team_message(0, "AbcdeFghijklm   "));

	lobby->handle_event(key_down(SDLK_DOWN), glm::uvec2(900, 600));
	ASSERT_EQ(lobby->selected, 13);
	lobby->handle_event(key_down(SDLK_RETURN), glm::uvec2(900, 600));
	// RANDOMIZE NAME sends a fresh "n"; with one word in each list the new name equals the old
	// one, so the bytes are unchanged.
	EXPECT_EQ(sent(), name_team_message(0, "AbcdeFghijklm   "));
}

TEST_F(LobbyTest, WithTheConnectionClosedActionsChangeOnlyLocalState) {
	auto lobby = make_lobby();
	// After close, READY leaves the flag as it was, while set_team still changes the team locally
	// without queuing anything.
	client.connection.close();
	lobby->handle_event(key_down(SDLK_RETURN), glm::uvec2(900, 600));
	EXPECT_FALSE(lobby->ready) << "READY changes nothing without a server";
	lobby->set_team(1);
	EXPECT_EQ(lobby->team, 1);
	EXPECT_TRUE(sent().empty());
}

TEST_F(LobbyTest, EscapeEndsTheProgramAndOtherKeysAreNotUsed) {
	auto lobby = make_lobby();
	// Made current first, so the test can see Escape replace it with no mode.
	Mode::set_current(lobby);
	// A key the lobby has no use for, and the key-up of Return, both report not handled and toggle
	// nothing.
	EXPECT_FALSE(lobby->handle_event(key_down(SDLK_a), glm::uvec2(900, 600)));
	SDL_Event up = key_down(SDLK_RETURN);
	up.type = SDL_KEYUP;
	EXPECT_FALSE(lobby->handle_event(up, glm::uvec2(900, 600)));
	EXPECT_FALSE(lobby->ready);
	EXPECT_EQ(Mode::current, lobby);
	EXPECT_TRUE(lobby->handle_event(key_down(SDLK_ESCAPE), glm::uvec2(900, 600)));
	EXPECT_EQ(Mode::current, nullptr);
}

TEST_F(LobbyTest, BounceCyclesEverySevenTenths) {
	auto lobby = make_lobby();
	// The bounce advances by elapsed / 0.7 and wraps at 1: 0.35 gives 0.5, then 0.5 + 0.49 / 0.7 =
	// 1.2 wraps to 0.2, and zero elapsed leaves it where it is.
	lobby->update(0.35f);
	EXPECT_NEAR(lobby->bounce, 0.5f, 1e-5f);
	lobby->update(0.49f);
	EXPECT_NEAR(lobby->bounce, 0.2f, 1e-5f);
	lobby->update(0.0f);
	EXPECT_NEAR(lobby->bounce, 0.2f, 1e-5f);
}

// ---- messages from the server ----

TEST_F(LobbyTest, FirstTableChoosesTheTeamOnce) {
	struct Case {
		std::vector< int32_t > teams; // the first table; the local player is the last id
		int32_t expected_team;
	};
	// The local player moves to team 1 only when, among the other players, team 0 has strictly
	// more than team 1. For {0, 0, 1, 0} the others are two on team 0 and one on team 1, so it
	// moves; {0, 1, 0} is a tie and it stays on 0.
	std::vector< Case > const cases = {
		{{0}, 0},
		{{0, 0}, 1},
		{{1, 0}, 0},
		{{0, 1, 0}, 0},
		{{0, 0, 1, 0}, 1},
		{{1, 1, 1, 0}, 0},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.teams));
		auto lobby = make_lobby();
		std::vector< Entry > entries;
		for (int32_t t : c.teams) entries.push_back({t, "Somebody"});
		int32_t n = int32_t(c.teams.size());
		receive(*lobby, join({header(n, n - 1), table(entries)}));
		EXPECT_EQ(lobby->team, c.expected_team);
		EXPECT_TRUE(lobby->team_chosen);
		// Only a move to team 1 sends an "n" message; staying on team 0 needs no announcement.
		if (c.expected_team == 1) {
			EXPECT_EQ(sent(), name_team_message(1, lobby->name));
		} else {
			EXPECT_TRUE(sent().empty()) << "staying on team 0 sends nothing more";
		}

		// A later table only refreshes the lists.
		entries.push_back({0, "Latecomer"});
		// The header's count grows by two to match the two new rows; the team stays as chosen and
		// only the stored lists grow.
		entries.push_back({0, "Latecomer2"});
		receive(*lobby, join({header(n + 2, n - 1), table(entries)}));
		EXPECT_EQ(lobby->team, c.expected_team);
		EXPECT_TRUE(sent().empty());
		EXPECT_EQ(lobby->teams.size(), size_t(n + 2));
	}
}

TEST_F(LobbyTest, HeaderAndTableAreReadAsTheyArrive) {
	auto lobby = make_lobby();
	// Nine header bytes plus one type byte and three 20-byte rows give 70 bytes.
	Bytes all = join({header(3, 2), table({{0, "Alpha"}, {1, "Beta"}, {0, "AbcdeFghijklm"}})});
	ASSERT_EQ(all.size(), 9u + 61u);

	// Byte by byte: nothing is applied until a message is whole, and nothing is lost.
	for (size_t i = 0; i + 1 < all.size(); ++i) {
		receive(*lobby, Bytes{all[i]});
		// The first eight bytes do not yet hold a whole header, so the count must still be the
		// default.
		if (i + 1 < 9) {
			EXPECT_EQ(lobby->player_count, 0);
		}
	}
	EXPECT_EQ(lobby->player_count, 3);
	EXPECT_EQ(lobby->local_id, 2);
	EXPECT_TRUE(lobby->names.empty()) << "the table is not whole yet";
	// After 69 bytes the 9-byte header has been consumed, while the 60 bytes of the unfinished
	// table still wait in the buffer.
	EXPECT_EQ(unread(), 60u);
	receive(*lobby, Bytes{all.back()});
	EXPECT_EQ(unread(), 0u);
	EXPECT_EQ(lobby->teams, (std::vector< int32_t >{0, 1, 0}));
	// Names are kept with their padding to 16.
	EXPECT_EQ(lobby->names, (std::vector< std::string >{"Alpha           ", "Beta            ", "AbcdeFghijklm   "}));
}

TEST_F(LobbyTest, BeginHandsOverAndLeavesTheRestForTheGameScreen) {
	auto lobby = make_lobby();
	Mode::set_current(lobby);
	std::shared_ptr< Mode > game = std::make_shared< FakeGame >();
	int calls = 0;
	// Called once the "b" arrives, with the lobby's state from the header and table; the mode it
	// returns becomes current.
	lobby->begin_match = [&](LobbyMode &from) {
		calls += 1;
		EXPECT_EQ(from.local_id, 1);
		EXPECT_EQ(from.player_count, 2);
		EXPECT_EQ(from.teams, (std::vector< int32_t >{0, 0}));
		EXPECT_EQ(from.names.size(), 2u);
		return game;
	};
	// A message meant for the game screen, sent in the same receive right after "b".
	Bytes state{'s', 1, 2, 3};
	receive(*lobby, join({header(2, 1), table({{0, "Alpha"}, {0, "Beta"}}), Bytes{'b'}, state}));
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(Mode::current, game);
	Bytes rest(client.connection.recv_buffer.begin(), client.connection.recv_buffer.end());
	// The lobby stops reading after "b", so the following message is left in the receive buffer
	// for the game screen.
	EXPECT_EQ(rest, state) << "only the \"b\" is taken";
}

// A server that sends what the lobby cannot frame or index is dropped: one warning line,
// the lost-connection line, the connection closed, and nothing sized or indexed by the bad value.
TEST_F(LobbyTest, HostileServerMessagesDropTheConnection) {
	struct Case {
		char const *label;
		Bytes bytes;
	};
	// The count limit is 64: 65 is refused here while the largest-lobby test accepts 64. In the
	// last case a valid one-row table has already been stored before the second header, which is
	// why up to one team entry may remain after the drop.
	std::vector< Case > const cases = {
		{"negative count", header(-1, 0)},
		{"count above the cap", header(65, 0)},
		{"huge count", header(0x40000000, 0)},
		{"own id past the count", header(2, 2)},
		{"negative own id", header(2, -1)},
		{"team 2 in the table", join({header(2, 0), table({{0, "A"}, {2, "B"}})})},
		{"negative team in the table", join({header(1, 0), table({{-1, "A"}})})},
		{"table before any header", Bytes{'t'}},
		{"unknown type", Bytes{'x', 0, 0, 0}},
		{"a state message in the lobby", Bytes{'s'}},
		{"begin before any table", Bytes{'b'}},
		{"begin between header and table", join({header(1, 0), table({{0, "A"}}), header(2, 1), Bytes{'b'}})},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.label);
		// Each case gets its own client so the connection it closes is not the fixture's.
		Client fresh("127.0.0.1", port);
		server.poll(nullptr, 1.0); // accept it, so the listen backlog never fills
		testing::internal::CaptureStdout();
		auto lobby = std::make_shared< LobbyMode >(fresh, std::vector< std::string >{"A"}, std::vector< std::string >{"B"});
		// The "My name is" line is discarded; only stderr matters here.
		testing::internal::GetCapturedStdout();
		Mode::set_current(lobby);
		int began = 0;
		lobby->begin_match = [&](LobbyMode &) {
			began += 1;
			return std::make_shared< FakeGame >();
		};
		// Removes the constructor's "n", so an empty send buffer later means nothing was sent
		// after the drop.
		fresh.connection.send_buffer.clear();

		testing::internal::CaptureStderr();
		fresh.connection.recv_buffer.insert(fresh.connection.recv_buffer.end(), c.bytes.begin(), c.bytes.end());
		lobby->on_server_event(&fresh.connection, Connection::OnRecv);
		std::string err = testing::internal::GetCapturedStderr();

		EXPECT_FALSE(fresh.connection) << "the connection is closed";
		EXPECT_EQ(began, 0);
		EXPECT_EQ(Mode::current, lobby) << "the lobby stays on screen";
		size_t warning = err.find("WARNING: ");
		EXPECT_NE(warning, std::string::npos) << err;
		EXPECT_EQ(err.find("WARNING: ", warning + 1), std::string::npos) << "one warning line: " << err;
		EXPECT_NE(err.find("Lost connection to server.\n"), std::string::npos) << err;
		EXPECT_LE(lobby->teams.size(), 1u);

		// Afterwards the actions only change local state.
		lobby->handle_event(key_down(SDLK_RETURN), glm::uvec2(900, 600));
		EXPECT_FALSE(lobby->ready);
		EXPECT_TRUE(fresh.connection.send_buffer.empty());
	}
}

TEST_F(LobbyTest, LargestLobbyIsAccepted) {
	auto lobby = make_lobby();
	std::vector< Entry > entries(64, Entry{1, "Crowd"});
	// 64 rows of team 1 with own id 63: 9 + 1 + 64 × 20 = 1290 bytes, all consumed and the
	// connection kept.
	receive(*lobby, join({header(64, 63), table(entries)}));
	EXPECT_TRUE(client.connection);
	EXPECT_EQ(lobby->player_count, 64);
	EXPECT_EQ(lobby->teams.size(), 64u);
	EXPECT_EQ(unread(), 0u);
}

TEST_F(LobbyTest, ServerClosingPrintsLostConnectionOnce) {
	auto lobby = make_lobby();
	testing::internal::CaptureStderr();
	client.connection.close();
	lobby->on_server_event(&client.connection, Connection::OnClose);
	std::string err = testing::internal::GetCapturedStderr();
	// The captured text is exactly one line, so between the close call and the handler the message
	// is printed once.
	EXPECT_EQ(err, "Lost connection to server.\n");
}

// ---- the lobby's own glyph layout ----

TEST(LobbyLayout, AdvancesIncludeLowerCase) {
	struct Case {
		char c;
		float advance;
	};
	for (Case c : std::vector< Case >{{'I', 1}, {'i', 1}, {'L', 2}, {'l', 2}, {'M', 4}, {'m', 4}, {'W', 4},
			 {'w', 4}, {'A', 3}, {' ', 3}, {'\xff', 3}, {'\0', 3}}) {
		// Printed as a number because '\0' and '\xff' are not readable in a trace.
		SCOPED_TRACE(int(c.c));
		EXPECT_FLOAT_EQ(lobby_advance(c.c), c.advance);
	}
}

TEST(LobbyLayout, TextIsCentredAndBracketsMoveOut) {
	// "TEAM 1": T 3, E 3, A 3, M 4, blank 3, 1 3, five kerning units: 24.
	EXPECT_FLOAT_EQ(lobby_text_width("TEAM 1", false, 0.0f), 24.0f);
	std::vector< float > pens = lobby_text_pens("TEAM 1", 20.0f, false, 0.0f);
	// The line is centred on 20, so the first pen is 20 − 24 / 2 = 8; each pen then adds the
	// previous advance plus one kerning unit: 8 + 4 = 12, 12 + 4 = 16, 16 + 4 = 20, then M gives
	// 20 + 5 = 25 and the blank 25 + 4 = 29.
	EXPECT_EQ(pens, (std::vector< float >{8.0f, 12.0f, 16.0f, 20.0f, 25.0f, 29.0f}));

	// "*READY*" with gap 0.5: 3+3+3+3+3+3+3 + 6 kerning + 2 × 0.5 = 28.
	EXPECT_FLOAT_EQ(lobby_text_width("*READY*", true, 0.5f), 28.0f);
	pens = lobby_text_pens("*READY*", 0.0f, true, 0.5f);
	ASSERT_EQ(pens.size(), 7u);
	// Centred on 0, the first star starts at −28 / 2 = −14.
	EXPECT_FLOAT_EQ(pens[0], -14.0f);
	// The first star's step is its advance, one kerning unit and the gap.
	EXPECT_FLOAT_EQ(pens[1], -14.0f + 4.0f + 0.5f);
	EXPECT_FLOAT_EQ(pens[6], pens[5] + 4.0f + 0.5f);
	// The last glyph ends at its pen plus its advance, with no kerning after it, landing on the
	// right edge at 14.
	EXPECT_FLOAT_EQ(pens[6] + 3.0f, 14.0f);

	EXPECT_FLOAT_EQ(lobby_text_width("", false, 0.0f), 0.0f);
	EXPECT_TRUE(lobby_text_pens("", 0.0f, false, 0.0f).empty());
	// Only trailing blanks go: inner blanks stay, and an all-blank name trims to empty.
	EXPECT_EQ(trim_trailing_blanks("Abc  d   "), "Abc  d");
	EXPECT_EQ(trim_trailing_blanks("                "), "");
}

} // namespace
