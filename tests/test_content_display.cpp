// The generated meshes and sky faces loaded the way the client loads them, on a real OpenGL
// context: the level's mesh buffer feeds the vertex-colour program and the glyph font feeds a
// position-only program without a single warning, and the sky's six faces make a cube map.

#include "support/GLTestContext.hpp"

#include "MeshBuffer.hpp"
#include "Skybox.hpp"
#include "gl_compile_program.hpp"
#include "vertex_color_program.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string dist(std::string const &name) { return std::string(MAROVANE_DIST_DIR) + "/" + name; }

using ContentOnGL = GLTestContext;

TEST_F(ContentOnGL, LevelMeshesFeedTheVertexColorProgramWithoutWarnings) {
	VertexColorProgram program;
	testing::internal::CaptureStderr();
	MeshBuffer level(dist("test_level_complex.pnc"));
	GLuint vao = level.make_vertex_array(program.program);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_NE(vao, 0u);
	EXPECT_GT(level.find_mesh("Player_Red").count, 0u);
	EXPECT_GT(level.find_mesh("Gun").count, 0u);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ContentOnGL, GlyphMeshesFeedAPositionOnlyProgramWithoutWarnings) {
	// The text drawing's program: position in, one colour out.
	GLuint program = build_program(
		"#version 330\nuniform mat4 mvp;\nin vec4 Position;\nvoid main() {\n\tgl_Position = mvp * Position;\n}\n",
		"#version 330\nuniform vec4 color;\nout vec4 fragColor;\nvoid main() {\n\tfragColor = color;\n}\n");
	testing::internal::CaptureStderr();
	MeshBuffer glyphs(dist("menu.p"));
	GLuint vao = glyphs.make_vertex_array(program);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_NE(vao, 0u);
	for (char c : std::string("TEAM 12:*LOBBYSWITCHREADYNAMEQUITRESUMEabcxyz")) {
		if (c == ' ') continue;
		EXPECT_GT(glyphs.find_mesh(std::string(1, c)).count, 0u) << c;
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ContentOnGL, SkyFacesMakeACubeMap) {
	testing::internal::CaptureStderr();
	GLuint cube = Skybox::load_cube_map(dist("textures/underwater_cube_map"));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_NE(cube, 0u);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	glDeleteTextures(1, &cube);
}

} // namespace
