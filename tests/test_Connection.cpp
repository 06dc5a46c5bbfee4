// The socket layer on loopback: a real Server polled in this thread, with raw test sockets or a
// real Client as the peer.

#include "Connection.hpp"

#include "support/TestSocket.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

using namespace test_support;

namespace {

// Every callback in order, with the receive buffer's size after each OnRecv.
struct Recorder {
	struct Record {
		Connection *connection;
		Connection::Event event;
		size_t recv_size;
	};
	std::vector<Record> records;

	ConnectionCallback callback() {
		return [this](Connection *connection, Connection::Event event) {
			records.push_back(Record{connection, event, connection->recv_buffer.size()});
		};
	}
	size_t count(Connection::Event event) const {
		return size_t(std::count_if(records.begin(), records.end(), [&](Record const &r) { return r.event == event; }));
	}
};

std::vector<uint8_t> pattern(size_t size) {
	std::vector<uint8_t> bytes(size);
	for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
	return bytes;
}

// A server on a free loopback port with one accepted raw peer.
struct ServerWithPeer : ::testing::Test {
	uint16_t port = free_port();
	Server server{std::to_string(port)};
	Recorder recorder;
	std::vector<std::unique_ptr<TestSocket>> peers; // every peer stays open until the test ends
	TestSocket *peer = nullptr;                     // the newest
	Connection *accepted = nullptr;                 // its connection on the server

	void SetUp() override { accept_peer(); }

	void accept_peer(int receive_buffer = 0) {
		peers.push_back(std::make_unique<TestSocket>(port, receive_buffer));
		peer = peers.back().get();
		size_t opens = recorder.count(Connection::OnOpen);
		ASSERT_TRUE(poll_until([&] { return recorder.count(Connection::OnOpen) > opens; }));
		accepted = recorder.records.back().connection;
	}

	bool poll_until(std::function<bool()> const &done, Deadline deadline = Deadline()) {
		while (!done()) {
			if (deadline.passed()) return false;
			server.poll(recorder.callback(), 0.01);
		}
		return true;
	}
};

TEST(SplitTimeout, SecondsAndRoundedMicroseconds) {
	struct Case {
		double timeout;
		long seconds;
		long microseconds;
	};
	Case const cases[] = {
		{0.01, 0, 10000},
		{1.5, 1, 500000},
		{0.0, 0, 0},
		{2.0, 2, 0},
		{0.0000004, 0, 0},  // rounds down
		{0.0000006, 0, 1},  // rounds up
		{0.9999999, 1, 0},  // a million microseconds carry into the seconds
		{-1.0, 0, 0},       // a negative wait does not wait
	};
	for (auto const &c : cases) {
		TimeoutSplit split = split_timeout(c.timeout);
		EXPECT_EQ(split.seconds, c.seconds) << c.timeout;
		EXPECT_EQ(split.microseconds, c.microseconds) << c.timeout;
	}
}

TEST_F(ServerWithPeer, BurstIsReadInChunksOfAtMost20000BytesOneOnRecvPerPoll) {
	auto burst = pattern(50000);
	ASSERT_TRUE(peer->send_all(burst));
	ASSERT_TRUE(poll_until([&] { return accepted->recv_buffer.size() == burst.size(); }));

	std::vector<size_t> sizes;
	for (auto const &r : recorder.records) {
		if (r.event == Connection::OnRecv) sizes.push_back(r.recv_size);
	}
	ASSERT_GE(sizes.size(), 3u) << "50000 bytes cannot arrive in fewer than three reads of 20000";
	size_t previous = 0;
	for (size_t size : sizes) {
		EXPECT_GT(size, previous) << "every OnRecv appends bytes";
		EXPECT_LE(size - previous, RecvChunkSize);
		previous = size;
	}
	EXPECT_EQ(accepted->recv_buffer, burst) << "bytes are appended in arrival order";
}

TEST_F(ServerWithPeer, PartlyTakenSendKeepsItsTailAtTheFrontAndNoCallbackWhileStalled) {
	// A peer with a tiny receive window that reads nothing yet: the socket takes only part of it.
	accept_peer(4096);
	Connection *stalled = accepted;
	int small = 4096;
	ASSERT_EQ(setsockopt(stalled->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
	auto queued = pattern(MaxSendBacklog);
	stalled->send_raw(queued.data(), queued.size());
	size_t callbacks = recorder.records.size();

	// Poll until the socket stops taking bytes.
	size_t before = 0;
	ASSERT_TRUE(poll_until([&] {
		bool settled = stalled->send_buffer.size() == before;
		before = stalled->send_buffer.size();
		return settled;
	}));
	size_t taken = queued.size() - stalled->send_buffer.size();
	ASSERT_GT(taken, 0u);
	ASSERT_LT(taken, queued.size()) << "the peer's window should not hold a whole mebibyte";
	EXPECT_TRUE(std::equal(stalled->send_buffer.begin(), stalled->send_buffer.end(), queued.begin() + ptrdiff_t(taken)))
		<< "the untaken tail stays at the front, in order";

	// Nothing is ready while the socket is full: a poll makes no callback.
	server.poll(recorder.callback(), 0.01);
	EXPECT_EQ(recorder.records.size(), callbacks) << "sending never calls back, and a stalled poll makes no callback";

	// Once the peer reads, the rest follows in order.
	std::vector<uint8_t> received;
	ASSERT_TRUE(poll_until([&] {
		auto chunk = peer->read_available();
		received.insert(received.end(), chunk.begin(), chunk.end());
		return received.size() == queued.size();
	}));
	EXPECT_EQ(received, queued);
	EXPECT_EQ(recorder.records.size(), callbacks);
}

TEST_F(ServerWithPeer, FailingReadinessCallStillReadsAndWritesButNeverAccepts) {
	ASSERT_TRUE(peer->send_all(std::string_view("hello")));
	TestSocket waiting(port); // pending: accepting it blindly could block the loop
	accepted->send_raw("reply", 5);
	size_t callbacks = recorder.records.size();

	// The readiness call refuses more descriptors than the process may open.
	rlimit saved{};
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	rlimit one = saved;
	one.rlim_cur = 1;
	testing::internal::CaptureStderr();
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
	server.poll(recorder.callback(), 0.01);
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
	std::string log = testing::internal::GetCapturedStderr();

	EXPECT_NE(log.find("[Server::poll] Select returned an error; will attempt to read/write anyway.\n"), std::string::npos) << log;
	ASSERT_EQ(recorder.records.size(), callbacks + 1);
	EXPECT_EQ(recorder.records.back().event, Connection::OnRecv);
	EXPECT_EQ(accepted->recv_buffer, bytes("hello"));
	EXPECT_EQ(peer->read_exactly(5), bytes("reply"));
	EXPECT_EQ(server.connections.size(), 1u);

	ASSERT_TRUE(poll_until([&] { return server.connections.size() == 2; }));
}

TEST_F(ServerWithPeer, IdlePollMakesNoCallback) {
	size_t callbacks = recorder.records.size();
	for (int i = 0; i < 3; ++i) server.poll(recorder.callback(), 0.01);
	EXPECT_EQ(recorder.records.size(), callbacks);
	EXPECT_EQ(server.connections.size(), 1u);
}

TEST_F(ServerWithPeer, PeerCloseGivesOneOnCloseAndTheConnectionIsRemoved) {
	peer->close();
	testing::internal::CaptureStderr();
	bool closed = poll_until([&] { return recorder.count(Connection::OnClose) > 0; });
	for (int i = 0; i < 3; ++i) server.poll(recorder.callback(), 0.01);
	std::string log = testing::internal::GetCapturedStderr();

	ASSERT_TRUE(closed);
	EXPECT_EQ(recorder.count(Connection::OnClose), 1u);
	EXPECT_EQ(recorder.records.back().connection, accepted);
	EXPECT_NE(log.find("[Server::poll] port closed, disconnecting.\n"), std::string::npos) << log;
	EXPECT_TRUE(server.connections.empty());
}

TEST_F(ServerWithPeer, ConnectionClosedByItsOwnerIsRemovedWithoutOnClose) {
	accepted->close();
	server.poll(recorder.callback(), 0.0);
	EXPECT_TRUE(server.connections.empty());
	EXPECT_EQ(recorder.count(Connection::OnClose), 0u);
	EXPECT_TRUE(peer->wait_closed());
}

TEST_F(ServerWithPeer, SendBacklogPastTheLimitClosesTheConnection) {
	// Exactly at the limit the connection lives; one byte more and the next poll closes it.
	struct Case {
		size_t backlog;
		bool closes;
	};
	for (Case c : {Case{MaxSendBacklog, false}, Case{MaxSendBacklog + 1, true}}) {
		accept_peer(4096);
		Connection *slow = accepted;
		auto bytes = pattern(c.backlog);
		slow->send_raw(bytes.data(), bytes.size());
		size_t closes = recorder.count(Connection::OnClose);

		testing::internal::CaptureStderr();
		server.poll(recorder.callback(), 0.0);
		std::string log = testing::internal::GetCapturedStderr();

		EXPECT_EQ(recorder.count(Connection::OnClose) - closes, c.closes ? 1u : 0u) << c.backlog;
		EXPECT_EQ(log.find("WARNING: [Server::poll] " + std::to_string(c.backlog) + " bytes are waiting") != std::string::npos, c.closes) << log;
		if (c.closes) {
			EXPECT_EQ(recorder.records.back().connection, slow);
			EXPECT_TRUE(peer->wait_closed());
		}
	}
}

TEST_F(ServerWithPeer, BacklogQueuedInReactionToOneReadIsClosedBeforeTheNextRead) {
	// Each read makes the owner queue past the limit for every open peer, as a lobby broadcast
	// per message does; a second read in the same pass would double every queue again.
	Connection *first = accepted;
	accept_peer();
	Connection *second = accepted;
	for (auto &p : peers) ASSERT_TRUE(p->send_all(pattern(10)));
	// Both reads must fall into one poll, so wait until both server sockets are readable.
	std::vector<pollfd> fds = {{first->socket, POLLIN, 0}, {second->socket, POLLIN, 0}};
	Deadline deadline;
	while (::poll(fds.data(), fds.size(), 10) < 2 || !(fds[0].revents & POLLIN) || !(fds[1].revents & POLLIN)) {
		ASSERT_FALSE(deadline.passed());
	}

	auto const flood = pattern(MaxSendBacklog + 1);
	auto record = recorder.callback();
	auto react = [&](Connection *connection, Connection::Event event) {
		record(connection, event);
		if (event != Connection::OnRecv) return;
		for (auto &open : server.connections) {
			if (open) open.send_raw(flood.data(), flood.size());
		}
	};
	size_t const recvs = recorder.count(Connection::OnRecv);
	testing::internal::CaptureStderr();
	server.poll(react, 0.0);
	std::string log = testing::internal::GetCapturedStderr();

	EXPECT_EQ(recorder.count(Connection::OnRecv) - recvs, 1u) << "the second read waits until the flood is stopped";
	EXPECT_EQ(recorder.count(Connection::OnClose), 2u) << log;
	EXPECT_NE(log.find("WARNING: [Server::poll] " + std::to_string(flood.size()) + " bytes are waiting"), std::string::npos) << log;
	EXPECT_TRUE(server.connections.empty());
}

TEST(Server, BindFailureNamesThePort) {
	// A listening socket on the port makes every bind fail, SO_REUSEADDR or not.
	int taken = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(taken, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	socklen_t length = sizeof(address);
	ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
	ASSERT_EQ(listen(taken, 1), 0);
	ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length), 0);
	std::string port = std::to_string(ntohs(address.sin_port));

	try {
		Server server(port);
		ADD_FAILURE() << "binding a taken port succeeded";
	} catch (std::runtime_error const &error) {
		EXPECT_EQ(std::string(error.what()), "Failed to bind to port " + port);
	}
	close(taken);
}

TEST(Client, NothingListeningFailsWithTheConnectError) {
	std::string port = std::to_string(free_port());
	try {
		Client client("127.0.0.1", port);
		ADD_FAILURE() << "connecting to a port nobody listens on succeeded";
	} catch (std::runtime_error const &error) {
		EXPECT_EQ(std::string(error.what()), "Failed to connect to any of the addresses tried for server.");
	}
}

TEST(Client, TalksToServerBothWaysAndStaysPollableAfterClose) {
	std::string port = std::to_string(free_port());
	Server server(port);
	Client client("localhost", port);
	ASSERT_TRUE(client.connection);
	ASSERT_EQ(client.connections.size(), 1u);

	Recorder server_events, client_events;
	Deadline deadline;
	while (server_events.count(Connection::OnOpen) == 0 && !deadline.passed()) server.poll(server_events.callback(), 0.01);
	ASSERT_EQ(server_events.count(Connection::OnOpen), 1u);
	Connection *far_end = server_events.records.back().connection;

	// Values travel as their raw little-endian bytes.
	client.connection.send(char('k'));
	client.connection.send(int32_t(0x01020304));
	while (far_end->recv_buffer.size() < 5 && !deadline.passed()) {
		client.poll(client_events.callback(), 0.0);
		server.poll(server_events.callback(), 0.01);
	}
	EXPECT_EQ(far_end->recv_buffer, (std::vector<uint8_t>{'k', 0x04, 0x03, 0x02, 0x01}));
	EXPECT_TRUE(client.connection.send_buffer.empty());

	far_end->close();
	server.poll(server_events.callback(), 0.0);
	testing::internal::CaptureStderr();
	while (client_events.count(Connection::OnClose) == 0 && !deadline.passed()) client.poll(client_events.callback(), 0.01);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(client_events.count(Connection::OnClose), 1u);
	EXPECT_NE(log.find("[Client::poll] port closed, disconnecting."), std::string::npos) << log;
	EXPECT_FALSE(client.connection);

	// A closed client connection stays in place and later polls report nothing.
	size_t events = client_events.records.size();
	client.connection.send(char('k'));
	client.poll(client_events.callback(), 0.01);
	EXPECT_EQ(client_events.records.size(), events);
	EXPECT_EQ(client.connections.size(), 1u);
}

} // namespace
