// Drawing a scene: one draw per object that has a program for the type, newest first, with its
// matrices uploaded and the texture-unit rules.

#include "Scene.hpp"
#include "gl_compile_program.hpp"
#include "support/GLTestContext.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads all three matrices, so the compiler keeps their uniforms.
std::string const MatrixVertex = R"(#version 330
uniform mat4 object_to_clip;
uniform mat4 object_to_light;
uniform mat3 normal_to_light;
layout(location=0) in vec4 Position;
out vec3 lit;
void main() {
	gl_Position = object_to_clip * Position;
	lit = (object_to_light * Position).xyz + normal_to_light * vec3(0.0, 0.0, 1.0);
}
)";
std::string const ColorFragment = R"(#version 330
uniform vec4 color;
in vec3 lit;
out vec4 fragColor;
void main() {
	fragColor = color + vec4(1e-9 * lit, 0.0); // too small to show, too big to optimise away
}
)";

using Pixel = std::array< uint8_t, 4 >;

// Fixture for Scene::draw tests. Each test gets one compiled program, one VAO holding a square
// that every object shares, and a scene with a camera at the origin; add_square then hangs objects
// off that scene.
struct SceneDraw : GLTestContext {
	GLuint program = 0;
	GLint color_location = -1;
	GLuint vao = 0;
	GLuint vbo = 0;
	// Objects, transforms and the camera are created through this scene, and the tests keep the
	// pointers that the add_* calls return.
	Scene scene;
	Scene::Camera *camera = nullptr;

	void SetUp() override {
		GLTestContext::SetUp();
		program = build_program(MatrixVertex, ColorFragment);
		// Looked up once here; each object's before_draw captures this location to set its own
		// colour.
		color_location = glGetUniformLocation(program, "color");

		// A square of side 2 around the origin in the x-y plane: two triangles.
		std::vector< glm::vec3 > const square = {
			{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0},
		};
		// The VAO records attribute 0 as three tightly packed floats per vertex, and both bindings
		// are reset afterwards. A square only shows up if draw binds setup.vao itself.
		glGenVertexArrays(1, &vao);
		glGenBuffers(1, &vbo);
		glBindVertexArray(vao);
		glBindBuffer(GL_ARRAY_BUFFER, vbo);
		glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(square.size() * sizeof(glm::vec3)), square.data(), GL_STATIC_DRAW);
		glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(glm::vec3), nullptr);
		glEnableVertexAttribArray(0);
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		glBindVertexArray(0);

		// The camera sits at the origin looking down -z.
		camera = scene.add_camera(scene.add_transform());
		// Matching the framebuffer's aspect keeps the square at z = -5 centred and square on
		// screen, so its middle covers the centre pixel.
		camera->aspect = float(Width) / float(Height);

		// With depth testing off, the later draw wins wherever squares overlap, and the order test
		// depends on that. Blending off and a black clear make read_pixel return exact bytes, with
		// {0,0,0,255} wherever nothing was drawn.
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_BLEND);
		glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
	}

	void TearDown() override {
		glDeleteBuffers(1, &vbo);
		glDeleteVertexArrays(1, &vao);
		// The program is unbound before deletion, because a program that is still current is only
		// flagged for deletion.
		glUseProgram(0);
		glDeleteProgram(program);
	}

	// An object 5 units in front of the camera, drawn in one flat colour for program type 0.
	Scene::Object *add_square(glm::vec4 color, glm::vec3 position = glm::vec3(0.0f, 0.0f, -5.0f)) {
		// Each square gets its own transform, so a test can move or scale one object without
		// touching the others.
		Scene::Transform *transform = scene.add_transform();
		transform->position = position;
		Scene::Object *object = scene.add_object(transform);
		// Only program type 0 is filled in; any other entry keeps its default until a test copies
		// this setup into it.
		Scene::Object::ProgramSetup &setup = object->programs[0];
		setup.program = program;
		setup.vao = vao;
		setup.start = 0;
		setup.count = 6;
		// These are the three matrix locations draw uploads to; a test sets them to -1 to check
		// that draw skips the upload.
		setup.object_to_clip_location = glGetUniformLocation(program, "object_to_clip");
		setup.object_to_light_location = glGetUniformLocation(program, "object_to_light");
		setup.normal_to_light_location = glGetUniformLocation(program, "normal_to_light");
		GLint const location = color_location;
		// The lambda captures by value because draw runs it later. glUniform4fv writes into
		// whichever program is current, so the colour only appears if draw calls before_draw after
		// making setup.program current.
		setup.before_draw = [location, color]() { glUniform4fv(location, 1, glm::value_ptr(color)); };
		return object;
	}

	static Pixel centre() { return read_pixel(Width / 2, Height / 2); }

	// glGetUniformfv reads back what the last draw left in the program, column by column, which
	// matches glm's column-major layout.
	glm::mat4 uniform_mat4(GLint location) const {
		glm::mat4 m(0.0f);
		glGetUniformfv(program, location, glm::value_ptr(m));
		return m;
	}
	glm::mat3 uniform_mat3(GLint location) const {
		glm::mat3 m(0.0f);
		glGetUniformfv(program, location, glm::value_ptr(m));
		return m;
	}
};

// Both sides are computed in float by different routes, so elements are compared within 1e-4, and
// a failure names its column and row.
void expect_near(glm::mat4 const &a, glm::mat4 const &b, char const *what) {
	for (int c = 0; c < 4; ++c) {
		for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], 1e-4f) << what << " [" << c << "][" << r << "]";
	}
}

} // namespace

// The rotation and the uneven scale (1, 2, 4) make the inverse-transpose differ from
// local_to_world, and the 0.2 camera offset keeps the square over the centre pixel.
TEST_F(SceneDraw, UploadsTheObjectsMatricesAndDrawsItWhereTheCameraSeesIt) {
	Scene::Object *object = add_square(glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
	object->transform->rotation = glm::angleAxis(0.3f, glm::vec3(0.0f, 0.0f, 1.0f));
	object->transform->scale = glm::vec3(1.0f, 2.0f, 4.0f);
	camera->transform->position = glm::vec3(0.2f, 0.0f, 0.0f);

	scene.draw(camera, 0);

	EXPECT_EQ(centre(), (Pixel{0, 255, 0, 255}));
	glm::mat4 const local_to_world = object->transform->local_to_world();
	// This is built the way draw is expected to build it: the camera's projection times its
	// world_to_local.
	glm::mat4 const world_to_clip = camera->projection() * camera->transform->world_to_local();
	Scene::Object::ProgramSetup const &setup = object->programs[0];
	expect_near(uniform_mat4(setup.object_to_clip_location), world_to_clip * local_to_world, "object_to_clip");
	expect_near(uniform_mat4(setup.object_to_light_location), local_to_world, "object_to_light");
	glm::mat3 const normal_to_light = uniform_mat3(setup.normal_to_light_location);
	// With scale (1, 2, 4), normals are scaled by (1, 1/2, 1/4) in the rotated frame, not by the
	// scale itself.
	glm::mat3 const expected = glm::inverse(glm::transpose(glm::mat3(local_to_world)));
	// Widening both matrices to mat4 lets the one helper compare them; the added entries are
	// identity on both sides.
	expect_near(glm::mat4(normal_to_light), glm::mat4(expected), "normal_to_light");

	GLint current = 0;
	glGetIntegerv(GL_CURRENT_PROGRAM, &current);
	EXPECT_EQ(GLuint(current), program) << "the last program stays bound";
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(SceneDraw, NewestObjectIsDrawnFirst) {
	std::vector< char > order;
	Scene::Object *a = add_square(glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
	Scene::Object *b = add_square(glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
	// The original callbacks are wrapped, not replaced, so each square still sets its own colour
	// while the order is recorded.
	auto const a_colour = a->programs[0].before_draw;
	auto const b_colour = b->programs[0].before_draw;
	a->programs[0].before_draw = [&order, a_colour]() { order.push_back('A'); a_colour(); };
	b->programs[0].before_draw = [&order, b_colour]() { order.push_back('B'); b_colour(); };

	scene.draw(camera, 0);

	EXPECT_EQ(order, (std::vector< char >{'B', 'A'}));
	EXPECT_EQ(centre(), (Pixel{255, 0, 0, 255})) << "A, drawn last, covers B";
}

TEST_F(SceneDraw, ObjectWithoutAProgramForTheTypeIsSkipped) {
	Scene::Object *object = add_square(glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
	// The whole setup is copied to type 1, then type 0's program is set to 0, which is what marks
	// the object as having no program for type 0.
	object->programs[1] = object->programs[0];
	object->programs[0].program = 0;
	bool called = false;
	object->programs[0].before_draw = [&called]() { called = true; };
	// Unbinding first lets the check below show whether draw made any program current for the
	// skipped object.
	glUseProgram(0);

	scene.draw(camera, 0);

	EXPECT_FALSE(called);
	EXPECT_EQ(centre(), (Pixel{0, 0, 0, 255}));
	GLint current = -1;
	glGetIntegerv(GL_CURRENT_PROGRAM, &current);
	EXPECT_EQ(current, 0) << "no program was made current for a skipped object";

	scene.draw(camera, 1);
	EXPECT_EQ(centre(), (Pixel{255, 255, 255, 255})) << "the other type has its own setup";
}

TEST_F(SceneDraw, SetupWithoutMatrixUniformsStillDraws) {
	Scene::Object *object = add_square(glm::vec4(1.0f, 1.0f, 0.0f, 1.0f));
	Scene::Object::ProgramSetup &setup = object->programs[0];
	setup.object_to_clip_location = setup.object_to_light_location = setup.normal_to_light_location = -1;
	// With no object_to_clip upload the program's own value, a zero matrix, collapses the square;
	// the identity set here instead puts it across the whole view.
	auto const colour = setup.before_draw;
	// before_draw runs after draw's own uploads. Setting the identity here maps the square's ±1
	// corners onto the edges of clip space, so the pixel near the corner (2,2) is yellow too.
	GLint const location = glGetUniformLocation(program, "object_to_clip");
	setup.before_draw = [colour, location]() {
		glm::mat4 const identity(1.0f);
		glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(identity));
		colour();
	};

	scene.draw(camera, 0);

	EXPECT_EQ(centre(), (Pixel{255, 255, 0, 255}));
	EXPECT_EQ(read_pixel(2, 2), (Pixel{255, 255, 0, 255}));
}

// A texture bound for one object stays bound for the next one that names none; afterwards
// units 0-3 are cleared and unit 0 is active.
TEST_F(SceneDraw, TextureUnitsCarryOverAndAreClearedAfterwards) {
	GLuint texture = 0;
	// Binding the new name once gives it a 2D texture object; unbinding it again leaves unit 0
	// empty before the draw.
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	glBindTexture(GL_TEXTURE_2D, 0);

	// The helper restores the previously active unit, so querying a unit inside before_draw does
	// not change the state draw works with.
	auto binding_on_unit = [](GLenum unit) {
		GLint active = 0;
		glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
		glActiveTexture(unit);
		GLint bound = -1;
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
		glActiveTexture(GLenum(active));
		return GLuint(bound);
	};

	GLuint seen_by_plain = 0;
	Scene::Object *plain = add_square(glm::vec4(1.0f));
	// plain names no textures; while it draws, this records whatever is still bound on unit 2.
	plain->programs[0].before_draw = [&]() { seen_by_plain = binding_on_unit(GL_TEXTURE2); };
	Scene::Object *textured = add_square(glm::vec4(1.0f)); // newer: drawn first
	// Unit 2 is the one that plain's callback inspects.
	textured->programs[0].textures[2] = texture;

	scene.draw(camera, 0);

	EXPECT_EQ(seen_by_plain, texture);
	// The GL_TEXTUREn enums are consecutive, so the loop visits units 0 to 3.
	for (GLenum unit = GL_TEXTURE0; unit <= GL_TEXTURE3; ++unit) {
		EXPECT_EQ(binding_on_unit(unit), 0u) << "unit " << unit - GL_TEXTURE0;
	}
	GLint active = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	EXPECT_EQ(active, GL_TEXTURE0);
	glDeleteTextures(1, &texture);
}

TEST_F(SceneDraw, FromALampUsesItsSquarePerspective) {
	Scene::Object *object = add_square(glm::vec4(1.0f));
	Scene::Lamp *lamp = scene.add_lamp(scene.add_transform());
	lamp->transform->position = glm::vec3(0.0f, 0.5f, 1.0f);

	scene.draw(lamp, 0);

	// The lamp's projection is taken to be a 45° field of view with aspect 1, near 0.1 and far
	// 100, whatever the camera's aspect is.
	glm::mat4 const expected = glm::perspective(glm::radians(45.0f), 1.0f, 0.1f, 100.0f)
		* lamp->transform->world_to_local() * object->transform->local_to_world();
	expect_near(uniform_mat4(object->programs[0].object_to_clip_location), expected, "object_to_clip");
}

TEST_F(SceneDraw, ExplicitMatrixIsUsedAsGiven) {
	Scene::Object *object = add_square(glm::vec4(1.0f));
	// With an explicit matrix there is no camera, so the object's matrix must be exactly this
	// product with its local_to_world.
	glm::mat4 const world_to_clip = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 0.25f, 0.1f));
	scene.draw(world_to_clip, 0);
	expect_near(uniform_mat4(object->programs[0].object_to_clip_location), world_to_clip * object->transform->local_to_world(), "object_to_clip");
}

using SceneDrawDeathTest = SceneDraw;

TEST_F(SceneDrawDeathTest, NullViewpointOrUnknownTypeIsAProgrammingError) {
	// The threadsafe style re-runs the test binary from the start for each death check, instead of
	// forking the process with its GL context.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(scene.draw(static_cast< Scene::Camera const * >(nullptr), 0), "Must have a camera to draw scene from.");
	EXPECT_DEATH(scene.draw(static_cast< Scene::Lamp const * >(nullptr), 0), "Must have a lamp to draw scene from.");
	// Type 2 is out of range for programs, as the asserted message names Object::ProgramTypes.
	EXPECT_DEATH(scene.draw(camera, 2), "program_type < Object::ProgramTypes");
}
