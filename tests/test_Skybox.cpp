// The sky box shows the face of the direction the camera looks along, ignores where the camera
// is, and stays behind whatever was drawn first. Each face of the fixture is one solid colour.

#include "Skybox.hpp"
#include "gl_compile_program.hpp"
#include "load_save_png.hpp"
#include "support/GLTestContext.hpp"

#include <glm/gtc/quaternion.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

using Pixel = std::array< uint8_t, 4 >;

namespace {

struct Face {
	char const *suffix;
	Pixel colour;
};
std::vector< Face > const Faces = {
	{"_right", {255, 0, 0, 255}},
	{"_left", {0, 255, 0, 255}},
	{"_top", {0, 0, 255, 255}},
	{"_bottom", {255, 255, 0, 255}},
	{"_front", {255, 0, 255, 255}},
	{"_back", {0, 255, 255, 255}},
};

Pixel face_colour(std::string const &suffix) {
	for (Face const &face : Faces) {
		if (suffix == face.suffix) return face.colour;
	}
	ADD_FAILURE() << "no face " << suffix;
	return {};
}

// Relative to the executable's directory, as the game names its own sky.
std::string const SkyName = "skybox_fixture/sky";

struct SkyboxTest : GLTestContext {
	static void SetUpTestSuite() {
		GLTestContext::SetUpTestSuite();
		std::filesystem::create_directories(data_file_path("skybox_fixture"));
		for (Face const &face : Faces) {
			std::vector< glm::u8vec4 > pixels(4 * 4, glm::u8vec4(face.colour[0], face.colour[1], face.colour[2], 255));
			// The cases of this suite may run as parallel processes, each writing the fixture: every
			// one writes its own copy and renames it into place, so no reader sees a half-written file.
			std::string const staging = data_file_path(SkyName + face.suffix + std::to_string(std::random_device{}()) + ".tmp");
			save_png(staging, glm::uvec2(4, 4), pixels.data(), TopRowFirst);
			std::filesystem::rename(staging, data_file_path(SkyName + face.suffix + ".png"));
		}
		run_load_steps();
	}

	Scene scene;
	Scene::Camera *camera = nullptr;

	void SetUp() override {
		GLTestContext::SetUp();
		camera = scene.add_camera(scene.add_transform());
		camera->aspect = float(Width) / float(Height);
		glEnable(GL_DEPTH_TEST);
		glDepthFunc(GL_LESS);
		glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	}

	void TearDown() override {
		glDisable(GL_DEPTH_TEST);
	}
};

} // namespace

// The camera looks down its own -z; each rotation turns that onto one world direction.
TEST_F(SkyboxTest, CentreShowsTheFaceOfTheViewDirection) {
	Skybox skybox(SkyName);
	struct Case {
		char const *looking;
		glm::quat rotation;
		char const *face;
	};
	float const quarter = glm::radians(90.0f);
	glm::vec3 const x(1, 0, 0), y(0, 1, 0);
	std::vector< Case > const cases = {
		{"up (+z)", glm::angleAxis(2.0f * quarter, x), "_top"},
		{"down (-z)", glm::quat(1, 0, 0, 0), "_bottom"},
		{"+x", glm::angleAxis(-quarter, y), "_right"},
		{"-x", glm::angleAxis(quarter, y), "_left"},
		{"+y", glm::angleAxis(quarter, x), "_back"},
		{"-y", glm::angleAxis(-quarter, x), "_front"},
	};
	for (Case const &c : cases) {
		camera->transform->rotation = c.rotation;
		glm::vec3 const forward = glm::mat3_cast(c.rotation) * glm::vec3(0, 0, -1);
		ASSERT_LT(glm::length(forward - glm::vec3(glm::round(forward))), 1e-5f) << c.looking;

		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		skybox.draw(*camera);
		EXPECT_EQ(read_pixel(Width / 2, Height / 2), face_colour(c.face)) << "looking " << c.looking;
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(SkyboxTest, MovingTheCameraLeavesTheSkyAsItWas) {
	Skybox skybox(SkyName);
	camera->transform->rotation = glm::angleAxis(glm::radians(30.0f), glm::normalize(glm::vec3(1, 2, 0)));
	skybox.draw(*camera);
	std::vector< Pixel > before;
	for (int x = 5; x < Width; x += 30) before.push_back(read_pixel(x, Height / 3));

	camera->transform->position = glm::vec3(40.0f, -75.0f, 12.0f);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	skybox.draw(*camera);
	std::vector< Pixel > after;
	for (int x = 5; x < Width; x += 30) after.push_back(read_pixel(x, Height / 3));
	EXPECT_EQ(before, after);
}

// A square drawn first over the left half keeps its colour; the sky fills only the rest, and
// the depth test is back to less afterwards.
TEST_F(SkyboxTest, StaysBehindWhatWasDrawnFirst) {
	Skybox skybox(SkyName);
	GLuint const flat = build_program(
		"#version 330\nlayout(location=0) in vec4 Position;\nvoid main() {\n\tgl_Position = Position;\n}\n",
		"#version 330\nout vec4 fragColor;\nvoid main() {\n\tfragColor = vec4(1.0);\n}\n");
	std::vector< glm::vec3 > const left_half = {{-1, -1, 0.5f}, {0, -1, 0.5f}, {0, 1, 0.5f}, {-1, -1, 0.5f}, {0, 1, 0.5f}, {-1, 1, 0.5f}};
	GLuint vao = 0, vbo = 0;
	glGenVertexArrays(1, &vao);
	glGenBuffers(1, &vbo);
	glBindVertexArray(vao);
	glBindBuffer(GL_ARRAY_BUFFER, vbo);
	glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(left_half.size() * sizeof(glm::vec3)), left_half.data(), GL_STATIC_DRAW);
	glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(glm::vec3), nullptr);
	glEnableVertexAttribArray(0);
	glUseProgram(flat);
	glDrawArrays(GL_TRIANGLES, 0, 6);
	glBindVertexArray(0);
	glUseProgram(0);

	skybox.draw(*camera); // looking down

	EXPECT_EQ(read_pixel(Width / 4, Height / 2), (Pixel{255, 255, 255, 255}));
	EXPECT_EQ(read_pixel(3 * Width / 4, Height / 2), face_colour("_bottom"));
	GLint depth_func = 0;
	glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
	EXPECT_EQ(depth_func, GL_LESS);
	glDeleteBuffers(1, &vbo);
	glDeleteVertexArrays(1, &vao);
}

TEST_F(SkyboxTest, MissingFaceImageFailsTheConstruction) {
	std::filesystem::create_directories(data_file_path("skybox_fixture_partial"));
	std::vector< glm::u8vec4 > pixels(4, glm::u8vec4(255));
	for (char const *suffix : {"_right", "_left", "_top"}) {
		save_png(data_file_path(std::string("skybox_fixture_partial/sky") + suffix + ".png"), glm::uvec2(2, 2), pixels.data(), TopRowFirst);
	}
	std::string const missing = data_file_path("skybox_fixture_partial/sky_bottom.png");
	std::filesystem::remove(missing);
	try {
		Skybox skybox("skybox_fixture_partial/sky");
		ADD_FAILURE() << "no exception";
	} catch (std::runtime_error const &error) {
		EXPECT_EQ(std::string(error.what()), "Failed to open PNG image file '" + missing + "'.");
	}
}

TEST_F(SkyboxTest, ProgramSamplesUnitZero) {
	EXPECT_NE(skybox_program->object_to_clip_location, -1);
	ASSERT_NE(skybox_program->skybox_location, -1);
	GLint unit = -1;
	glGetUniformiv(skybox_program->program, skybox_program->skybox_location, &unit);
	EXPECT_EQ(unit, 0);
}
