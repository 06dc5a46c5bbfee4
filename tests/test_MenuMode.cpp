// Menu navigation and the two menus of the game screen, driven with synthetic key events.
// Nothing here draws, so no window or OpenGL context is needed.

#include "MenuMode.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the game screen under a menu.
struct Background : Mode {
	// Counts the calls and keeps the last elapsed time, so the tests can see that the menu
	// forwards updates and how it scales them.
	void update(float elapsed) override {
		updates += 1;
		last_elapsed = elapsed;
	}
	void draw(glm::uvec2 const &) override {}
	int updates = 0;
	float last_elapsed = -1.0f;
};

// The repeat flag is set as SDL sets it for an auto-repeated key press.
SDL_Event key_down(SDL_Keycode key, bool repeat = false) {
	SDL_Event event{};
	event.type = SDL_KEYDOWN;
	event.key.keysym.sym = key;
	event.key.repeat = repeat ? 1 : 0;
	return event;
}

std::vector< std::string > item_names(MenuMode const &menu) {
	std::vector< std::string > names;
	for (auto const &item : menu.items) names.emplace_back(item.name);
	return names;
}

struct MenuModeTest : testing::Test {
	// The background is made current first because the show_* calls put their menu over it.
	void SetUp() override {
		background = std::make_shared< Background >();
		Mode::set_current(background);
	}
	void TearDown() override { Mode::set_current(nullptr); }

	// The menu that the show_* call made current.
	std::shared_ptr< MenuMode > current_menu() {
		auto menu = std::dynamic_pointer_cast< MenuMode >(Mode::current);
		EXPECT_NE(menu, nullptr) << "no menu is current";
		return menu;
	}

	// Feeds keys to whatever is current, holding the mode alive during each call as the main loop does.
	static void press(std::vector< SDL_Keycode > const &keys) {
		for (SDL_Keycode key : keys) {
			// The local copy keeps the mode alive during its own handler: an action that makes
			// another mode current would otherwise drop the last reference to the menu while its
			// code is still running.
			std::shared_ptr< Mode > mode = Mode::current;
			ASSERT_NE(mode, nullptr);
			EXPECT_TRUE(mode->handle_event(key_down(key), glm::uvec2(900, 600)));
		}
	}

	std::shared_ptr< Background > background;
};

TEST_F(MenuModeTest, PauseMenuItemsAndStartingSelection) {
	show_pause_menu(background);
	auto menu = current_menu();
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(item_names(*menu), (std::vector< std::string >{"PAUSED", "", "RESUME", "QUIT"}));
	// The selection starts on RESUME, skipping the title and the blank row, neither of which has
	// an action.
	EXPECT_EQ(menu->selected, 2u);
	EXPECT_EQ(menu->background, background);
	EXPECT_FALSE(menu->items[0].on_select);
	EXPECT_FALSE(menu->items[1].on_select);
}

struct NavigationCase {
	char const *label;
	bool end_menu; // false: the pause menu
	std::vector< SDL_Keycode > keys;
	uint32_t expected_selected;
};

TEST_F(MenuModeTest, UpAndDownStayOnSelectableItems) {
	// Up from RESUME finds only the title and a blank row, neither with an action, so it stays on
	// 2; the selection never wraps. In the end menu QUIT on row 3 is the only item with an action,
	// so it never moves.
	std::vector< NavigationCase > const cases = {
		{"pause, nothing pressed", false, {}, 2},
		{"pause, Up from RESUME passes only labels", false, {SDLK_UP}, 2},
		{"pause, Up twice", false, {SDLK_UP, SDLK_UP}, 2},
		{"pause, Down to QUIT", false, {SDLK_DOWN}, 3},
		{"pause, Down past the end", false, {SDLK_DOWN, SDLK_DOWN}, 3},
		{"pause, Down then Up", false, {SDLK_DOWN, SDLK_UP}, 2},
		{"end, Up from QUIT passes only labels", true, {SDLK_UP}, 3},
		{"end, Down past the end", true, {SDLK_DOWN}, 3},
		{"end, Up and Down", true, {SDLK_UP, SDLK_DOWN, SDLK_UP}, 3},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.label);
		// Restored for each case, since the previous case leaves its menu current.
		Mode::set_current(background);
		if (c.end_menu) show_end_menu(background, {3, 1});
		else show_pause_menu(background);
		auto menu = current_menu();
		ASSERT_NE(menu, nullptr);
		press(c.keys);
		EXPECT_EQ(Mode::current, menu) << "navigation must not leave the menu";
		EXPECT_EQ(menu->selected, c.expected_selected);
	}
}

TEST_F(MenuModeTest, KeyRepeatsMoveTheSelectionToo) {
	show_pause_menu(background);
	auto menu = current_menu();
	ASSERT_NE(menu, nullptr);
	// A repeated key press moves the selection as a fresh press does.
	EXPECT_TRUE(menu->handle_event(key_down(SDLK_DOWN, true), glm::uvec2(900, 600)));
	EXPECT_EQ(menu->selected, 3u);
}

struct ChoiceCase {
	char const *label;
	bool end_menu;
	std::vector< SDL_Keycode > keys;
	bool background_expected; // otherwise no mode is current
};

TEST_F(MenuModeTest, ReturnEscapeAndQuitChooseTheNextMode) {
	// Escape returns to the background in both menus, and RESUME does the same; QUIT leaves no
	// mode current.
	std::vector< ChoiceCase > const cases = {
		{"pause, Return on RESUME", false, {SDLK_RETURN}, true},
		{"pause, Space on RESUME", false, {SDLK_SPACE}, true},
		{"pause, Escape", false, {SDLK_ESCAPE}, true},
		{"pause, Return on QUIT", false, {SDLK_DOWN, SDLK_RETURN}, false},
		{"end, Escape", true, {SDLK_ESCAPE}, true},
		{"end, Return on QUIT", true, {SDLK_RETURN}, false},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.label);
		Mode::set_current(background);
		if (c.end_menu) show_end_menu(background, {3, 0});
		else show_pause_menu(background);
		// A weak pointer, so the test itself does not keep the menu alive and expiry proves
		// nothing else holds it.
		std::weak_ptr< Mode > menu = Mode::current;
		press(c.keys);
		if (c.background_expected) {
			EXPECT_EQ(Mode::current, background);
		} else {
			EXPECT_EQ(Mode::current, nullptr);
		}
		EXPECT_TRUE(menu.expired()) << "a menu that is no longer current is released";
	}
}

TEST_F(MenuModeTest, ReturnOnALabelDoesNothing) {
	show_pause_menu(background);
	auto menu = current_menu();
	ASSERT_NE(menu, nullptr);
	// Row 0 is a label and 17 is past the end of the list: the key is still reported as handled,
	// but no action runs and the menu stays current.
	menu->selected = 0;
	press({SDLK_RETURN});
	EXPECT_EQ(Mode::current, menu);
	menu->selected = 17; // out of the list: nothing to run
	press({SDLK_SPACE});
	EXPECT_EQ(Mode::current, menu);
}

TEST_F(MenuModeTest, EscapeWithoutBackgroundEndsTheProgram) {
	// A bare menu with no background: Escape makes no mode current.
	auto menu = std::make_shared< MenuMode >();
	menu->items.emplace_back("QUIT", []() { Mode::set_current(nullptr); });
	Mode::set_current(menu);
	press({SDLK_ESCAPE});
	EXPECT_EQ(Mode::current, nullptr);
}

TEST_F(MenuModeTest, OnlyKeyDownOfTheListedKeysIsUsed) {
	show_pause_menu(background);
	auto menu = current_menu();
	ASSERT_NE(menu, nullptr);
	// A letter key, a key-up and a mouse click are all reported as not handled and change neither
	// the selection nor the current mode.
	EXPECT_FALSE(menu->handle_event(key_down(SDLK_a), glm::uvec2(900, 600)));
	SDL_Event up = key_down(SDLK_DOWN);
	up.type = SDL_KEYUP;
	EXPECT_FALSE(menu->handle_event(up, glm::uvec2(900, 600)));
	SDL_Event click{};
	click.type = SDL_MOUSEBUTTONDOWN;
	EXPECT_FALSE(menu->handle_event(click, glm::uvec2(900, 600)));
	EXPECT_EQ(menu->selected, 2u);
	EXPECT_EQ(Mode::current, menu);
}

TEST_F(MenuModeTest, EndMenuShowsScoresAndWinner) {
	struct Case {
		std::array< uint32_t, 2 > scores;
		char const *score_line;
		char const *winner;
	};
	// The score line is "first * second"; TEAM 2 is named only when the second score is strictly
	// greater, so ties such as 3–3 and 0–0 show TEAM 1.
	std::vector< Case > const cases = {
		{{3, 1}, "3 * 1", "TEAM 1 WINS"},
		{{1, 3}, "1 * 3", "TEAM 2 WINS"},
		{{3, 3}, "3 * 3", "TEAM 1 WINS"},
		{{0, 0}, "0 * 0", "TEAM 1 WINS"},
		{{12, 3}, "12 * 3", "TEAM 1 WINS"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.score_line);
		show_end_menu(background, c.scores);
		auto menu = current_menu();
		ASSERT_NE(menu, nullptr);
		EXPECT_EQ(item_names(*menu), (std::vector< std::string >{c.score_line, c.winner, "", "QUIT"}));
		EXPECT_EQ(menu->selected, 3u);
		EXPECT_EQ(menu->background, background);
	}
}

TEST_F(MenuModeTest, UpdateCyclesTheBounceAndRunsTheBackground) {
	show_pause_menu(background);
	auto menu = current_menu();
	ASSERT_NE(menu, nullptr);
	// The bounce uses the same cycle as the lobby, and each menu update also updates the
	// background with the elapsed time.
	menu->update(0.35f);
	EXPECT_NEAR(menu->bounce, 0.5f, 1e-5f);
	EXPECT_EQ(background->updates, 1);
	EXPECT_FLOAT_EQ(background->last_elapsed, 0.35f);
	menu->update(0.49f); // 0.5 + 0.7 wraps to 0.2
	EXPECT_NEAR(menu->bounce, 0.2f, 1e-5f);

	menu->background_time_scale = 0.5f;
	// The background receives elapsed × background_time_scale: 0.1 × 0.5 = 0.05; this is its third
	// update.
	menu->update(0.1f);
	EXPECT_FLOAT_EQ(background->last_elapsed, 0.05f);
	EXPECT_EQ(background->updates, 3);
}

TEST(MenuLayout, LinesAreCentredAndStarsMoveOutByTheGap) {
	// "QUIT": Q 3, U 3, I 1, T 3, three kerning units: width 13.
	std::vector< float > plain = menu_text_pens("QUIT", false, 0.0f);
	EXPECT_EQ(plain, (std::vector< float >{-6.5f, -2.5f, 1.5f, 3.5f}));

	// Selected: "*QUIT*" is 16 + 5 kerning, plus the gap on each side.
	for (float gap : {0.0f, 0.25f, 1.0f}) {
		SCOPED_TRACE(gap);
		std::vector< float > pens = menu_text_pens("*QUIT*", true, gap);
		ASSERT_EQ(pens.size(), 6u);
		// The selected line is 21 wide plus one gap on each side, and it is centred, so the first
		// pen is minus half of that.
		EXPECT_FLOAT_EQ(pens.front(), -(21.0f + 2.0f * gap) / 2.0f);
		EXPECT_FLOAT_EQ(pens[1] - pens[0], 4.0f + gap) << "the first star moves out by the gap";
		EXPECT_FLOAT_EQ(pens[5] - pens[4], 4.0f + gap) << "the last star moves out by the gap";
		EXPECT_FLOAT_EQ(pens.back() + 3.0f, -pens.front()) << "the line stays centred";
	}

	// The metrics are case-sensitive: lower case takes the default advance.
	EXPECT_EQ(menu_text_pens("Ii", false, 0.0f), (std::vector< float >{-2.5f, -0.5f}));
	EXPECT_TRUE(menu_text_pens("", false, 0.0f).empty());
}

} // namespace
