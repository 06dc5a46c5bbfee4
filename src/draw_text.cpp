/*
 * Draws text as flat glyph meshes, one per character, from a mesh file loaded at start-up. All
 * calls share one single-colour program and one vertex array; the vertex array is made once both
 * the meshes and the program are loaded. draw_text builds a layout matrix from the viewport's
 * aspect and gives each glyph its own matrix at the pen position. text_width sums the same
 * advances, so callers can align text before drawing it.
 */
#include "draw_text.hpp"

#include "gl_compile_program.hpp"

#include <glm/gtc/type_ptr.hpp>

namespace {

char const *const VertexSource = R"glsl(#version 330
uniform mat4 mvp;
in vec4 Position;
void main() {
	gl_Position = mvp * Position;
}
)glsl";

char const *const FragmentSource = R"glsl(#version 330
uniform vec4 color;
out vec4 fragColor;
void main() {
	fragColor = color;
}
)glsl";

constexpr float Kerning = 1.0f;       // glyph units between any two neighbouring characters
constexpr float GlyphUnitsPerHeight = 3.0f;

} // namespace

Load<MeshBuffer> text_meshes(LoadTagBase, []() {
	return new MeshBuffer(data_file_path("menu.p"));
});

Load<TextProgram> text_program(LoadTagBase, []() {
	TextProgram *text = new TextProgram();
	text->program = build_program(VertexSource, FragmentSource);
	text->mvp_location = glGetUniformLocation(text->program, "mvp");
	text->color_location = glGetUniformLocation(text->program, "color");
	return text;
});

// Made in the dependent stage because it needs both the loaded meshes and the program's attribute
// locations.
Load<GLuint> text_vao(LoadTagDependent, []() {
	return new GLuint(text_meshes->make_vertex_array(text_program->program));
});

float glyph_advance(char c) {
	switch (c) {
		case 'I': return 1.0f;
		case 'L': return 2.0f;
		case 'M':
		case 'W': return 4.0f;
		default: return 3.0f;
	}
}

float text_width(std::string const &text, float height) {
	if (text.empty()) return 0.0f;
	// Example: "MI" at height 0.3 has one gap of 1 plus advances of 4 and 1, 6 glyph units in all,
	// so it is 0.6 layout units wide.
	float glyph_units = Kerning * float(text.size() - 1);
	for (char c : text) glyph_units += glyph_advance(c);
	return glyph_units * height / GlyphUnitsPerHeight;
}

void draw_text(std::string const &text, glm::vec2 const &anchor, float height, glm::vec4 const &color) {
	GLint viewport[4] = {0, 0, 1, 1};
	glGetIntegerv(GL_VIEWPORT, viewport);
	// Dividing x by aspect keeps layout units square on screen: at 16:9, x = aspect reaches the
	// right edge of clip space.
	float const aspect = float(viewport[2]) / float(viewport[3]);

	// Layout to clip space, and glyph units to layout units at this height.
	glm::mat4 const layout_to_clip(
		glm::vec4(height / aspect, 0.0f, 0.0f, 0.0f),
		glm::vec4(0.0f, height, 0.0f, 0.0f),
		glm::vec4(0.0f, 0.0f, 1.0f, 0.0f),
		glm::vec4(anchor.x / aspect, anchor.y, 0.0f, 1.0f));

	glUseProgram(text_program->program);
	glBindVertexArray(*text_vao);

	float pen = 0.0f;
	for (char c : text) {
		// Glyphs are looked up by one-character names, and each one is drawn as its own range of
		// the shared vertex array.
		auto glyph = text_meshes->meshes.find(std::string(1, c));
		if (c != ' ' && glyph != text_meshes->meshes.end()) {
			glm::mat4 const glyph_to_layout(
				glm::vec4(1.0f / GlyphUnitsPerHeight, 0.0f, 0.0f, 0.0f),
				glm::vec4(0.0f, 1.0f / GlyphUnitsPerHeight, 0.0f, 0.0f),
				glm::vec4(0.0f, 0.0f, 1.0f, 0.0f),
				glm::vec4(pen / GlyphUnitsPerHeight, 0.0f, 0.0f, 1.0f));
			glm::mat4 const mvp = layout_to_clip * glyph_to_layout;
			glUniformMatrix4fv(text_program->mvp_location, 1, GL_FALSE, glm::value_ptr(mvp));
			glUniform4fv(text_program->color_location, 1, glm::value_ptr(color));
			glDrawArrays(GL_TRIANGLES, GLint(glyph->second.start), GLsizei(glyph->second.count));
		}
		// The pen also moves on for a space or a missing glyph. It adds kerning after the last
		// character as well, which text_width leaves out.
		pen += glyph_advance(c) + Kerning;
	}

	glBindVertexArray(0);
	glUseProgram(0);
}
