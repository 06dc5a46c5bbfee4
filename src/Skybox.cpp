/*
 * Draws a sky as a cube-mapped cube around the camera. One shader program is built once at
 * start-up through the loader and samples the cube map from texture unit 0. Each Skybox owns its
 * cube's vertex buffer, its vertex array and the cube-map texture; the constructor makes them and
 * the destructor frees them. load_cube_map reads six PNG faces into the texture. draw uses only
 * the camera's rotation, so the cube never moves relative to the eye.
 */
#include "Skybox.hpp"

#include "gl_compile_program.hpp"
#include "load_save_png.hpp"

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <array>
#include <vector>

namespace {

// Writing w into z makes depth z/w exactly 1 after the divide, the far plane, for every vertex.
// The untransformed position is also the sampling direction, since a cube map is looked up by
// direction from the cube's centre.
char const *const VertexSource = R"glsl(
#version 330
uniform mat4 object_to_clip;
layout(location=0) in vec4 Position; //note: layout keyword used to make sure that the location-0 attribute is always bound to something
out vec3 TexCoords;

void main() {
	vec4 pos = object_to_clip * Position;
    gl_Position = pos.xyww;
	TexCoords = Position.xyz;
}
)glsl";

char const *const FragmentSource = R"glsl(
#version 330

uniform samplerCube skybox;

in vec3 TexCoords;
out vec4 fragColor;

void main() {
    fragColor = texture(skybox, TexCoords);
}
)glsl";

// The twelve triangles of the cube with corners at +-1, two per face.
constexpr std::array< float, 36 * 3 > CubeVertices = {
	// z = -1
	-1, 1, -1, -1, -1, -1, 1, -1, -1,
	1, -1, -1, 1, 1, -1, -1, 1, -1,
	// x = -1
	-1, -1, 1, -1, -1, -1, -1, 1, -1,
	-1, 1, -1, -1, 1, 1, -1, -1, 1,
	// x = 1
	1, -1, -1, 1, -1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, -1, 1, -1, -1,
	// z = 1
	-1, -1, 1, -1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, -1, 1, -1, -1, 1,
	// y = 1
	-1, 1, -1, 1, 1, -1, 1, 1, 1,
	1, 1, 1, -1, 1, 1, -1, 1, -1,
	// y = -1
	-1, -1, -1, -1, -1, 1, 1, -1, -1,
	1, -1, -1, -1, -1, 1, 1, -1, 1,
};
static_assert(sizeof(CubeVertices) == 432, "36 vertices of three floats");

// In the order of the face targets from GL_TEXTURE_CUBE_MAP_POSITIVE_X.
constexpr std::array< char const *, 6 > FaceSuffixes = {"_right", "_left", "_top", "_bottom", "_front", "_back"};

} // namespace

Load< Skybox::SkyboxProgram > skybox_program(LoadTagBase, []() {
	return new Skybox::SkyboxProgram();
});

// The program is bound only so the sampler can be pointed at unit 0 once; after that, draw only
// has to bind the cube map to that unit.
Skybox::SkyboxProgram::SkyboxProgram() {
	program = build_program(VertexSource, FragmentSource);
	object_to_clip_location = glGetUniformLocation(program, "object_to_clip");
	glUseProgram(program);
	skybox_location = glGetUniformLocation(program, "skybox");
	glUniform1i(skybox_location, 0);
	glUseProgram(0);
}

Skybox::Skybox(std::string const &name) {
	glGenVertexArrays(1, &vao);
	glGenBuffers(1, &vbo);
	glBindVertexArray(vao);
	glBindBuffer(GL_ARRAY_BUFFER, vbo);
	glBufferData(GL_ARRAY_BUFFER, sizeof(CubeVertices), CubeVertices.data(), GL_STATIC_DRAW);
	glEnableVertexAttribArray(0);
	// Attribute 0 matches the layout(location=0) Position of the vertex shader: three packed
	// floats, 12 bytes apart.
	glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindVertexArray(0);

	try {
		cube_map = load_cube_map(data_file_path(name));
	} catch (...) {
		// The destructor does not run for a constructor that throws.
		glDeleteBuffers(1, &vbo);
		glDeleteVertexArrays(1, &vao);
		throw;
	}
}

Skybox::~Skybox() {
	glDeleteTextures(1, &cube_map);
	glDeleteBuffers(1, &vbo);
	glDeleteVertexArrays(1, &vao);
}

GLuint Skybox::load_cube_map(std::string const &base) {
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_CUBE_MAP, texture);

	try {
		// face counts 0..5 and is added to GL_TEXTURE_CUBE_MAP_POSITIVE_X, so FaceSuffixes must
		// stay in the target order +x, -x, +y, -y, +z, -z.
		for (GLenum face = 0; face < FaceSuffixes.size(); ++face) {
			glm::uvec2 size(0);
			std::vector< glm::u8vec4 > pixels;
			load_png(base + FaceSuffixes[face] + ".png", &size, &pixels, TopRowFirst);
			glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGB, GLsizei(size.x), GLsizei(size.y), 0,
				GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
		}
	} catch (...) {
		// A throw from load_png leaves a half-filled texture, so it is unbound and deleted before
		// rethrowing, and the caller never receives a handle.
		glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
		glDeleteTextures(1, &texture);
		throw;
	}

	// Clamping on all three axes keeps lookups at a face's edge from wrapping round to the far
	// side of that face.
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
	return texture;
}

void Skybox::draw(Scene::Camera const &camera) const {
	// The vertex stage puts every sky fragment at depth 1, which passes only where the depth
	// buffer still holds its cleared value.
	glDepthFunc(GL_LEQUAL);
	glUseProgram(skybox_program->program);

	// The camera's rotation only, so the cube stays centred on the eye, turned from z up to y up.
	glm::quat const view_rotation = glm::quat_cast(glm::mat3(camera.transform->world_to_local()));
	// Taking the mat3 drops the translation, so the camera's position has no effect. The quarter
	// turn about x is applied to the cube before the view and maps the cube map's +y to world +z,
	// so the "_top" face appears overhead.
	glm::mat4 const view = glm::mat4_cast(glm::rotate(view_rotation, 1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f)));
	glm::mat4 const object_to_clip = camera.projection() * view;
	glUniformMatrix4fv(skybox_program->object_to_clip_location, 1, GL_FALSE, glm::value_ptr(object_to_clip));

	glBindVertexArray(vao);
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_CUBE_MAP, cube_map);
	glDrawArrays(GL_TRIANGLES, 0, 36);
	glBindVertexArray(0);

	glDepthFunc(GL_LESS);
}
