/*
 * Runs a child program with standard input from /dev/null and its standard output and error sent
 * into pipes, in a process group of its own. A reader thread polls both pipes plus a stop pipe and
 * appends whatever arrives to captured under the mutex, notifying changed each time. wait_for and
 * wait_exit sleep on that condition variable. reap polls waitpid without blocking and caches the
 * exit status under the mutex. The destructor kills the group, reaps it, then wakes the reader
 * through the stop pipe and joins it.
 */
#include "support/Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace test_support {

namespace {

// Counts non-overlapping matches, because each search resumes past the end of the last match. For
// example, "aaaa" holds "aa" twice.
size_t count_of(std::string const &haystack, std::string_view needle) {
	size_t count = 0;
	for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) {
		++count;
	}
	return count;
}

} // namespace

Process::Process(std::vector<std::string> const &args) {
	if (args.empty()) throw std::runtime_error("Process needs at least the program's path.");
	int out[2], err[2];
	// Close-on-exec, so that a process spawned by a parallel test never holds our pipes open.
	if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
	if (pipe2(err, O_CLOEXEC) != 0) {
		::close(out[0]); ::close(out[1]);
		throw std::runtime_error("pipe2 failed");
	}

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	// Copies made by dup2 do not carry O_CLOEXEC, so the child keeps fds 1 and 2 while the
	// original pipe ends close on exec.
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_adddup2(&actions, err[1], 2);
	// Its own process group, so that kill() also ends anything the child started.
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
	// Group 0 makes the child the leader of a new group whose id equals its pid, which kill() then
	// addresses as -pid.
	posix_spawnattr_setpgroup(&attributes, 0);

	std::vector<char *> argv;
	for (auto const &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
	argv.push_back(nullptr);

	// posix_spawn returns an error number rather than setting errno, which is why the message
	// below uses strerror(result).
	int result = posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	::close(out[1]);
	::close(err[1]);
	// The parent's write ends are closed just above, so the reader sees end of file once the
	// child's side closes. If only the stop pipe fails, the started child is killed and waited for
	// before throwing.
	if (result != 0 || pipe2(stop, O_CLOEXEC) != 0) {
		::close(out[0]); ::close(err[0]);
		if (result == 0) {
			::kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
			throw std::runtime_error("pipe2 failed");
		}
		throw std::runtime_error("Could not start '" + args[0] + "': " + std::strerror(result));
	}
	// The reader thread takes over both read ends and closes them itself.
	reader = std::thread([this, out_fd = out[0], err_fd = err[0]] { drain(out_fd, err_fd); });
}

Process::~Process() {
	kill();
	reap(Deadline(30s));
	// The pipes stay open as long as anything holds them; the reader stops on this signal instead.
	char wake = 0;
	if (write(stop[1], &wake, 1) < 0) {}
	if (reader.joinable()) reader.join();
	::close(stop[0]);
	::close(stop[1]);
}

void Process::drain(int out_fd, int err_fd) {
	// poll skips negative descriptors, which is how a pipe that has reached its end drops out of
	// the set.
	pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
	int open = 2;
	char buffer[4096];
	while (open > 0) {
		if (poll(fds, 3, -1) < 0) {
			if (errno == EINTR) continue;
			break;
		}
		// The stop pipe is checked before any read, so the destructor ends the thread even while
		// output is still pending.
		if (fds[2].revents != 0) break;
		for (int i = 0; i < 2; ++i) {
			if (fds[i].fd < 0 || fds[i].revents == 0) continue;
			ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
			if (got < 0 && errno == EINTR) continue;
			// A result of 0 means end of file; any error other than EINTR is treated as an end
			// too.
			if (got <= 0) {
				::close(fds[i].fd);
				fds[i].fd = -1;
				--open;
				continue;
			}
			std::lock_guard lock(mutex);
			// Indices follow Stream: 0 is standard output and 1 is standard error.
			captured[i].append(buffer, size_t(got));
			changed.notify_all();
		}
	}
	for (int i = 0; i < 2; ++i) {
		if (fds[i].fd >= 0) ::close(fds[i].fd);
	}
	std::lock_guard lock(mutex);
	// drained is set whichever way the loop ended, including through the stop signal or a poll
	// error.
	drained = true;
	changed.notify_all();
}

bool Process::wait_for(Stream stream, std::string_view text, Deadline deadline, size_t times) {
	std::unique_lock lock(mutex);
	// Each wake-up recounts over the whole captured text. At the deadline the predicate's last
	// result is returned.
	return changed.wait_until(lock, deadline.at, [&] { return count_of(captured[stream], text) >= times; });
}

std::string Process::text(Stream stream) {
	std::lock_guard lock(mutex);
	return captured[stream];
}

std::optional<int> Process::wait_exit(Deadline deadline) {
	auto exited = reap(deadline);
	if (!exited) return std::nullopt;
	// Whatever the child wrote before it ended is still in the pipes; take it all before returning.
	std::unique_lock lock(mutex);
	// Returns the status even if the pipes have not drained by the deadline.
	changed.wait_until(lock, deadline.at, [&] { return drained; });
	return exited;
}

std::optional<int> Process::reap(Deadline deadline) {
	while (true) {
		{
			std::lock_guard lock(mutex);
			if (reaped) return status;
		}
		int raw = 0;
		pid_t got = waitpid(pid, &raw, WNOHANG);
		if (got == pid) {
			std::lock_guard lock(mutex);
			reaped = true;
			// A child ended by a signal is recorded as -1. The cached status answers every later
			// call without calling waitpid again.
			status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
			return status;
		}
		// A waitpid error other than EINTR, such as ECHILD, gives up at once.
		if (got < 0 && errno != EINTR) return std::nullopt;
		if (deadline.passed()) return std::nullopt;
		// There is no portable way to wait for a child with a time-out; a short nap bounds the delay.
		std::this_thread::sleep_for(2ms);
	}
}

bool Process::running() {
	// Deadline(0s) allows exactly one waitpid attempt.
	return !reap(Deadline(0s)).has_value();
}

void Process::kill() {
	std::lock_guard lock(mutex);
	// Once the child has been reaped its pid may belong to another process, so no signal is sent
	// after that.
	if (!reaped && pid > 0) ::kill(-pid, SIGKILL);
}

} // namespace test_support
