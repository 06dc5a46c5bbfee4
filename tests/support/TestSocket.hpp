#pragma once

// Loopback helpers for end-to-end tests: a free port to start a server on, and a small blocking
// TCP client that speaks raw bytes, so a test sees exactly what a program puts on the wire.

#include "support/Deadline.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A port that nothing listens on right now: bind to port 0 on loopback, read the port, close.
uint16_t free_port();

using Bytes = std::vector<uint8_t>;

// Bytes from a string literal that may hold NULs: bytes(std::string_view("k\0", 2)).
Bytes bytes(std::string_view text);

struct TestSocket {
	// Connects to 127.0.0.1:port, retrying while the port refuses until the deadline (a freshly
	// started server may not listen yet); throws std::runtime_error if it cannot.
	// A non-zero receive_buffer shrinks the kernel's receive buffer (set before connecting),
	// so a test can make a reader that stops reading fill up quickly.
	explicit TestSocket(uint16_t port, int receive_buffer = 0, Deadline deadline = Deadline());
	~TestSocket();
	TestSocket(TestSocket const &) = delete;
	TestSocket &operator=(TestSocket const &) = delete;

	// Sends every byte, or returns false on an error or at the deadline.
	bool send_all(uint8_t const *data, size_t size, Deadline deadline = Deadline());
	bool send_all(Bytes const &data, Deadline deadline = Deadline()) { return send_all(data.data(), data.size(), deadline); }
	bool send_all(std::string_view data, Deadline deadline = Deadline()) {
		return send_all(reinterpret_cast<uint8_t const *>(data.data()), data.size(), deadline);
	}

	// Exactly `size` bytes, or nullopt if the peer closed first or the deadline passed.
	std::optional<Bytes> read_exactly(size_t size, Deadline deadline = Deadline());
	// True once the peer has closed (end of stream or reset); anything still in flight is discarded.
	bool wait_closed(Deadline deadline = Deadline());
	// Bytes that are already waiting, without blocking (empty if none).
	Bytes read_available();

	void close();
	// Closes with a reset instead of an orderly shutdown (SO_LINGER with a zero time-out).
	void reset();

	int fd = -1;
};

} // namespace test_support
