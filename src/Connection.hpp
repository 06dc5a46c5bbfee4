#pragma once

// The polled TCP layer both programs share. A Connection is a socket with a send and a receive
// buffer; a Server listens and accepts any number of them; a Client holds exactly one. Nothing runs
// in the background: the owner calls poll() once per pass of its main loop, and poll waits for
// readiness, accepts, reads, writes and reports what happened through one callback. Framing is the
// owner's business: receive buffers only accumulate bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#ifdef _WIN32
using Socket = uint64_t; // SOCKET
#else
using Socket = int;
#endif
constexpr Socket InvalidSocket = Socket(-1); // all bits set

// One read takes at most this many bytes from a socket, into the polling thread's receive buffer.
constexpr size_t RecvChunkSize = 20000;

// A peer that stops reading would make its queue grow without bound; past this many unsent bytes
// the connection is closed.
constexpr size_t MaxSendBacklog = size_t(1) << 20;

struct Connection {
	std::vector<uint8_t> send_buffer; // queued for sending; the front goes out first
	std::vector<uint8_t> recv_buffer; // received and not yet consumed by the owner
	Socket socket = InvalidSocket;    // InvalidSocket once closed

	enum Event {
		OnOpen = 0,  // the server accepted this connection in this poll
		OnRecv = 1,  // bytes were appended to recv_buffer in this poll
		OnClose = 2, // closed in this poll by an error or the peer's shutdown
	};

	explicit operator bool() const { return socket != InvalidSocket; }
	void close();

	// Queue bytes; nothing touches the socket until the next poll.
	void send_raw(void const *data, size_t size);
	// Queue a value's in-memory bytes as they are: the wire is little-endian because the hosts are.
	template <typename T>
	void send(T const &value) {
		static_assert(std::is_trivially_copyable_v<T>, "Only plain values can be sent as raw bytes.");
		send_raw(&value, sizeof(T));
	}
};

using ConnectionCallback = std::function<void(Connection *, Connection::Event)>;

// Seconds and microseconds of a poll time-out, each rounded to the nearest integer.
struct TimeoutSplit {
	long seconds = 0;
	long microseconds = 0;
};
TimeoutSplit split_timeout(double timeout);

// One poll over `connections`: at most one accept (when listen_socket is valid), one read of at most
// RecvChunkSize bytes and one write per connection. `tag` names the caller in log lines.
void poll_connections(
	std::string const &tag,
	std::list<Connection> &connections,
	ConnectionCallback const &on_event,
	double timeout,
	Socket listen_socket);

struct Server {
	// `port` is a decimal number or a service name. Throws if no address can be bound.
	explicit Server(std::string const &port);
	~Server();
	Server(Server const &) = delete;
	Server &operator=(Server const &) = delete;

	// Connections closed during the poll (after their OnClose) or by their owner since the last
	// poll are destroyed before it returns, so pointers to them are dead afterwards.
	void poll(ConnectionCallback const &on_event, double timeout);

	std::list<Connection> connections; // nodes keep their addresses while they live
	Socket listen_socket = InvalidSocket;
};

struct Client {
	// Throws if no address of `host` accepts the connection.
	Client(std::string const &host, std::string const &port);
	~Client();
	Client(Client const &) = delete;
	Client &operator=(Client const &) = delete;

	// Once the connection has closed it stays closed, and polls report nothing for it.
	void poll(ConnectionCallback const &on_event, double timeout);

	std::list<Connection> connections; // always exactly one
	Connection &connection;
};
