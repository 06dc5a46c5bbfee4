#pragma once

// The glyph font of "menu.p": one flat mesh per printable ASCII character, in glyph units
// (3 units tall, baseline at y = 0, descenders down to -6/7), each within its advance
// ("I" 1, "L" 2, "M" and "W" 4, all others 3; "i", "l", "m" and "w" also fit the lobby's
// narrower 1, 2, 4 and 4). Drawn as pixels on a 7-per-3-units grid with the diagonal steps
// filled in, so slanted strokes read smoothly at small sizes.

#include <glm/glm.hpp>

#include <vector>

namespace content {

struct Glyph {
	char character;
	float advance;                     // the game's advance for this character
	std::vector< glm::vec2 > triangles; // counter-clockwise, three points per triangle
};

constexpr float GlyphPixel = 3.0f / 7.0f;

// Every printable character from '!' to '~', then the space (an empty mesh).
std::vector< Glyph > build_glyphs();

} // namespace content
