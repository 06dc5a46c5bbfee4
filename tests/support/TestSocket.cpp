/*
 * Client-side helpers for talking TCP to a server on loopback in tests. free_port asks the kernel
 * for an unused port, bytes turns text into a byte vector, and TestSocket connects with retries
 * and offers send and receive calls bounded by a Deadline. Each waiting step first polls with the
 * deadline's remaining milliseconds, then makes a non-blocking send or recv, so no call waits past
 * its deadline. close ends the connection normally, while reset aborts it.
 */
#include "support/TestSocket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

sockaddr_in loopback(uint16_t port) {
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return address;
}

// Waits until `fd` is ready for `events`; false at the deadline.
bool wait_ready(int fd, short events, Deadline const &deadline) {
	while (true) {
		pollfd pfd{fd, events, 0};
		// Once the deadline has passed, poll_ms is 0, so this becomes a single non-blocking check.
		int ready = poll(&pfd, 1, deadline.poll_ms());
		if (ready > 0) return true;
		if (ready == 0) return false;
		// An EINTR goes round again, using a freshly computed time left.
		if (errno != EINTR) return false;
	}
}

} // namespace

uint16_t free_port() {
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0) throw std::runtime_error("free_port: socket failed");
	sockaddr_in address = loopback(0);
	socklen_t length = sizeof(address);
	// Binding to port 0 lets the kernel choose the port, and getsockname reads back which one it
	// chose. The socket is closed before returning, so the port is free again for the server.
	if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
		|| getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
		::close(fd);
		throw std::runtime_error(std::string("free_port: ") + std::strerror(errno));
	}
	::close(fd);
	return ntohs(address.sin_port);
}

Bytes bytes(std::string_view text) {
	return Bytes(text.begin(), text.end());
}

TestSocket::TestSocket(uint16_t port, int receive_buffer, Deadline deadline) {
	// A server logs its bind before it listens, so a refusal right after start-up is retried.
	while (true) {
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd < 0) throw std::runtime_error("TestSocket: socket failed");
		// A value of 0 or less keeps the default buffer size. The size is set before connect
		// because the receive window is agreed during the handshake.
		if (receive_buffer > 0) {
			setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
		}
		int one = 1;
		// Small test messages should leave at once, not wait for Nagle's algorithm.
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		sockaddr_in address = loopback(port);
		if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) return;
		int error = errno;
		close();
		// Only refusals are retried, and only until the deadline; any other error throws at once.
		if (error != ECONNREFUSED || deadline.passed()) {
			throw std::runtime_error("TestSocket: connect to port " + std::to_string(port) + " failed: " + std::strerror(error));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

TestSocket::~TestSocket() {
	close();
}

bool TestSocket::send_all(uint8_t const *data, size_t size, Deadline deadline) {
	while (size > 0) {
		if (!wait_ready(fd, POLLOUT, deadline)) return false;
		// MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. MSG_DONTWAIT
		// makes a full buffer return EAGAIN, which sends the loop back to poll. A false return may
		// follow a partial send.
		ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (sent < 0) {
			if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
			return false;
		}
		data += sent;
		size -= size_t(sent);
	}
	return true;
}

std::optional<Bytes> TestSocket::read_exactly(size_t size, Deadline deadline) {
	Bytes result(size);
	size_t have = 0;
	while (have < size) {
		if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
		ssize_t got = ::recv(fd, result.data() + have, size - have, MSG_DONTWAIT);
		if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
		// End of file, a hard error or the deadline all yield nullopt, and any bytes already read
		// are dropped.
		if (got <= 0) return std::nullopt;
		have += size_t(got);
	}
	return result;
}

bool TestSocket::wait_closed(Deadline deadline) {
	uint8_t sink[65536];
	while (true) {
		if (!wait_ready(fd, POLLIN, deadline)) return false;
		ssize_t got = ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT);
		// True on an orderly close or on a hard error such as a reset. Data that arrives in the
		// meantime is read and thrown away.
		if (got == 0) return true;
		if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
	}
}

Bytes TestSocket::read_available() {
	Bytes result;
	uint8_t chunk[65536];
	while (true) {
		ssize_t got = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
		// Stops at the first EAGAIN, end of file or error without waiting, so the result is empty
		// when nothing is queued.
		if (got <= 0) return result;
		result.insert(result.end(), chunk, chunk + got);
	}
}

void TestSocket::close() {
	if (fd >= 0) ::close(fd);
	// Setting fd to -1 makes repeated calls, including the one in the destructor, do nothing.
	fd = -1;
}

void TestSocket::reset() {
	if (fd < 0) return;
	linger abort{1, 0};
	// Linger switched on with a zero timeout makes close send a reset instead of a normal
	// shutdown, and unsent data is discarded.
	setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
	close();
}

} // namespace test_support
