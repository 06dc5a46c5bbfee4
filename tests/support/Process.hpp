#pragma once

// A child process with its standard output and error captured. A background thread drains both
// pipes all the time, so a chatty child never blocks on a full pipe while a test looks elsewhere.
// The destructor kills and reaps the child: no test leaves a process running, even on failure.

#include "support/Deadline.hpp"

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

struct Process {
	enum Stream { Out = 0, Err = 1 };

	// args[0] is the program's path; throws std::runtime_error if it cannot be started.
	explicit Process(std::vector<std::string> const &args);
	~Process();
	Process(Process const &) = delete;
	Process &operator=(Process const &) = delete;

	// True once `text` has appeared `times` times in the stream (waits until the deadline).
	bool wait_for(Stream stream, std::string_view text, Deadline deadline = Deadline(), size_t times = 1);
	// Everything captured so far.
	std::string text(Stream stream);
	// Exit status once the child has exited normally, -1 if a signal ended it,
	// nullopt if it is still running at the deadline.
	std::optional<int> wait_exit(Deadline deadline = Deadline());
	// True while the child has not exited.
	bool running();
	void kill();

	pid_t pid = -1;

private:
	void drain(int out_fd, int err_fd);
	std::optional<int> reap(Deadline deadline);

	std::mutex mutex;
	std::condition_variable changed;
	std::string captured[2];
	bool reaped = false;
	bool drained = false; // both pipes reached their end
	int status = 0;
	int stop[2] = {-1, -1}; // written once by the destructor to end the reader
	std::thread reader;
};

} // namespace test_support
