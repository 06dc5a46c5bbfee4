#pragma once

// A vertical list of text items over a dimmed image of another screen, its background, which
// keeps running underneath (a match goes on under the pause menu).

#include "Mode.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct MenuMode : Mode {
	struct Item {
		Item(std::string const &name_, std::function< void() > const &on_select_ = nullptr)
			: name(name_), on_select(on_select_) {}
		std::string name;                  // the label shown
		std::function< void() > on_select; // empty for a label that cannot be selected
		float height = 0.1f;               // text height in layout units
		float margin = 0.01f;              // space above and below the text
	};

	virtual ~MenuMode() {}

	bool handle_event(SDL_Event const &event, glm::uvec2 const &window_size) override;
	void update(float elapsed) override;
	void draw(glm::uvec2 const &drawable_size) override;

	std::vector< Item > items;              // top to bottom
	uint32_t selected = 0;
	float bounce = 0.0f;                    // phase of the selection pulse, in [0, 1)
	std::shared_ptr< Mode > background;     // drawn and updated under the menu; may be empty
	float background_time_scale = 1.0f;     // factor on the elapsed time given to the background
	float background_fade = 0.5f;           // opacity of the black veil over the background
};

// Both make the new menu current at once, with `screen` as its background.
void show_pause_menu(std::shared_ptr< Mode > const &screen);
void show_end_menu(std::shared_ptr< Mode > const &screen, std::array< uint32_t, 2 > const &scores);

// Left edge of each glyph of label, in glyph units, for a line centred at 0; a selected line's
// inner text is pushed apart from its stars by gap on each side.
std::vector< float > menu_text_pens(std::string const &label, bool selected, float gap);
