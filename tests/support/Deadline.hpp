#pragma once

// Every wait in the end-to-end tests is bounded by a deadline, so a fault shows up as a failed
// expectation instead of a hung suite. The deadline only matters when something is wrong:
// a passing test returns as soon as the awaited bytes arrive.

#include <chrono>

namespace test_support {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous, because sanitizer builds on a busy two-core machine can be slow to start a process.
constexpr Clock::duration ShortWait = 5s;

struct Deadline {
	explicit Deadline(Clock::duration span = ShortWait) : at(Clock::now() + span) {}
	Clock::time_point at;

	bool passed() const { return Clock::now() >= at; }
	// Milliseconds left, rounded up, for poll(); 0 once the deadline has passed.
	int poll_ms() const {
		auto left = at - Clock::now();
		if (left <= Clock::duration::zero()) return 0;
		return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
	}
};

} // namespace test_support
