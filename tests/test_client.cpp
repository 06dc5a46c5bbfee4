// The real client program, end to end: dist/client against a scripted lobby server built from
// the project's own Server class, on a private virtual X display, driven by xdotool and looked
// at through screenshots.
//
// Each suite starts its own Xvfb (so parallel display tests never share keyboard focus), and
// every wait is bounded by a deadline: a passing test returns as soon as what it waits for shows.

#include "Connection.hpp"
#include "load_save_png.hpp"

#include "support/Deadline.hpp"
#include "support/Process.hpp"
#include "support/TestSocket.hpp"
#include "support/WindowClose.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;

namespace {

std::string const ClientPath = MAROVANE_DIST_DIR "/client";

// posix_spawn takes a path, so the tools are looked up on PATH here.
std::string find_program(std::string const &name) {
	char const *path = std::getenv("PATH");
	std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
	size_t begin = 0;
	while (begin <= dirs.size()) {
		size_t end = dirs.find(':', begin);
		if (end == std::string::npos) end = dirs.size();
		std::filesystem::path candidate = std::filesystem::path(dirs.substr(begin, end - begin)) / name;
		if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
		begin = end + 1;
	}
	return "";
}

// Runs a short tool to completion; its standard output, or nullopt if it failed or hung.
std::optional< std::string > run_tool(std::vector< std::string > args, Deadline deadline = Deadline()) {
	args[0] = find_program(args[0]);
	if (args[0].empty()) return std::nullopt;
	Process tool(args);
	std::optional< int > status = tool.wait_exit(deadline);
	if (status != 0) return std::nullopt;
	return tool.text(Process::Out);
}

// A private X server for the suite; DISPLAY points at it for every process the tests start.
struct VirtualDisplay {
	VirtualDisplay() {
		std::string xvfb = find_program("Xvfb");
		if (xvfb.empty()) return;
		// -displayfd 1: Xvfb picks a free display and writes its number on standard output.
		server = std::make_unique< Process >(std::vector< std::string >{xvfb, "-displayfd", "1", "-screen", "0",
			"1280x800x24", "-nolisten", "tcp"});
		if (!server->wait_for(Process::Out, "\n", Deadline(10s))) return;
		std::string number = server->text(Process::Out);
		number.erase(number.find('\n'));
		name = ":" + number;
		setenv("DISPLAY", name.c_str(), 1);
	}
	std::unique_ptr< Process > server;
	std::string name; // empty if no display could be started
};

Bytes join(std::vector< Bytes > const &parts) {
	Bytes all;
	for (auto const &part : parts) all.insert(all.end(), part.begin(), part.end());
	return all;
}

void append_int32(Bytes &bytes, int32_t value) {
	uint8_t raw[4];
	std::memcpy(raw, &value, 4);
	bytes.insert(bytes.end(), raw, raw + 4);
}

Bytes lobby_header(int32_t n, int32_t own_id) {
	Bytes bytes{'u'};
	append_int32(bytes, n);
	append_int32(bytes, own_id);
	return bytes;
}

Bytes lobby_table(std::vector< std::pair< int32_t, std::string > > const &entries) {
	Bytes bytes{'t'};
	for (auto const &[team, name] : entries) {
		append_int32(bytes, team);
		std::string padded = name;
		padded.resize(16, ' ');
		bytes.insert(bytes.end(), padded.begin(), padded.end());
	}
	return bytes;
}

Bytes name_message(int32_t team, std::string const &name) {
	Bytes bytes{'n'};
	append_int32(bytes, team);
	bytes.insert(bytes.end(), name.begin(), name.end());
	return bytes;
}

// The scripted lobby server: accepts one client and collects what it sends.
struct LobbyServer {
	explicit LobbyServer(std::string const &port_) : port(port_), server(port_) {}

	void pump() {
		server.poll([this](Connection *connection, Connection::Event event) {
			if (event == Connection::OnOpen) peer = connection;
			if (event == Connection::OnRecv) {
				received.insert(received.end(), connection->recv_buffer.begin(), connection->recv_buffer.end());
				connection->recv_buffer.clear();
			}
			if (event == Connection::OnClose) {
				closed = true;
				if (connection == peer) peer = nullptr;
			}
		}, 0.01);
	}

	// The next `size` bytes the client sent, or what there is at the deadline.
	Bytes take(size_t size, Deadline deadline = Deadline()) {
		while (received.size() < size && !deadline.passed()) pump();
		size_t n = std::min(size, received.size());
		Bytes front(received.begin(), received.begin() + n);
		received.erase(received.begin(), received.begin() + n);
		return front;
	}

	bool wait_connected(Deadline deadline = Deadline()) {
		while (!peer && !deadline.passed()) pump();
		return peer != nullptr;
	}

	void send(Bytes const &bytes) {
		ASSERT_NE(peer, nullptr);
		peer->send_raw(bytes.data(), bytes.size());
		for (int i = 0; i < 5 && !peer->send_buffer.empty(); ++i) pump();
	}

	std::string port;
	Server server;
	Connection *peer = nullptr;
	Bytes received;
	bool closed = false;
};

// A screenshot of one window, pixels top row first.
struct Screenshot {
	glm::uvec2 size = glm::uvec2(0);
	std::vector< glm::u8vec4 > pixels;

	glm::u8vec4 at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * size.x + x]; }

	// Counts pixels within `tolerance` of `color` in the rectangle given in the screen's layout
	// units (y from -1 at the bottom to 1 at the top, x in units of the height, 0 in the middle).
	size_t count(glm::u8vec4 color, float x0, float x1, float y0, float y1, int tolerance = 40) const {
		auto column = [&](float x) { return int(float(size.x) / 2.0f + x * float(size.y) / 2.0f); };
		auto row = [&](float y) { return int((1.0f - y) / 2.0f * float(size.y)); };
		int left = std::max(0, column(x0)), right = std::min(int(size.x), column(x1));
		int top = std::max(0, row(y1)), bottom = std::min(int(size.y), row(y0));
		size_t found = 0;
		for (int y = top; y < bottom; ++y) {
			for (int x = left; x < right; ++x) {
				glm::u8vec4 p = at(uint32_t(x), uint32_t(y));
				if (std::abs(int(p.r) - int(color.r)) <= tolerance && std::abs(int(p.g) - int(color.g)) <= tolerance
					&& std::abs(int(p.b) - int(color.b)) <= tolerance) {
					found += 1;
				}
			}
		}
		return found;
	}
};

std::optional< Screenshot > take_screenshot(std::string const &window, std::string const &path) {
	if (!run_tool({"import", "-window", window, path})) return std::nullopt;
	Screenshot shot;
	load_png(path, &shot.size, &shot.pixels, TopRowFirst);
	return shot;
}

glm::u8vec4 const Red(255, 0, 0, 255);
glm::u8vec4 const Blue(0, 0, 255, 255);
glm::u8vec4 const White(255, 255, 255, 255);
glm::u8vec4 const ReadyGreen(77, 255, 77, 255);
glm::u8vec4 const ClearColor(60, 102, 120, 255);

struct ClientTest : testing::Test {
	static void SetUpTestSuite() { display = new VirtualDisplay(); }
	static void TearDownTestSuite() {
		delete display;
		display = nullptr;
	}

	void SetUp() override {
		ASSERT_FALSE(display->name.empty()) << "could not start Xvfb";
		ASSERT_TRUE(std::filesystem::exists(ClientPath)) << ClientPath;
		// The tests listen to the wire, not the speakers.
		setenv("SDL_AUDIODRIVER", "dummy", 1);
	}

	// The client's window id once it is mapped, or "" at the deadline.
	static std::string find_window(Deadline deadline = Deadline(10s)) {
		while (!deadline.passed()) {
			std::optional< std::string > found = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Marovane$"});
			if (found && !found->empty()) return found->substr(0, found->find('\n'));
			std::this_thread::sleep_for(50ms); // polling a window list; returns as soon as it shows
		}
		return "";
	}

	static bool press(std::string const &window, std::string const &key) {
		return run_tool({"xdotool", "windowfocus", "--sync", window}) && run_tool({"xdotool", "key", key});
	}

	static inline VirtualDisplay *display = nullptr;
};

TEST_F(ClientTest, OneArgumentPrintsUsageAndFails) {
	Process client({ClientPath, "127.0.0.1"});
	EXPECT_EQ(client.wait_exit(), 1);
	EXPECT_EQ(client.text(Process::Out), "Usage:\n\t./client <host> <port>\n");
	EXPECT_EQ(client.text(Process::Err), "");
}

TEST_F(ClientTest, NoServerFailsBeforeAnyWindow) {
	std::string port = std::to_string(free_port());
	Process client({ClientPath, "127.0.0.1", port});
	EXPECT_EQ(client.wait_exit(), 1);
	std::string err = client.text(Process::Err);
	EXPECT_NE(err.find("Unhandled exception:\nFailed to connect to any of the addresses tried for server.\n"), std::string::npos) << err;
	EXPECT_EQ(err.find("NOTE:"), std::string::npos) << "no GL context was made: " << err;
	EXPECT_EQ(client.text(Process::Out).find("My name is"), std::string::npos);
}

TEST_F(ClientTest, LobbyRoundTripWithScreenshot) {
	LobbyServer lobby(std::to_string(free_port()));
	Process client({ClientPath, "127.0.0.1", lobby.port});
	ASSERT_TRUE(lobby.wait_connected());

	// Its first words: "n", team 0 and the name it printed, exactly 16 characters.
	ASSERT_TRUE(client.wait_for(Process::Out, "My name is ", Deadline(20s)));
	ASSERT_TRUE(client.wait_for(Process::Out, "\n", Deadline(), 2));
	std::string out = client.text(Process::Out);
	size_t at = out.find("My name is ") + 11;
	std::string name = out.substr(at, out.find('\n', at) - at);
	ASSERT_EQ(name.size(), 16u) << out;
	EXPECT_EQ(lobby.take(21, Deadline(20s)), name_message(0, name));

	// Another player is already on team 0, with a name that holds bytes no glyph has: the client
	// moves itself to team 1 and draws the odd name without falling over.
	std::string const hostile("Sh\xff" "rk\x01\x7f" "z", 8);
	lobby.send(join({lobby_header(2, 1), lobby_table({{0, hostile}, {0, name}})}));
	EXPECT_EQ(lobby.take(21, Deadline(20s)), name_message(1, name));
	lobby.send(join({lobby_header(2, 1), lobby_table({{0, hostile}, {1, name}})}));

	std::string window = find_window();
	ASSERT_NE(window, "") << "no window titled Marovane";

	// READY is selected at start: Return toggles it on, then off, then on again.
	for (uint8_t flag : {1, 0, 1}) {
		ASSERT_TRUE(press(window, "Return"));
		EXPECT_EQ(lobby.take(2, Deadline(10s)), (Bytes{'k', flag}));
	}

	// The picture: the header, both team columns, the own name in its team's colour, READY green.
	// Frames keep coming, so this looks again until the last state shows or the deadline passes.
	std::string path = MAROVANE_TEST_TMP "/client_lobby.png";
	std::optional< Screenshot > shot;
	auto looks_right = [&]() {
		return shot && shot->size == glm::uvec2(900, 600)
			&& shot->count(ReadyGreen, -0.6f, 0.6f, -0.96f, -0.84f, 20) > 50;
	};
	for (Deadline deadline(10s); !looks_right() && !deadline.passed();) {
		lobby.pump();
		shot = take_screenshot(window, path);
	}
	ASSERT_TRUE(shot) << "no screenshot";
	ASSERT_EQ(shot->size, glm::uvec2(900, 600));
	EXPECT_GT(shot->count(White, -0.6f, 0.6f, 0.83f, 0.97f), 100u) << "\"* LOBBY *\" at the top";
	EXPECT_GT(shot->count(Red, -1.2f, -0.1f, 0.58f, 0.72f), 100u) << "TEAM 1 header in red, left";
	EXPECT_GT(shot->count(Blue, 0.1f, 1.2f, 0.58f, 0.72f), 100u) << "TEAM 2 header in blue, right";
	EXPECT_EQ(shot->count(Blue, -1.2f, -0.1f, 0.58f, 0.72f), 0u);
	EXPECT_GT(shot->count(Red, -1.2f, -0.1f, 0.49f, 0.59f), 30u) << "the other player's name under TEAM 1";
	EXPECT_GT(shot->count(Blue, 0.1f, 1.2f, 0.49f, 0.59f), 30u) << "our name under TEAM 2";
	EXPECT_GT(shot->count(Blue, -0.9f, 0.9f, -0.61f, -0.47f), 100u) << "\"Name: ...\" in our team's blue";
	EXPECT_EQ(shot->count(Red, -0.9f, 0.9f, -0.61f, -0.47f), 0u) << "not in the other team's red";
	EXPECT_GT(shot->count(ReadyGreen, -0.6f, 0.6f, -0.96f, -0.84f, 20), 50u) << "READY in green while ready";
	EXPECT_GT(shot->count(ClearColor, -1.5f, 1.5f, -0.3f, 0.3f, 3), 900u * 100u) << "the clear colour behind";

	// Closing the window ends the program cleanly.
	ASSERT_TRUE(request_window_close(display->name, std::stoul(window)));
	EXPECT_EQ(client.wait_exit(Deadline(10s)), 0) << client.text(Process::Err);
	EXPECT_EQ(client.text(Process::Err).find("Unhandled"), std::string::npos) << client.text(Process::Err);
}

TEST_F(ClientTest, EscapeInTheLobbyEndsTheProgram) {
	LobbyServer lobby(std::to_string(free_port()));
	Process client({ClientPath, "127.0.0.1", lobby.port});
	ASSERT_TRUE(lobby.wait_connected());
	EXPECT_EQ(lobby.take(21, Deadline(20s)).size(), 21u);
	std::string window = find_window();
	ASSERT_NE(window, "");
	ASSERT_TRUE(press(window, "Escape"));
	EXPECT_EQ(client.wait_exit(Deadline(10s)), 0) << client.text(Process::Err);
	for (Deadline deadline; !lobby.closed && !deadline.passed();) lobby.pump();
	EXPECT_TRUE(lobby.closed) << "the server sees the client go";
}

TEST_F(ClientTest, HostileLobbyHeaderDropsTheConnectionButKeepsTheWindow) {
	LobbyServer lobby(std::to_string(free_port()));
	Process client({ClientPath, "127.0.0.1", lobby.port});
	ASSERT_TRUE(lobby.wait_connected());
	EXPECT_EQ(lobby.take(21, Deadline(20s)).size(), 21u);
	lobby.send(lobby_header(-5, 0));
	EXPECT_TRUE(client.wait_for(Process::Err, "Lost connection to server.", Deadline(10s))) << client.text(Process::Err);
	for (Deadline deadline; !lobby.closed && !deadline.passed();) lobby.pump();
	EXPECT_TRUE(lobby.closed) << "the client hung up";
	EXPECT_TRUE(client.running()) << "the lobby stays on screen";

	std::string window = find_window();
	ASSERT_NE(window, "");
	ASSERT_TRUE(press(window, "Escape"));
	EXPECT_EQ(client.wait_exit(Deadline(10s)), 0) << client.text(Process::Err);
}

} // namespace
