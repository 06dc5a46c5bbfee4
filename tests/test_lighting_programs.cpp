// The four lighting programs build, expose their uniforms, and light and fog a surface the way
// the underwater look needs.

#include "Load.hpp"
#include "bone_vertex_color_program.hpp"
#include "depth_program.hpp"
#include "texture_program.hpp"
#include "vertex_color_program.hpp"
#include "support/GLTestContext.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct LightingPrograms : GLTestContext {
	static void SetUpTestSuite() {
		GLTestContext::SetUpTestSuite();
		// The four handles are defined together; running the base list builds all of them.
		run_load_steps();
	}
};

// A full-viewport square of two triangles in the object's x-y plane, facing +z, with one colour.
struct FlatSquare {
	GLuint vao = 0;
	GLuint buffer = 0;

	struct Vertex {
		glm::vec3 position;
		glm::vec3 normal;
		glm::u8vec4 color;
	};

	FlatSquare(GLuint program, glm::u8vec4 color) {
		std::vector<Vertex> vertices;
		for (glm::vec2 corner : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)}) {
			vertices.push_back(Vertex{glm::vec3(corner, 0.0f), glm::vec3(0, 0, 1), color});
		}
		glGenVertexArrays(1, &vao);
		glBindVertexArray(vao);
		glGenBuffers(1, &buffer);
		glBindBuffer(GL_ARRAY_BUFFER, buffer);
		glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
		auto feed = [&](char const *name, GLint size, GLenum type, GLboolean normalized, size_t offset) {
			GLint const location = glGetAttribLocation(program, name);
			if (location == -1) return;
			glVertexAttribPointer(GLuint(location), size, type, normalized, sizeof(Vertex), reinterpret_cast<void const *>(offset));
			glEnableVertexAttribArray(GLuint(location));
		};
		feed("Position", 3, GL_FLOAT, GL_FALSE, offsetof(Vertex, position));
		feed("Normal", 3, GL_FLOAT, GL_FALSE, offsetof(Vertex, normal));
		feed("Color", 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(Vertex, color));
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		glBindVertexArray(0);
	}
	~FlatSquare() {
		glDeleteBuffers(1, &buffer);
		glDeleteVertexArrays(1, &vao);
	}
	void draw() const {
		glBindVertexArray(vao);
		glDrawArrays(GL_TRIANGLES, 0, 6);
		glBindVertexArray(0);
	}
};

} // namespace

TEST_F(LightingPrograms, EveryUniformThatIsReadHasALocation) {
	VertexColorProgram const &vc = *vertex_color_program;
	for (GLint location : {vc.object_to_clip_location, vc.object_to_light_location, vc.normal_to_light_location, vc.sun_direction_location,
	                       vc.sun_color_location, vc.sky_direction_location, vc.sky_color_location, vc.view_pos_location}) {
		EXPECT_NE(location, -1);
	}

	BoneVertexColorProgram const &bone = *bone_vertex_color_program;
	EXPECT_NE(bone.object_to_clip_location, -1);
	EXPECT_NE(bone.bones_location, -1);
	// Its fragment stage computes the light but writes only the colour, and the compiler drops what
	// nothing reads: the light uniforms, and with them the matrices that only feed the light.
	for (GLint location : {bone.object_to_light_location, bone.normal_to_light_location, bone.sun_direction_location,
	                       bone.sun_color_location, bone.sky_direction_location, bone.sky_color_location}) {
		EXPECT_EQ(location, -1);
	}

	TextureProgram const &tex = *texture_program;
	for (GLint location : {tex.object_to_clip_location, tex.object_to_light_location, tex.normal_to_light_location, tex.sun_direction_location,
	                       tex.sun_color_location, tex.sky_direction_location, tex.sky_color_location, tex.spot_position_location,
	                       tex.spot_direction_location, tex.spot_color_location, tex.spot_outer_inner_location, tex.light_to_spot_location}) {
		EXPECT_NE(location, -1);
	}
	EXPECT_NE(depth_program->object_to_clip_location, -1);
}

TEST_F(LightingPrograms, TextureProgramSamplersUseUnitsZeroAndOne) {
	GLint tex_unit = -1, shadow_unit = -1;
	glGetUniformiv(texture_program->program, glGetUniformLocation(texture_program->program, "tex"), &tex_unit);
	glGetUniformiv(texture_program->program, glGetUniformLocation(texture_program->program, "spot_depth_tex"), &shadow_unit);
	EXPECT_EQ(tex_unit, 0);
	EXPECT_EQ(shadow_unit, 1);
	GLint current = -1;
	glGetIntegerv(GL_CURRENT_PROGRAM, &current);
	EXPECT_EQ(current, 0) << "the constructor leaves its program current";
}

// A surface facing the sun, lit exactly 1 by it and 0 by the sky, placed at height z in the
// world and seen from view_pos: the centre pixel shows fog and the depth gradient.
TEST_F(LightingPrograms, VertexColorLightFogAndDepthGradient) {
	VertexColorProgram const &vc = *vertex_color_program;
	glm::u8vec4 const color(200, 100, 50, 255);
	FlatSquare square(vc.program, color);
	glm::vec3 const lit = glm::vec3(color) / 255.0f;
	glm::vec3 const fog(0.11f, 0.26f, 0.42f);
	glm::vec3 const gradient(0.91f, 1.0f, 1.0f);

	struct Case {
		char const *what;
		float z;
		float view_distance;
		glm::vec3 expected;
	};
	float const one_over_e = std::exp(-1.0f);
	std::vector<Case> const cases = {
		{"no fog at the eye, half light at z = 0", 0.0f, 0.0f, lit * gradient * 0.5f},
		{"full gradient at z = 5", 5.0f, 0.0f, lit * gradient},
		{"black at z = -5 whatever the light", -5.0f, 0.0f, glm::vec3(0.0f)},
		{"fog factor 1/e at distance 20", 0.0f, 20.0f, glm::mix(fog, lit, one_over_e) * gradient * 0.5f},
	};

	glDisable(GL_DEPTH_TEST);
	glDisable(GL_BLEND);
	for (Case const &c : cases) {
		glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		glUseProgram(vc.program);
		glm::mat4 const identity(1.0f);
		glm::mat4 const object_to_light = glm::translate(identity, glm::vec3(0.0f, 0.0f, c.z));
		glm::mat3 const normal_to_light(1.0f);
		glUniformMatrix4fv(vc.object_to_clip_location, 1, GL_FALSE, glm::value_ptr(identity));
		glUniformMatrix4fv(vc.object_to_light_location, 1, GL_FALSE, glm::value_ptr(object_to_light));
		glUniformMatrix3fv(vc.normal_to_light_location, 1, GL_FALSE, glm::value_ptr(normal_to_light));
		glUniform3f(vc.sun_direction_location, 0.0f, 0.0f, 1.0f);
		glUniform3f(vc.sun_color_location, 1.0f, 1.0f, 1.0f);
		glUniform3f(vc.sky_direction_location, 0.0f, 0.0f, 1.0f);
		glUniform3f(vc.sky_color_location, 0.0f, 0.0f, 0.0f);
		glUniform3f(vc.view_pos_location, 0.0f, 0.0f, c.z + c.view_distance);
		square.draw();
		glUseProgram(0);

		auto const pixel = read_pixel(Width / 2, Height / 2);
		for (int i = 0; i < 3; ++i) {
			EXPECT_NEAR(pixel[i], c.expected[i] * 255.0f, 2.0f) << c.what << ", channel " << i;
		}
		EXPECT_EQ(pixel[3], 255) << c.what;
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The sun never lights less than 0.3 of its colour, even on a face turned away from it.
TEST_F(LightingPrograms, VertexColorSunHasAFloor) {
	VertexColorProgram const &vc = *vertex_color_program;
	FlatSquare square(vc.program, glm::u8vec4(255, 255, 255, 255));
	glClear(GL_COLOR_BUFFER_BIT);
	glUseProgram(vc.program);
	glm::mat4 const identity(1.0f);
	glm::mat3 const normal_to_light(1.0f);
	glm::mat4 const at_z5 = glm::translate(identity, glm::vec3(0.0f, 0.0f, 5.0f));
	glUniformMatrix4fv(vc.object_to_clip_location, 1, GL_FALSE, glm::value_ptr(identity));
	glUniformMatrix4fv(vc.object_to_light_location, 1, GL_FALSE, glm::value_ptr(at_z5));
	glUniformMatrix3fv(vc.normal_to_light_location, 1, GL_FALSE, glm::value_ptr(normal_to_light));
	glUniform3f(vc.sun_direction_location, 0.0f, 0.0f, -1.0f);
	glUniform3f(vc.sun_color_location, 1.0f, 1.0f, 1.0f);
	glUniform3f(vc.sky_direction_location, 0.0f, 0.0f, 1.0f);
	glUniform3f(vc.sky_color_location, 0.0f, 0.0f, 0.0f);
	glUniform3f(vc.view_pos_location, 0.0f, 0.0f, 5.0f);
	square.draw();
	glUseProgram(0);
	auto const pixel = read_pixel(Width / 2, Height / 2);
	EXPECT_NEAR(pixel[1], 0.3f * 255.0f, 2.0f);
}

TEST_F(LightingPrograms, DepthProgramShowsTheNormalAsColour) {
	FlatSquare square(depth_program->program, glm::u8vec4(0, 0, 0, 255));
	glClear(GL_COLOR_BUFFER_BIT);
	glUseProgram(depth_program->program);
	glm::mat4 const identity(1.0f);
	glUniformMatrix4fv(depth_program->object_to_clip_location, 1, GL_FALSE, glm::value_ptr(identity));
	square.draw();
	glUseProgram(0);
	auto const pixel = read_pixel(Width / 2, Height / 2);
	EXPECT_NEAR(pixel[0], 128, 1);
	EXPECT_NEAR(pixel[1], 128, 1);
	EXPECT_EQ(pixel[2], 255);
}

// A spot light 1 above a surface, pointing straight down, with cone cosines (0.9, 0.95): fully lit
// under the inner cone, dark outside the outer one. The shadow map holds the far depth, so the
// depth comparison passes until an occluder is put in; tex is plain white.
TEST_F(LightingPrograms, TextureProgramSpotConeAndShadowLookup) {
	TextureProgram const &tp = *texture_program;
	FlatSquare square(tp.program, glm::u8vec4(255, 255, 255, 255));

	GLuint textures[2] = {0, 0};
	glGenTextures(2, textures);
	glm::u8vec4 const white(255);
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_2D, textures[0]);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &white);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	float const far_depth = 1.0f;
	glActiveTexture(GL_TEXTURE1);
	glBindTexture(GL_TEXTURE_2D, textures[1]);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 1, 1, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &far_depth);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
	glActiveTexture(GL_TEXTURE0);

	glDisable(GL_DEPTH_TEST);
	glDisable(GL_BLEND);
	glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glUseProgram(tp.program);
	glm::mat4 const identity(1.0f);
	glm::mat4x3 const object_to_light(1.0f);
	glm::mat3 const normal_to_light(1.0f);
	// Every position maps to the middle of the shadow map with reference depth 0.5.
	glm::mat4 light_to_spot(0.0f);
	light_to_spot[3] = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
	glUniformMatrix4fv(tp.object_to_clip_location, 1, GL_FALSE, glm::value_ptr(identity));
	glUniformMatrix4x3fv(tp.object_to_light_location, 1, GL_FALSE, glm::value_ptr(object_to_light));
	glUniformMatrix3fv(tp.normal_to_light_location, 1, GL_FALSE, glm::value_ptr(normal_to_light));
	glUniformMatrix4fv(tp.light_to_spot_location, 1, GL_FALSE, glm::value_ptr(light_to_spot));
	glUniform3f(tp.sun_color_location, 0.0f, 0.0f, 0.0f);
	glUniform3f(tp.sun_direction_location, 0.0f, 0.0f, 1.0f);
	glUniform3f(tp.sky_color_location, 0.0f, 0.0f, 0.0f);
	glUniform3f(tp.sky_direction_location, 0.0f, 0.0f, 1.0f);
	glUniform3f(tp.spot_position_location, 0.0f, 0.0f, 1.0f);
	glUniform3f(tp.spot_direction_location, 0.0f, 0.0f, -1.0f);
	glUniform3f(tp.spot_color_location, 1.0f, 1.0f, 1.0f);
	glUniform2f(tp.spot_outer_inner_location, 0.9f, 0.95f);
	square.draw();
	glUseProgram(0);

	// Surface point (x, 0, 0) sees the light at cosine 1 / sqrt(x^2 + 1) off the spot's axis.
	auto pixel_at = [](float x) { return read_pixel(int((x + 1.0f) * 0.5f * Width), Height / 2); };
	EXPECT_NEAR(pixel_at(0.0f)[0], 255, 2) << "on the axis";
	EXPECT_NEAR(pixel_at(0.25f)[0], 255.0f / std::sqrt(1.0625f), 3) << "inside the inner cone: only the angle of incidence";
	EXPECT_EQ(pixel_at(0.6f)[0], 0) << "outside the outer cone";
	EXPECT_EQ(pixel_at(-0.6f)[0], 0) << "outside the outer cone";

	// A nearer occluder in the shadow map puts the whole surface in shadow.
	float const occluder_depth = 0.25f;
	glActiveTexture(GL_TEXTURE1);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 1, 1, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &occluder_depth);
	glActiveTexture(GL_TEXTURE0);
	glClear(GL_COLOR_BUFFER_BIT);
	glUseProgram(tp.program);
	square.draw();
	glUseProgram(0);
	EXPECT_EQ(pixel_at(0.0f)[0], 0) << "in shadow on the axis";

	glDeleteTextures(2, textures);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
