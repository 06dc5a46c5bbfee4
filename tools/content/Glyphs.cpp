/*
 * Builds the menu font as flat triangle meshes. build_glyphs walks the printable characters from
 * '!' to '~', looks each one up in the bitmap table, and picks a horizontal offset that fits both
 * the game's and the lobby's advance. rasterise then turns the bitmap's rows into triangles.
 * Filled runs become rectangles, and diagonal steps get half-pixel fillers. Every triangle passes
 * through add_triangle, which sets counter-clockwise winding. The space is appended last as an
 * empty mesh.
 */
#include "content/Glyphs.hpp"

#include <algorithm>
#include <cassert>
#include <map>
#include <string>

namespace content {

namespace {

// Rows from the top of the cap height down; rows 7 and 8 hang below the baseline.
using Bitmap = std::vector< std::string >;

// Function-local static, built on the first call and shared by every later lookup. Rows may differ
// in length, and build_glyphs takes the longest row as the glyph's width.
std::map< char, Bitmap > const &bitmaps() {
	static std::map< char, Bitmap > const table = {
		{'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
		{'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
		{'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
		{'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
		{'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
		{'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
		{'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
		{'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
		{'I', {"#", "#", "#", "#", "#", "#", "#"}},
		{'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
		{'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
		{'L', {"#   ", "#   ", "#   ", "#   ", "#   ", "#   ", "####"}},
		{'M', {"#     #", "##   ##", "# # # #", "#  #  #", "#     #", "#     #", "#     #"}},
		{'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
		{'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
		{'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
		{'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
		{'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
		{'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
		{'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
		{'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
		{'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
		{'W', {"#     #", "#     #", "#     #", "#  #  #", "# # # #", "##   ##", "#     #"}},
		{'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
		{'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
		{'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},

		{'a', {"     ", "     ", " ### ", "    #", " ####", "#   #", " ####"}},
		{'b', {"#    ", "#    ", "# ## ", "##  #", "#   #", "#   #", "#### "}},
		{'c', {"     ", "     ", " ### ", "#    ", "#    ", "#   #", " ### "}},
		{'d', {"    #", "    #", " ## #", "#  ##", "#   #", "#   #", " ####"}},
		{'e', {"     ", "     ", " ### ", "#   #", "#####", "#    ", " ### "}},
		{'f', {"  ## ", " #  #", " #   ", "###  ", " #   ", " #   ", " #   "}},
		{'g', {"     ", "     ", " ####", "#   #", "#   #", " ####", "    #", "    #", " ### "}},
		{'h', {"#    ", "#    ", "# ## ", "##  #", "#   #", "#   #", "#   #"}},
		{'i', {" ", "#", " ", "#", "#", "#", "#"}},
		{'j', {"   ", "  #", "   ", "  #", "  #", "  #", "  #", "# #", " # "}},
		{'k', {"#    ", "#    ", "#  # ", "# #  ", "##   ", "# #  ", "#  # "}},
		{'l', {"## ", " # ", " # ", " # ", " # ", " # ", "###"}},
		{'m', {"     ", "     ", "## # ", "# # #", "# # #", "#   #", "#   #"}},
		{'n', {"     ", "     ", "# ## ", "##  #", "#   #", "#   #", "#   #"}},
		{'o', {"     ", "     ", " ### ", "#   #", "#   #", "#   #", " ### "}},
		{'p', {"     ", "     ", "#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
		{'q', {"     ", "     ", " ####", "#   #", "#   #", " ####", "    #", "    #", "    #"}},
		{'r', {"     ", "     ", "# ## ", "##  #", "#    ", "#    ", "#    "}},
		{'s', {"     ", "     ", " ####", "#    ", " ### ", "    #", "#### "}},
		{'t', {" #   ", " #   ", "###  ", " #   ", " #   ", " #  #", "  ## "}},
		{'u', {"     ", "     ", "#   #", "#   #", "#   #", "#  ##", " ## #"}},
		{'v', {"     ", "     ", "#   #", "#   #", "#   #", " # # ", "  #  "}},
		{'w', {"     ", "     ", "#   #", "#   #", "# # #", "# # #", " # # "}},
		{'x', {"     ", "     ", "#   #", " # # ", "  #  ", " # # ", "#   #"}},
		{'y', {"     ", "     ", "#   #", "#   #", "#   #", " ####", "    #", "    #", " ### "}},
		{'z', {"     ", "     ", "#####", "   # ", "  #  ", " #   ", "#####"}},

		{'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
		{'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
		{'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
		{'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
		{'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
		{'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
		{'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
		{'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
		{'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
		{'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},

		{'!', {"#", "#", "#", "#", "#", " ", "#"}},
		{'"', {"# #", "# #", "   ", "   ", "   ", "   ", "   "}},
		{'#', {" # # ", " # # ", "#####", " # # ", "#####", " # # ", " # # "}},
		{'$', {"  #  ", " ####", "# #  ", " ### ", "  # #", "#### ", "  #  "}},
		{'%', {"##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##"}},
		{'&', {" ##  ", "#  # ", "# #  ", " #   ", "# # #", "#  # ", " ## #"}},
		{'\'', {"#", "#", " ", " ", " ", " ", " "}},
		{'(', {"  #", " # ", "#  ", "#  ", "#  ", " # ", "  #"}},
		{')', {"#  ", " # ", "  #", "  #", "  #", " # ", "#  "}},
		{'*', {"     ", "  #  ", "# # #", " ### ", "# # #", "  #  ", "     "}},
		{'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
		{',', {"  ", "  ", "  ", "  ", "  ", " #", " #", "# "}},
		{'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
		{'.', {"  ", "  ", "  ", "  ", "  ", "##", "##"}},
		{'/', {"     ", "    #", "   # ", "  #  ", " #   ", "#    ", "     "}},
		{':', {"  ", "##", "##", "  ", "##", "##", "  "}},
		{';', {"  ", "  ", "##", "##", "  ", "##", "##", " #", "# "}},
		{'<', {"   #", "  # ", " #  ", "#   ", " #  ", "  # ", "   #"}},
		{'=', {"     ", "     ", "#####", "     ", "#####", "     ", "     "}},
		{'>', {"#   ", " #  ", "  # ", "   #", "  # ", " #  ", "#   "}},
		{'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
		{'@', {" ### ", "#   #", "# ###", "# # #", "# ###", "#    ", " ####"}},
		{'[', {"###", "#  ", "#  ", "#  ", "#  ", "#  ", "###"}},
		{'\\', {"     ", "#    ", " #   ", "  #  ", "   # ", "    #", "     "}},
		{']', {"###", "  #", "  #", "  #", "  #", "  #", "###"}},
		{'^', {"  #  ", " # # ", "#   #", "     ", "     ", "     ", "     "}},
		{'_', {"     ", "     ", "     ", "     ", "     ", "     ", "#####"}},
		{'`', {"# ", " #", "  ", "  ", "  ", "  ", "  "}},
		{'{', {"  ##", " #  ", " #  ", "#   ", " #  ", " #  ", "  ##"}},
		{'|', {"#", "#", "#", "#", "#", "#", "#"}},
		{'}', {"##  ", "  # ", "  # ", "   #", "  # ", "  # ", "##  "}},
		{'~', {"     ", "     ", " #   ", "# # #", "   # ", "     ", "     "}},
	};
	return table;
}

// The game's advance (text drawing); the lobby narrows four lower-case letters further.
float game_advance(char c) {
	// Worked values: 'I' gives 1, 'L' gives 2, 'M' and 'W' give 4, and any other character, lower
	// case included, gives 3.
	if (c == 'I') return 1.0f;
	if (c == 'L') return 2.0f;
	if (c == 'M' || c == 'W') return 4.0f;
	return 3.0f;
}

// Only 'i', 'l', 'm' and 'w' differ from the game's advance. For every other character the two
// advances are equal, so the placement in build_glyphs reduces to centring in one cell.
float lobby_advance(char c) {
	if (c == 'i') return 1.0f;
	if (c == 'l') return 2.0f;
	if (c == 'm' || c == 'w') return 4.0f;
	return game_advance(c);
}

void add_triangle(std::vector< glm::vec2 > &out, glm::vec2 a, glm::vec2 b, glm::vec2 c) {
	// Twice the signed area (the z of the 2-D cross product), which is positive when a, b, c run
	// counter-clockwise with y pointing up.
	float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
	assert(area != 0.0f);
	// Swapping b and c reverses a clockwise triangle, so callers may pass corners in either order.
	// rasterise relies on this because at() flips rows so that y decreases downward.
	if (area < 0.0f) std::swap(b, c);
	out.push_back(a);
	out.push_back(b);
	out.push_back(c);
}

std::vector< glm::vec2 > rasterise(Bitmap const &rows, float x0) {
	int const height = int(rows.size());
	// A cell outside the bitmap reads as empty. This lets the diagonal pass probe neighbours past
	// any row's end or below the last row without bounds checks of its own.
	auto set = [&](int col, int row) {
		if (row < 0 || row >= height || col < 0 || col >= int(rows[size_t(row)].size())) return false;
		return rows[size_t(row)][size_t(col)] == '#';
	};
	// Grid corner (col, row) to glyph units: rows count down from the top of the cap height.
	auto at = [&](float col, float row) { return glm::vec2(x0 + col * GlyphPixel, 3.0f - row * GlyphPixel); };
	std::vector< glm::vec2 > out;
	// Each row is scanned left to right, and each maximal run of '#' becomes one rectangle made of
	// two triangles. For example, the row "#####" yields 2 triangles rather than 10.
	for (int row = 0; row < height; ++row) {
		int width = int(rows[size_t(row)].size());
		for (int col = 0; col < width;) {
			if (!set(col, row)) {
				++col;
				continue;
			}
			int end = col;
			while (end < width && set(end, row)) ++end;
			add_triangle(out, at(float(col), float(row + 1)), at(float(end), float(row + 1)), at(float(end), float(row)));
			add_triangle(out, at(float(col), float(row + 1)), at(float(end), float(row)), at(float(col), float(row)));
			// Scanning resumes at end, which is already known to be empty or past the row, so no
			// cell is emitted twice.
			col = end;
		}
	}
	// Fill the notch between diagonal neighbours with half pixels, so slants read as strokes.
	for (int row = -1; row < height; ++row) {
		// Each step looks at a 2x2 window whose top-left cell is (col, row). The column bound of
		// 10 reaches past the widest bitmap (7 columns), and cells beyond that read as empty.
		for (int col = -1; col < 10; ++col) {
			bool tl = set(col, row), tr = set(col + 1, row), bl = set(col, row + 1), br = set(col + 1, row + 1);
			float c = float(col), r = float(row);
			// The filled pair runs from top-left to bottom-right. The lower-left half of the empty
			// top-right cell and the upper-right half of the empty bottom-left cell are filled,
			// which makes a band along the diagonal.
			if (tl && br && !tr && !bl) {
				add_triangle(out, at(c + 1, r), at(c + 1, r + 1), at(c + 2, r + 1));
				add_triangle(out, at(c, r + 1), at(c + 1, r + 1), at(c + 1, r + 2));
			}
			// This is the mirror case, with the pair running from top-right to bottom-left. The
			// lower-right half of the empty top-left cell and the upper-left half of the empty
			// bottom-right cell are filled. Neither case fires when three or four cells of the
			// window are set, so solid areas get no extra triangles.
			if (tr && bl && !tl && !br) {
				add_triangle(out, at(c + 1, r), at(c + 1, r + 1), at(c, r + 1));
				add_triangle(out, at(c + 1, r + 1), at(c + 2, r + 1), at(c + 1, r + 2));
			}
		}
	}
	return out;
}

} // namespace

std::vector< Glyph > build_glyphs() {
	std::vector< Glyph > glyphs;
	// This order fixes the output: entry k holds character '!' + k for the 94 printable
	// characters, and the space follows as entry 94.
	for (char c = '!'; c <= '~'; ++c) {
		auto found = bitmaps().find(c);
		assert(found != bitmaps().end() && "Every printable character has a glyph.");
		Bitmap const &rows = found->second;
		size_t width = 0;
		// The width is taken from the longest row because rows need not be padded to equal length.
		for (auto const &row : rows) width = std::max(width, row.size());
		// Halfway between the centres of the two layouts' cells, but always inside the narrower
		// cell, so the glyph fits both and sits evenly in either.
		float w = float(width) * GlyphPixel;
		float cell = std::min(game_advance(c), lobby_advance(c));
		// The offset is the mean of the centring offsets for the two cells. For 'i': w = 3/7 ≈
		// 0.43, the game centring gives 1.29 and the lobby centring gives 0.29, so the mean is
		// 0.79. The clamp to [0, 1 − 0.43] then moves it to 0.57. For 'A': w ≈ 2.14 and both
		// advances are 3, so x0 = 3/7, exactly one pixel.
		float x0 = 0.5f * ((game_advance(c) - w) * 0.5f + (lobby_advance(c) - w) * 0.5f);
		// The clamp keeps the glyph inside the narrower cell, so a lobby-width character never
		// spills into its neighbour even though the stored advance is the game's.
		x0 = std::clamp(x0, 0.0f, cell - w);
		glyphs.push_back(Glyph{c, game_advance(c), rasterise(rows, x0)});
	}
	// The space gets the default advance of 3 and no triangles. It comes after '~' rather than in
	// ASCII order.
	glyphs.push_back(Glyph{' ', 3.0f, {}});
	return glyphs;
}

} // namespace content
