// The real server program over loopback, byte for byte: the lobby protocol, the start of the
// match, and how it stands up to clients that misbehave.

#include "support/Process.hpp"
#include "support/TestSocket.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace test_support;

namespace {

std::string const ServerPath = std::string(MAROVANE_DIST_DIR) + "/server";

// The largest number of players the server registers (the cap is decided in the server).
constexpr int32_t PlayerCap = 64;

// --- expected bytes, spelled out independently of the code under test ----------------------

void append(Bytes &to, Bytes const &more) {
	to.insert(to.end(), more.begin(), more.end());
}

Bytes le32(int32_t value) {
	auto v = uint32_t(value);
	return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

struct Row {
	int32_t team;
	std::string name; // 16 characters
};

Row const Default{0, "placeholder name"};

// "u" with its count and the receiver's id, directly followed by "t".
Bytes lobby(int32_t own_id, std::vector<Row> const &rows) {
	Bytes bytes{'u'};
	append(bytes, le32(int32_t(rows.size())));
	append(bytes, le32(own_id));
	bytes.push_back('t');
	for (auto const &row : rows) {
		append(bytes, le32(row.team));
		append(bytes, test_support::bytes(row.name));
	}
	return bytes;
}

Bytes name_message(int32_t team, std::string const &name) {
	Bytes bytes{'n'};
	append(bytes, le32(team));
	append(bytes, test_support::bytes(name));
	return bytes;
}

Bytes ready_message(bool ready) {
	return Bytes{'k', uint8_t(ready ? 1 : 0)};
}

Bytes concat(std::vector<Bytes> const &parts) {
	Bytes all;
	for (auto const &part : parts) append(all, part);
	return all;
}

// --- the server under test ---------------------------------------------------------------------

struct LobbyServer : ::testing::Test {
	uint16_t port = 0;
	std::unique_ptr<Process> server;
	std::vector<std::unique_ptr<TestSocket>> clients;

	void SetUp() override {
		// Another process may take the free port before the server binds it: try a few.
		for (int attempt = 0; attempt < 3 && !server; ++attempt) {
			port = free_port();
			server = std::make_unique<Process>(std::vector<std::string>{ServerPath, std::to_string(port)});
			if (!server->wait_for(Process::Out, "success!")) server.reset();
		}
		ASSERT_TRUE(server) << "the server did not bind a port";
	}

	void TearDown() override {
		if (server) {
			EXPECT_TRUE(server->running()) << "the server ended:\n" << server->text(Process::Err);
		}
	}

	// Connects a new client; the server accepts it in its next poll.
	TestSocket &connect(int receive_buffer = 0) {
		clients.push_back(std::make_unique<TestSocket>(port, receive_buffer));
		return *clients.back();
	}

	// Connects and takes the lobby pair the join sends to the newcomer.
	TestSocket &join(int32_t expected_id, std::vector<Row> const &rows) {
		TestSocket &client = connect();
		expect_next(client, lobby(expected_id, rows));
		return client;
	}

	// The newcomer's header, exactly, and a table of the right size. Earlier clients' updates may
	// still be in flight, so the table's content is left alone.
	void join_unchecked(TestSocket &client, int32_t expected_id) {
		expect_next(client, concat({Bytes{'u'}, le32(expected_id + 1), le32(expected_id)}));
		auto table = client.read_exactly(1 + 20 * size_t(expected_id + 1));
		ASSERT_TRUE(table);
		EXPECT_EQ(table->front(), 't');
	}

	void expect_next(TestSocket &client, Bytes const &expected) {
		auto got = client.read_exactly(expected.size());
		ASSERT_TRUE(got) << "no " << expected.size() << " bytes before the deadline";
		EXPECT_EQ(*got, expected);
	}

	// Once the match runs, state messages ("s", 42 + 84 bytes per player) flow between the lobby
	// messages; skips them and checks the next other message.
	void expect_next_skipping_states(TestSocket &client, Bytes const &expected, size_t players) {
		while (true) {
			auto type = client.read_exactly(1);
			ASSERT_TRUE(type) << "nothing before the deadline";
			if ((*type)[0] != 's') {
				auto rest = client.read_exactly(expected.size() - 1);
				ASSERT_TRUE(rest) << "no " << expected.size() << " bytes before the deadline";
				EXPECT_EQ(concat({*type, *rest}), expected);
				return;
			}
			ASSERT_TRUE(client.read_exactly(42 + 84 * players - 1));
		}
	}

	size_t count(Process::Stream stream, std::string const &text) {
		std::string all = server->text(stream);
		size_t n = 0;
		for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
		return n;
	}
};

TEST(ServerCommandLine, WrongArgumentCountPrintsUsageAndFails) {
	for (auto const &args : {std::vector<std::string>{ServerPath}, std::vector<std::string>{ServerPath, "15466", "extra"}}) {
		Process server(args);
		auto status = server.wait_exit();
		ASSERT_TRUE(status) << args.size() << " arguments: the server kept running";
		EXPECT_EQ(*status, 1);
		EXPECT_EQ(server.text(Process::Err), "Usage:\n\t./server <port>\n");
		EXPECT_EQ(server.text(Process::Out), "");
	}
}

TEST_F(LobbyServer, StartUpLogsTheBindProgress) {
	std::string out = server->text(Process::Out);
	EXPECT_EQ(out.rfind("[Server::Server] binding to " + std::to_string(port) + ":\n\ttrying 0.0.0.0:" + std::to_string(port) + "... success!\n", 0), 0u) << out;
}

TEST_F(LobbyServer, JoinsSendEveryClientTheListWithItsOwnId) {
	TestSocket &first = join(0, {Default});
	EXPECT_TRUE(server->wait_for(Process::Out, "Connection open\n"));

	TestSocket &second = join(1, {Default, Default});
	expect_next(first, lobby(0, {Default, Default}));
	EXPECT_TRUE(server->wait_for(Process::Out, "Connection open\n", Deadline(), 2));
	EXPECT_TRUE(first.read_available().empty());
	EXPECT_TRUE(second.read_available().empty());
}

TEST_F(LobbyServer, NameUpdatesAreBroadcastAndSplitMessagesAppliedOnceWhole) {
	TestSocket &a = join(0, {Default});
	TestSocket &b = join(1, {Default, Default});
	expect_next(a, lobby(0, {Default, Default}));

	// The first 10 bytes of a's update arrive alone; b's update, sent after them, proves the
	// server has read them by the time its broadcast comes back, and a's name is untouched.
	Bytes split = name_message(1, "Kaleo the Diver ");
	ASSERT_TRUE(a.send_all(Bytes(split.begin(), split.begin() + 10)));
	ASSERT_TRUE(b.send_all(name_message(0, "Noor            ")));
	std::vector<Row> after_b{Default, {0, "Noor            "}};
	expect_next(a, lobby(0, after_b));
	expect_next(b, lobby(1, after_b));

	ASSERT_TRUE(a.send_all(Bytes(split.begin() + 10, split.end())));
	std::vector<Row> after_a{{1, "Kaleo the Diver "}, {0, "Noor            "}};
	expect_next(a, lobby(0, after_a));
	expect_next(b, lobby(1, after_a));

	// Names are stored as they arrive, whatever the bytes.
	std::string odd("\0\xff\n name\t\x01\x02\x03\x04\x05\x06", 16);
	ASSERT_TRUE(b.send_all(name_message(1, odd)));
	std::vector<Row> after_odd{{1, "Kaleo the Diver "}, {1, odd}};
	expect_next(a, lobby(0, after_odd));
	expect_next(b, lobby(1, after_odd));
	EXPECT_TRUE(server->wait_for(Process::Out, "Nickname/team update\n", Deadline(), 3));
	EXPECT_EQ(count(Process::Out, "Nickname/team update\n"), 3u);
}

TEST_F(LobbyServer, ReadyMessagesInOneSendAreAppliedInOrderAndTheLastReadyBegins) {
	TestSocket &a = join(0, {Default});
	TestSocket &b = join(1, {Default, Default});
	expect_next(a, lobby(0, {Default, Default}));

	// a: ready, then not ready, in one send. b's ready then fails the check: nothing is sent,
	// which the next broadcast shows by arriving first.
	ASSERT_TRUE(a.send_all(concat({ready_message(true), ready_message(false)})));
	ASSERT_TRUE(b.send_all(ready_message(true)));
	ASSERT_TRUE(b.send_all(name_message(1, "marker          ")));
	std::vector<Row> rows{Default, {1, "marker          "}};
	expect_next(a, lobby(0, rows));
	expect_next(b, lobby(1, rows));
	// The marker's log line comes after every line of the messages before it.
	EXPECT_TRUE(server->wait_for(Process::Out, "Nickname/team update\n"));
	EXPECT_EQ(count(Process::Out, "Ready update\n"), 3u);

	// a: not ready, then ready (any non-zero flag is true): the second check passes.
	ASSERT_TRUE(a.send_all(Bytes{'k', 0, 'k', 7}));
	expect_next(a, Bytes{'b'});
	expect_next(b, Bytes{'b'});
	EXPECT_TRUE(server->wait_for(Process::Out, "Ready update\n", Deadline(), 5));
}

TEST_F(LobbyServer, PlayersWhoLeftKeepTheirPlaceAndTheirReadiness) {
	TestSocket &a = join(0, {Default});
	TestSocket &b = join(1, {Default, Default});
	expect_next(a, lobby(0, {Default, Default}));
	ASSERT_TRUE(a.send_all(name_message(1, "left while ready")));
	expect_next(b, lobby(1, {{1, "left while ready"}, Default}));
	ASSERT_TRUE(a.send_all(ready_message(true)));
	a.close();
	EXPECT_TRUE(server->wait_for(Process::Out, "Connection close\n"));

	// A reconnect is a new player; the one who left is still listed.
	TestSocket &c = join(2, {{1, "left while ready"}, Default, Default});
	expect_next(b, lobby(1, {{1, "left while ready"}, Default, Default}));

	// c leaves while not ready: it keeps the match from starting.
	c.close();
	EXPECT_TRUE(server->wait_for(Process::Out, "Connection close\n", Deadline(), 2));
	ASSERT_TRUE(b.send_all(ready_message(true)));
	ASSERT_TRUE(b.send_all(name_message(0, "still waiting   ")));
	expect_next(b, lobby(1, {{1, "left while ready"}, {0, "still waiting   "}, Default}));
}

TEST_F(LobbyServer, UnknownTypeByteDropsTheConnectionButKeepsThePlayer) {
	TestSocket &a = join(0, {Default});
	TestSocket &b = join(1, {Default, Default});
	expect_next(a, lobby(0, {Default, Default}));

	// A whole "n" first, then a byte the server has no length for.
	ASSERT_TRUE(a.send_all(concat({name_message(1, "then garbage    "), Bytes{'x', 'k', 1}})));
	std::vector<Row> rows{{1, "then garbage    "}, Default};
	expect_next(b, lobby(1, rows));
	EXPECT_TRUE(a.wait_closed());
	EXPECT_TRUE(server->wait_for(Process::Err, "WARNING: "));
	std::string err = server->text(Process::Err);
	EXPECT_NE(err.find("0x78"), std::string::npos) << err;
	EXPECT_EQ(count(Process::Out, "Ready update\n"), 0u) << "nothing after the unknown byte is read";

	// The player stays registered: the list still holds it, and it must be ready to start.
	rows.push_back(Default);
	join(2, rows);
	expect_next(b, lobby(1, rows));
}

TEST_F(LobbyServer, TeamOutsideZeroAndOneChangesNothing) {
	TestSocket &a = join(0, {Default});
	for (int32_t team : {2, -1, 0x7fffffff, int32_t(0x80000000)}) {
		// The bad update is consumed whole; the good one after it is the next thing broadcast.
		ASSERT_TRUE(a.send_all(concat({name_message(team, "bad team        "), name_message(1, "good team       ")})));
		expect_next(a, lobby(0, {{1, "good team       "}}));
		ASSERT_TRUE(a.send_all(name_message(0, "placeholder name")));
		expect_next(a, lobby(0, {Default}));
	}
	EXPECT_TRUE(server->wait_for(Process::Err, "WARNING: ", Deadline(), 4));
	EXPECT_EQ(count(Process::Err, "WARNING: "), 4u) << server->text(Process::Err);
}

TEST_F(LobbyServer, WhileTheMatchRunsJoinsAreRefusedAndReadyTogglesIgnored) {
	TestSocket &a = join(0, {Default});
	TestSocket &b = join(1, {Default, Default});
	expect_next(a, lobby(0, {Default, Default}));
	ASSERT_TRUE(a.send_all(ready_message(true)));
	ASSERT_TRUE(b.send_all(ready_message(true)));
	expect_next(a, Bytes{'b'});
	expect_next(b, Bytes{'b'});

	TestSocket &late = connect();
	EXPECT_TRUE(late.wait_closed());
	EXPECT_TRUE(server->wait_for(Process::Out, "INFO: Connection refused: a match is running.\n"));

	// Neither toggle stops the match or begins it again; the broadcast after them still counts two.
	ASSERT_TRUE(a.send_all(concat({ready_message(false), ready_message(true), name_message(1, "after the start ")})));
	std::vector<Row> rows{{1, "after the start "}, Default};
	expect_next_skipping_states(a, lobby(0, rows), 2);
	expect_next_skipping_states(b, lobby(1, rows), 2);
	EXPECT_TRUE(server->wait_for(Process::Out, "Nickname/team update\n"));
	EXPECT_EQ(count(Process::Out, "Ready update\n"), 2u);
	EXPECT_EQ(count(Process::Out, "Connection open\n"), 2u);
}

TEST_F(LobbyServer, JoinsBeyondThePlayerCapAreRefused) {
	std::vector<Row> rows;
	for (int32_t id = 0; id + 1 < PlayerCap; ++id) {
		rows.push_back(Default);
		TestSocket &passing = join(id, rows);
		passing.close(); // its player stays registered
	}
	rows.push_back(Default);
	TestSocket &last = join(PlayerCap - 1, rows);

	TestSocket &refused = connect();
	EXPECT_TRUE(refused.wait_closed());
	EXPECT_TRUE(server->wait_for(Process::Out, "INFO: Connection refused: all 64 player places are taken.\n"));

	// The server goes on serving the players it has.
	ASSERT_TRUE(last.send_all(name_message(1, "the last one    ")));
	rows.back() = Row{1, "the last one    "};
	expect_next(last, lobby(PlayerCap - 1, rows));
}

TEST_F(LobbyServer, ClientThatStopsReadingIsDroppedAtTheSendBacklogLimit) {
	// A big table makes every broadcast large: 62 players join and leave.
	std::vector<Row> rows;
	for (int32_t id = 0; id < PlayerCap - 2; ++id) {
		rows.push_back(Default);
		join(id, rows).close();
	}
	rows.push_back(Default);
	TestSocket &stalled = connect(4096);
	expect_next(stalled, lobby(PlayerCap - 2, rows));

	// Every "n" queues a 1290-byte lobby pair that the client never reads. 8000 of them are
	// more than 10 MB: past the limit even when the kernel buffers hold several megabytes.
	Bytes flood;
	for (int i = 0; i < 8000; ++i) append(flood, name_message(1, "never reads     "));
	stalled.send_all(flood); // may fail part-way once the server drops the connection
	EXPECT_TRUE(server->wait_for(Process::Err, " bytes are waiting to be sent, more than the limit of 1048576"));
	EXPECT_TRUE(server->wait_for(Process::Out, "Connection close\n"));
	EXPECT_TRUE(stalled.wait_closed(Deadline(20s)));

	rows.back() = Row{1, "never reads     "};
	rows.push_back(Default);
	join(PlayerCap - 1, rows);
}

TEST_F(LobbyServer, PeerThatVanishesWhileBeingSentToDoesNotKillTheServer) {
	// Each client floods name updates, whose replies the server sends while the client closes
	// with unread data (a reset): sends to a dead peer must fail quietly, never raise SIGPIPE.
	Bytes burst;
	for (int i = 0; i < 4000; ++i) append(burst, name_message(0, "here and gone   "));
	for (int32_t id = 0; id < 8; ++id) {
		TestSocket &client = connect();
		join_unchecked(client, id);
		client.send_all(burst);
		client.close();
		ASSERT_TRUE(server->running()) << "the server died after client " << id << ":\n" << server->text(Process::Err);
	}
	join_unchecked(connect(), 8);
}

} // namespace
