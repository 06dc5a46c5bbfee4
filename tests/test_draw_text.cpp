// Text metrics and glyph placement. The glyph file is a fixture with block glyphs of known size,
// written where the client looks for "menu.p": next to the running executable.

#include "draw_text.hpp"
#include "support/GLTestContext.hpp"
#include "write_mesh_buffer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

using Pixel = std::array< uint8_t, 4 >;

TEST(TextWidth, FollowsTheGlyphMetrics) {
	struct Case {
		std::string text;
		float height;
		float width;
	};
	std::vector< Case > const cases = {
		{"I", 0.06f, 0.02f},
		{"MW", 3.0f, 9.0f},
		{"A B", 3.0f, 11.0f}, // the blank advances like any other character
		{"", 3.0f, 0.0f},
		{"L", 3.0f, 2.0f},
		{"mw", 3.0f, 7.0f}, // case-sensitive: lower case takes the default
		{"\xff\x01", 3.0f, 7.0f},
	};
	for (Case const &c : cases) {
		EXPECT_NEAR(text_width(c.text, c.height), c.width, 1e-5f) << '"' << c.text << '"';
	}
}

namespace {

using MeshBufferFile::VertexP;

// A filled rectangle from (0, 0) to (w, h) in glyph units.
std::vector< VertexP > block(float w, float h) {
	std::vector< glm::vec2 > const corners = {{0, 0}, {w, 0}, {w, h}, {0, 0}, {w, h}, {0, h}};
	std::vector< VertexP > vertices;
	for (glm::vec2 corner : corners) vertices.push_back(VertexP{glm::vec3(corner, 0.0f)});
	return vertices;
}

struct DrawText : GLTestContext {
	static void SetUpTestSuite() {
		GLTestContext::SetUpTestSuite();
		MeshBufferWriter< VertexP > glyphs;
		glyphs.add_mesh("A", block(3.0f, 3.0f));
		glyphs.add_mesh("I", block(1.0f, 3.0f));
		// Spaces are never looked up, so this one must never show.
		glyphs.add_mesh(" ", block(100.0f, 100.0f));
		// The cases of this suite may run as parallel processes, each writing the fixture: every one
		// writes its own copy and renames it into place, so no reader sees a half-written file.
		std::string const staging = data_file_path("menu_" + std::to_string(std::random_device{}()) + ".p");
		glyphs.save(staging);
		std::filesystem::rename(staging, data_file_path("menu.p"));
		run_load_steps();
	}

	void SetUp() override {
		GLTestContext::SetUp();
		glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_BLEND);
		// The viewport of a 1600 x 900 window; the test window shows its part around clip (-0.9, -0.9)
		// at pixel (80, 45).
		glViewport(0, 0, 1600, 900);
	}

	static bool lit(int x, int y) { return read_pixel(x, y)[0] > 0; }
};

} // namespace

// At height 0.06 one glyph unit is 9 pixels of the 1600 x 900 viewport, so the "A" block covers
// pixels 80-106 across and 45-71 up.
TEST_F(DrawText, AnchorIsThePenStartInLayoutUnits) {
	draw_text("A", glm::vec2(-0.9f * 16.0f / 9.0f, -0.9f), 0.06f, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
	EXPECT_EQ(read_pixel(81, 46), (Pixel{255, 0, 0, 255}));
	EXPECT_EQ(read_pixel(105, 70), (Pixel{255, 0, 0, 255}));
	EXPECT_FALSE(lit(78, 46)) << "left of the anchor";
	EXPECT_FALSE(lit(81, 43)) << "below the anchor";
	EXPECT_FALSE(lit(108, 46)) << "right of the glyph";
	EXPECT_FALSE(lit(81, 73)) << "above the text height";
}

// "I", a byte without a glyph, "A" at height 0.03 (4.5 pixels per glyph unit): I at pen 0, the
// unknown byte leaves a gap of its advance from pen 2, A at pen 6.
TEST_F(DrawText, PenAdvancesAndAMissingGlyphLeavesAGap) {
	glm::vec2 const anchor(-0.9f * 16.0f / 9.0f, -0.9f);
	EXPECT_NO_THROW(draw_text("I\xff" "A", anchor, 0.03f, glm::vec4(1.0f)));
	int const y = 50;
	EXPECT_TRUE(lit(82, y)) << "I";
	EXPECT_FALSE(lit(86, y)) << "kerning after I";
	EXPECT_FALSE(lit(95, y)) << "the byte without a glyph";
	EXPECT_TRUE(lit(109, y)) << "A";
	EXPECT_TRUE(lit(119, y)) << "A";
	EXPECT_FALSE(lit(123, y)) << "after A";
}

TEST_F(DrawText, SpacesAndEmptyTextDrawNothing) {
	glm::vec2 const anchor(-0.9f * 16.0f / 9.0f, -0.9f);
	draw_text("", anchor, 0.06f, glm::vec4(1.0f));
	draw_text(" ", anchor, 0.06f, glm::vec4(1.0f));
	EXPECT_FALSE(lit(81, 46));
	EXPECT_FALSE(lit(150, 80));
	draw_text(" A", anchor, 0.03f, glm::vec4(1.0f));
	EXPECT_FALSE(lit(82, 50)) << "the space";
	EXPECT_TRUE(lit(99, 50)) << "A after a space (pen 4)";
}

TEST_F(DrawText, LeavesTheCallersStateAndBlendsItsColour) {
	glEnable(GL_BLEND);
	glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	draw_text("A", glm::vec2(-0.9f * 16.0f / 9.0f, -0.9f), 0.06f, glm::vec4(0.0f, 1.0f, 0.0f, 0.5f));
	auto const pixel = read_pixel(90, 55);
	EXPECT_NEAR(pixel[1], 128, 2) << "half the green over black";

	GLint program = -1, vao = -1;
	glGetIntegerv(GL_CURRENT_PROGRAM, &program);
	glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
	EXPECT_EQ(program, 0);
	EXPECT_EQ(vao, 0);
	GLint blending = GL_FALSE;
	glGetIntegerv(GL_BLEND, &blending);
	EXPECT_EQ(blending, GL_TRUE);
	glDisable(GL_BLEND);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
