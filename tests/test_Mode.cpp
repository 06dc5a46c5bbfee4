// The client's main loop with small scripted modes in a real window: elapsed times, the hand-over
// of the current mode from inside a call, the quit event and the viewport on a resize.

#include "Mode.hpp"

#include "support/GLTestContext.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A mode whose every operation is recorded and may run a script.
struct ScriptedMode : Mode {
	// Returning false without a script tells the loop the event was not used, so the loop's own
	// handling applies; a quit that is not used ends the program.
	bool handle_event(SDL_Event const &event, glm::uvec2 const &window_size) override {
		if (on_event) return on_event(event, window_size);
		return false;
	}
	void update(float elapsed) override {
		// The time is recorded before the script runs, so a script reading elapsed_seen.size()
		// sees a count that already includes this call: 1 on the first update.
		elapsed_seen.push_back(elapsed);
		if (on_update) on_update(*this);
	}
	// Only the number of draws is kept, which lets the tests tell which passes reached drawing.
	void draw(glm::uvec2 const &) override { draws += 1; }

	std::function< bool(SDL_Event const &, glm::uvec2 const &) > on_event;
	std::function< void(ScriptedMode &) > on_update;
	std::vector< float > elapsed_seen;
	int draws = 0;
};

struct MainLoopTest : GLTestContext {
	// Events left over from window creation or from an earlier test are pumped and then flushed,
	// so the loop sees only the events a test pushes itself.
	void SetUp() override {
		GLTestContext::SetUp();
		SDL_PumpEvents();
		SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
	}
	// Clearing the current mode here keeps a test that failed before its mode cleared itself from
	// passing that mode to the next test.
	void TearDown() override { Mode::set_current(nullptr); }
};

TEST_F(MainLoopTest, FirstStepIsZeroAndAStalledPassIsCapped) {
	auto mode = std::make_shared< ScriptedMode >();
	mode->on_update = [](ScriptedMode &self) {
		// Sleeping during the first update makes the gap before the second update about 0.5 s,
		// which is longer than MaxElapsed.
		if (self.elapsed_seen.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(500));
		// Clearing the current mode during the third update is what ends run_main_loop.
		if (self.elapsed_seen.size() == 3) Mode::set_current(nullptr);
	};
	Mode::set_current(mode);
	run_main_loop(window);
	ASSERT_EQ(mode->elapsed_seen.size(), 3u);
	// The loop has no earlier pass to measure from, so the first update gets exactly zero.
	EXPECT_EQ(mode->elapsed_seen[0], 0.0f);
	EXPECT_EQ(mode->elapsed_seen[1], MaxElapsed) << "a 0.5 s pass delivers 0.1";
	// The third gap covers one ordinary pass, so it must be above zero and under the cap.
	EXPECT_GT(mode->elapsed_seen[2], 0.0f);
	EXPECT_LT(mode->elapsed_seen[2], MaxElapsed);
	EXPECT_EQ(mode->draws, 2) << "no draw after the update that ended the program";
}

TEST_F(MainLoopTest, AModeReplacedInsideItsUpdateFinishesAndTheNewOneIsDrawnInTheSamePass) {
	auto next = std::make_shared< ScriptedMode >();
	next->on_update = [](ScriptedMode &) { Mode::set_current(nullptr); };

	// A weak pointer watches the first mode without keeping it alive, so its end can be checked
	// after the loop.
	std::weak_ptr< ScriptedMode > first_alive;
	{
		auto first = std::make_shared< ScriptedMode >();
		first_alive = first;
		first->on_update = [&next](ScriptedMode &self) {
			// This hands over to next while first's own update is still running; next is captured
			// by reference and outlives the loop.
			Mode::set_current(next);
			// Mode::current no longer holds this mode; only the loop's own reference keeps it alive.
			self.draws = 100;
		};
		Mode::set_current(first);
	}
	run_main_loop(window);
	// Once the loop drops its own reference at the end of the pass, nothing holds the first mode
	// any more.
	EXPECT_TRUE(first_alive.expired());
	EXPECT_EQ(next->draws, 1) << "drawn in the pass of the hand-over";
	// next's single update clears the current mode, so next is not drawn a second time.
	EXPECT_EQ(next->elapsed_seen.size(), 1u);
}

TEST_F(MainLoopTest, QuitEndsTheLoopUnlessTheModeUsesIt) {
	auto mode = std::make_shared< ScriptedMode >();
	Mode::set_current(mode);
	SDL_Event quit{};
	quit.type = SDL_QUIT;
	// The quit is queued before the loop starts, so the first poll already ends the program,
	// before any update or draw.
	SDL_PushEvent(&quit);
	run_main_loop(window);
	EXPECT_EQ(Mode::current, nullptr);
	EXPECT_TRUE(mode->elapsed_seen.empty()) << "no update after the quit";
	EXPECT_EQ(mode->draws, 0);

	auto keeper = std::make_shared< ScriptedMode >();
	int quits = 0;
	keeper->on_event = [&quits](SDL_Event const &event, glm::uvec2 const &) {
		if (event.type != SDL_QUIT) return false;
		quits += 1;
		return true;
	};
	// SDL may hand a freshly pushed event out one poll later, so the keeper waits a few passes for it.
	size_t updates_at_quit = 0;
	keeper->on_update = [&](ScriptedMode &self) {
		if (quits > 0 && updates_at_quit == 0) updates_at_quit = self.elapsed_seen.size();
		// The limit of 50 updates ends the loop even if the quit never arrives, so the test cannot
		// hang.
		if (quits > 0 || self.elapsed_seen.size() >= 50) Mode::set_current(nullptr);
	};
	Mode::set_current(keeper);
	// A return of 1 from SDL_PushEvent means the event was queued; any other value fails at once
	// with SDL's error text.
	ASSERT_EQ(SDL_PushEvent(&quit), 1) << SDL_GetError();
	run_main_loop(window);
	EXPECT_EQ(quits, 1);
	// A nonzero count proves that updates went on after the mode used the quit.
	EXPECT_GT(updates_at_quit, 0u) << "a used quit event does not end the program";
}

TEST_F(MainLoopTest, ResizeSetsTheViewportBeforeTheModeSeesTheEvent) {
	auto mode = std::make_shared< ScriptedMode >();
	std::vector< std::array< GLint, 4 > > viewports;
	std::vector< glm::uvec2 > sizes;
	mode->on_event = [&](SDL_Event const &event, glm::uvec2 const &window_size) {
		// Only size-change window events are recorded; for each one, the viewport in effect at
		// that moment and the size the loop passed are both kept.
		if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
			std::array< GLint, 4 > viewport{};
			glGetIntegerv(GL_VIEWPORT, viewport.data());
			viewports.push_back(viewport);
			sizes.push_back(window_size);
		}
		return false;
	};
	mode->on_update = [](ScriptedMode &) { Mode::set_current(nullptr); };

	// The window is really resized so that the size the loop reads from the window matches the
	// pushed event.
	SDL_SetWindowSize(window, 120, 80);
	SDL_Event resized{};
	resized.type = SDL_WINDOWEVENT;
	resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
	// The event carries this window's id, so it refers to the test window.
	resized.window.windowID = SDL_GetWindowID(window);
	resized.window.data1 = 120;
	resized.window.data2 = 80;
	SDL_PushEvent(&resized);

	Mode::set_current(mode);
	run_main_loop(window);
	// The size is put back so that later tests find the window as the fixture created it.
	SDL_SetWindowSize(window, Width, Height);

	ASSERT_FALSE(viewports.empty());
	// The last size-change event is checked, since SDL may queue one of its own besides the pushed
	// one.
	EXPECT_EQ(viewports.back(), (std::array< GLint, 4 >{0, 0, 120, 80}));
	EXPECT_EQ(sizes.back(), glm::uvec2(120, 80));
}

} // namespace
