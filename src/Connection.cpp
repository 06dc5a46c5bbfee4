#include "Connection.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace {

#ifdef _WIN32
using PollFd = WSAPOLLFD;
// Windows sends no signal to a writer whose peer has gone, and has no per-call non-blocking flag.
constexpr int SendFlags = 0;
constexpr int RecvFlags = 0;
int last_error() { return WSAGetLastError(); }
bool would_block(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }
void close_socket(Socket socket) { closesocket(socket); }
bool set_nonblocking(Socket socket) {
	u_long on = 1;
	return ioctlsocket(socket, FIONBIO, &on) == 0;
}
void start_socket_layer() {
	WSADATA data;
	if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed.");
}
int wait_ready(std::vector<PollFd> &fds, TimeoutSplit split) {
	long ms = split.seconds * 1000 + (split.microseconds + 999) / 1000;
	return WSAPoll(fds.data(), ULONG(fds.size()), int(ms));
}
#else
using PollFd = pollfd;
// MSG_NOSIGNAL: a send to a peer that has just gone must fail with an error we handle, not raise
// SIGPIPE and end the process. MSG_DONTWAIT: the client's socket is in blocking mode, and one call
// must never wait for the peer (a long queue would otherwise block until the peer took all of it).
constexpr int SendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
constexpr int RecvFlags = MSG_DONTWAIT;
int last_error() { return errno; }
// An interrupted call took nothing, just like one that would block: try again on a later poll.
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
void close_socket(Socket socket) { ::close(socket); }
bool set_nonblocking(Socket socket) {
	int flags = fcntl(socket, F_GETFL, 0);
	return flags != -1 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}
void start_socket_layer() {}
// poll() rather than select(): an fd_set cannot hold a descriptor of 1024 or more.
int wait_ready(std::vector<PollFd> &fds, TimeoutSplit split) {
	timespec wait{split.seconds, split.microseconds * 1000};
	return ppoll(fds.data(), nfds_t(fds.size()), &wait, nullptr);
}
#endif

// The address in its own family's text form with its port, as the connect and bind logs show it.
std::string address_text(addrinfo const *info) {
	char text[INET6_ADDRSTRLEN] = {};
	if (info->ai_family == AF_INET) {
		auto const *address = reinterpret_cast<sockaddr_in const *>(info->ai_addr);
		inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
		return std::string(text) + ":" + std::to_string(ntohs(address->sin_port));
	}
	if (info->ai_family == AF_INET6) {
		auto const *address = reinterpret_cast<sockaddr_in6 const *>(info->ai_addr);
		inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof(text));
		return std::string(text) + ":" + std::to_string(ntohs(address->sin6_port));
	}
	return "[unknown ai_family]";
}

// Owns a lookup result for the length of a constructor, which may throw after the lookup.
struct AddressList {
	addrinfo *first = nullptr;
	~AddressList() {
		if (first) freeaddrinfo(first);
	}
};

void lookup(char const *host, std::string const &port, addrinfo const &hints, AddressList &result) {
	int error = getaddrinfo(host, port.c_str(), &hints, &result.first);
	if (error != 0) throw std::runtime_error(std::string("getaddrinfo error: ") + gai_strerror(error));
}

void notify(ConnectionCallback const &on_event, Connection *connection, Connection::Event event) {
	if (on_event) on_event(connection, event);
}

// The polling thread's receive buffer, made on its first poll and kept for the thread's life.
thread_local std::vector<uint8_t> recv_chunk;

constexpr short Readable = POLLIN | POLLHUP | POLLERR | POLLNVAL; // an error or hang-up reads as one too
constexpr short Writable = POLLOUT | POLLHUP | POLLERR | POLLNVAL;

void close_backlogged(std::string const &tag, std::list<Connection> &connections, ConnectionCallback const &on_event) {
	for (auto &connection : connections) {
		if (!connection || connection.send_buffer.size() <= MaxSendBacklog) continue;
		std::cerr << "WARNING: [" << tag << "] " << connection.send_buffer.size()
			<< " bytes are waiting to be sent, more than the limit of " << MaxSendBacklog
			<< "; the peer is not reading, disconnecting." << std::endl;
		connection.close();
		notify(on_event, &connection, Connection::OnClose);
	}
}

void accept_one(std::string const &tag, std::list<Connection> &connections, ConnectionCallback const &on_event, Socket listen_socket) {
	Socket socket = accept(listen_socket, nullptr, nullptr);
	if (socket == InvalidSocket) return;
	if (!set_nonblocking(socket)) {
		close_socket(socket);
		return;
	}
	connections.emplace_back();
	Connection &connection = connections.back();
	connection.socket = socket;
	std::cerr << "[" << tag << "] client connected on " << socket << "." << std::endl;
	notify(on_event, &connection, Connection::OnOpen);
}

void receive(std::string const &tag, Connection &connection, ConnectionCallback const &on_event) {
	if (recv_chunk.empty()) recv_chunk.resize(RecvChunkSize);
	auto got = recv(connection.socket, reinterpret_cast<char *>(recv_chunk.data()), int(RecvChunkSize), RecvFlags);
	if (got < 0 && would_block(last_error())) return;
	if (got > 0 && size_t(got) <= RecvChunkSize) {
		connection.recv_buffer.insert(connection.recv_buffer.end(), recv_chunk.data(), recv_chunk.data() + got);
		notify(on_event, &connection, Connection::OnRecv);
		return;
	}
	if (got == 0) {
		std::cerr << "[" << tag << "] port closed, disconnecting." << std::endl;
	} else if (got < 0) {
		int error = last_error();
		std::cerr << "[" << tag << "] recv() returned error " << error << "(" << std::strerror(error) << "), disconnecting." << std::endl;
	} else {
		std::cerr << "[" << tag << "] recv() returned strange number of bytes, disconnecting." << std::endl;
	}
	connection.close();
	notify(on_event, &connection, Connection::OnClose);
}

// False when the socket would block, which ends the send pass of this poll.
bool send_some(std::string const &tag, Connection &connection, ConnectionCallback const &on_event) {
	size_t size = connection.send_buffer.size();
	auto sent = send(connection.socket, reinterpret_cast<char const *>(connection.send_buffer.data()), int(size), SendFlags);
	if (sent < 0 && would_block(last_error())) return false;
	if (sent > 0 && size_t(sent) <= size) {
		connection.send_buffer.erase(connection.send_buffer.begin(), connection.send_buffer.begin() + sent);
		return true;
	}
	if (sent < 0) {
		std::cerr << "[" << tag << "] send() returned error " << last_error() << ", disconnecting." << std::endl;
	} else {
		std::cerr << "[" << tag << "] send() returned strange number of bytes [" << sent << " of " << size << "], disconnecting." << std::endl;
	}
	connection.close();
	notify(on_event, &connection, Connection::OnClose);
	return true;
}

} // namespace

void Connection::close() {
	if (socket == InvalidSocket) return;
	close_socket(socket);
	socket = InvalidSocket;
}

void Connection::send_raw(void const *data, size_t size) {
	auto const *bytes = static_cast<uint8_t const *>(data);
	send_buffer.insert(send_buffer.end(), bytes, bytes + size);
}

TimeoutSplit split_timeout(double timeout) {
	if (!(timeout > 0.0)) return TimeoutSplit{}; // negative or NaN: do not wait
	double whole = std::floor(timeout);
	TimeoutSplit split{std::lround(whole), std::lround((timeout - whole) * 1000000.0)};
	// 0.9999999 s rounds to 1000000 µs, which the readiness call would reject.
	if (split.microseconds >= 1000000) {
		split.seconds += 1;
		split.microseconds -= 1000000;
	}
	return split;
}

void poll_connections(
	std::string const &tag,
	std::list<Connection> &connections,
	ConnectionCallback const &on_event,
	double timeout,
	Socket listen_socket) {

	close_backlogged(tag, connections, on_event);

	// Only connections present now take part in this poll's reads and writes; one accepted below
	// waits for the next poll.
	std::vector<PollFd> fds;
	std::vector<Connection *> polled; // polled[i] goes with fds[first_connection + i]
	if (listen_socket != InvalidSocket) fds.push_back(PollFd{listen_socket, POLLIN, 0});
	size_t first_connection = fds.size();
	for (auto &connection : connections) {
		if (!connection) continue;
		short events = POLLIN;
		if (!connection.send_buffer.empty()) events |= POLLOUT;
		fds.push_back(PollFd{connection.socket, events, 0});
		polled.push_back(&connection);
	}

	int ready = wait_ready(fds, split_timeout(timeout));
	if (ready == 0) return;
	if (ready < 0) {
		std::cerr << "[" << tag << "] Select returned an error; will attempt to read/write anyway." << std::endl;
		// Every call below is non-blocking except accept, so try every connection but do not accept.
		for (size_t i = first_connection; i < fds.size(); ++i) fds[i].revents = fds[i].events;
		if (listen_socket != InvalidSocket) fds[0].revents = 0;
	}

	if (listen_socket != InvalidSocket && (fds[0].revents & POLLIN)) {
		accept_one(tag, connections, on_event, listen_socket);
	}

	for (size_t i = 0; i < polled.size(); ++i) {
		Connection &connection = *polled[i];
		if (!connection || !(fds[first_connection + i].revents & Readable)) continue;
		receive(tag, connection, on_event);
		// The owner's reaction to one read may queue bytes for every peer (a broadcast per
		// message), so a pass over many busy peers could pile up gigabytes before the check at
		// the top of the next poll: hold the limit after every read instead.
		close_backlogged(tag, connections, on_event);
	}

	for (size_t i = 0; i < polled.size(); ++i) {
		Connection &connection = *polled[i];
		PollFd const &fd = fds[first_connection + i];
		bool writable = (fd.events & POLLOUT) && (fd.revents & Writable);
		if (!connection || connection.send_buffer.empty() || !writable) continue;
		if (!send_some(tag, connection, on_event)) break;
	}
}

Server::Server(std::string const &port) {
	start_socket_layer();

	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_PASSIVE;
	AddressList addresses;
	lookup(nullptr, port, hints, addresses);

	std::cout << "[Server::Server] binding to " << port << ":" << std::endl;
	for (addrinfo *info = addresses.first; info; info = info->ai_next) {
		std::cout << "\ttrying " << address_text(info) << "... " << std::flush;
		Socket socket = ::socket(info->ai_family, info->ai_socktype, info->ai_protocol);
		if (socket == InvalidSocket) {
			std::cout << "(failed to create socket: " << std::strerror(last_error()) << ")" << std::endl;
			continue;
		}
		int one = 1;
		if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char const *>(&one), sizeof(one)) != 0) {
			std::cout << "[note: couldn't set SO_REUSEADDR] " << std::endl;
		}
		if (bind(socket, info->ai_addr, int(info->ai_addrlen)) != 0) {
			std::cout << "(failed to bind: " << std::strerror(last_error()) << ")" << std::endl;
			close_socket(socket);
			continue;
		}
		std::cout << "success!" << std::endl;
		listen_socket = socket;
		break;
	}

	if (listen_socket == InvalidSocket) throw std::runtime_error("Failed to bind to port " + port);
	if (listen(listen_socket, 5) != 0) {
		int error = last_error();
		close_socket(listen_socket);
		listen_socket = InvalidSocket;
		throw std::system_error(error, std::generic_category(), "failed to listen on socket");
	}
}

Server::~Server() {
	for (auto &connection : connections) connection.close();
	if (listen_socket != InvalidSocket) close_socket(listen_socket);
}

void Server::poll(ConnectionCallback const &on_event, double timeout) {
	poll_connections("Server::poll", connections, on_event, timeout, listen_socket);
	connections.remove_if([](Connection const &connection) { return !connection; });
}

Client::Client(std::string const &host, std::string const &port) : connections(1), connection(connections.front()) {
	start_socket_layer();

	addrinfo hints{};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_protocol = IPPROTO_TCP;
	AddressList addresses;
	lookup(host.c_str(), port, hints, addresses);

	std::cout << "[Client::Client] connecting to " << host << ":" << port << ":" << std::endl;
	for (addrinfo *info = addresses.first; info; info = info->ai_next) {
		std::cout << "\ttrying " << address_text(info) << "... " << std::flush;
		Socket socket = ::socket(info->ai_family, info->ai_socktype, info->ai_protocol);
		if (socket == InvalidSocket) {
			std::cout << "(failed to create socket: " << std::strerror(last_error()) << ")" << std::endl;
			continue;
		}
		if (connect(socket, info->ai_addr, int(info->ai_addrlen)) != 0) {
			std::cout << "(failed to connect: " << std::strerror(last_error()) << ")" << std::endl;
			close_socket(socket);
			continue;
		}
		std::cout << "success!" << std::endl;
		connection.socket = socket;
		break;
	}

	if (!connection) throw std::runtime_error("Failed to connect to any of the addresses tried for server.");
}

Client::~Client() {
	connection.close();
}

void Client::poll(ConnectionCallback const &on_event, double timeout) {
	poll_connections("Client::poll", connections, on_event, timeout, InvalidSocket);
}
