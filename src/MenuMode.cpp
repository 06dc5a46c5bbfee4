/*
 * Draws a menu screen: a column of centred text lines built from glyph meshes, over a background
 * screen that keeps updating underneath a translucent black full-screen triangle. The base load
 * pass builds the glyph meshes and both programs; the dependent pass builds the glyph vertex array
 * and an empty one for the veil. Key handling moves the selection among items that have actions
 * and runs them. The two show_ functions assemble the pause and end menus and make them current.
 */
#include "MenuMode.hpp"

#include "GL.hpp"
#include "Load.hpp"
#include "MeshBuffer.hpp"
#include "gl_compile_program.hpp"
#include "gl_errors.hpp"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

namespace {

struct MenuTextProgram {
	GLuint program = 0;
	GLint mvp = -1;   // mat4
	GLint color = -1; // vec3
};

struct MenuFadeProgram {
	GLuint program = 0;
	GLint color = -1; // vec4
};

Load< MeshBuffer > menu_meshes(LoadTagBase, []() {
	return new MeshBuffer(data_file_path("menu.p"));
});

Load< MenuTextProgram > menu_text_program(LoadTagBase, []() {
	auto *ret = new MenuTextProgram;
	ret->program = build_program(
		"#version 330\n"
		"uniform mat4 mvp;\n"
		"in vec4 Position;\n"
		"void main() {\n"
		"\tgl_Position = mvp * Position;\n"
		"}\n",
		"#version 330\n"
		"uniform vec3 color;\n"
		"out vec4 fragColor;\n"
		"void main() {\n"
		"\tfragColor = vec4(color, 1.0);\n"
		"}\n");
	ret->mvp = glGetUniformLocation(ret->program, "mvp");
	ret->color = glGetUniformLocation(ret->program, "color");
	return ret;
});

// One triangle over the whole viewport, its corners made from the vertex index.
Load< MenuFadeProgram > menu_fade_program(LoadTagBase, []() {
	auto *ret = new MenuFadeProgram;
	// Vertex ids 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), a triangle whose clipped part is
	// the whole viewport.
	ret->program = build_program(
		"#version 330\n"
		"void main() {\n"
		"\tgl_Position = vec4(4 * (gl_VertexID & 1) - 1,  2 * (gl_VertexID & 2) - 1, 0.0, 1.0);\n"
		"}\n",
		"#version 330\n"
		"uniform vec4 color;\n"
		"out vec4 fragColor;\n"
		"void main() {\n"
		"\tfragColor = color;\n"
		"}\n");
	ret->color = glGetUniformLocation(ret->program, "color");
	return ret;
});

// Tagged dependent so that menu_meshes and menu_text_program already hold values when they are
// dereferenced here.
Load< GLuint > menu_vao(LoadTagDependent, []() {
	return new GLuint(menu_meshes->make_vertex_array(menu_text_program->program));
});

// The full-screen triangle reads no attributes, but a core context still wants a vertex array bound.
Load< GLuint > menu_empty_vao(LoadTagDependent, []() {
	GLuint vao = 0;
	glGenVertexArrays(1, &vao);
	// Binding once turns the generated name into a real vertex array object before it is handed
	// out.
	glBindVertexArray(vao);
	glBindVertexArray(0);
	return new GLuint(vao);
});

// The glyph metrics of the game's text: case-sensitive, three glyph units per text height.
float menu_advance(char c) {
	// Only upper-case I, L, M and W differ; lower-case letters take the default 3.
	switch (c) {
	case 'I': return 1.0f;
	case 'L': return 2.0f;
	case 'M': case 'W': return 4.0f;
	default: return 3.0f;
	}
}

} // namespace

// Same layout as lobby_text_pens, centred at 0 and using menu_advance. The gaps go before the
// second glyph and before the last one. "*OK*" with gap 1 has width 12 + 3 + 2 = 17 and pens -8.5,
// -3.5, 0.5 and 5.5.
std::vector< float > menu_text_pens(std::string const &label, bool selected, float gap) {
	float width = 0.0f;
	for (char c : label) width += menu_advance(c);
	if (!label.empty()) width += float(label.size() - 1);
	if (selected) width += 2.0f * gap;

	std::vector< float > pens;
	pens.reserve(label.size());
	float x = -0.5f * width;
	for (size_t j = 0; j < label.size(); ++j) {
		if (j > 0) x += 1.0f;
		if (selected && (j == 1 || j + 1 == label.size())) x += gap;
		pens.emplace_back(x);
		x += menu_advance(label[j]);
	}
	return pens;
}

bool MenuMode::handle_event(SDL_Event const &event, glm::uvec2 const &) {
	if (event.type != SDL_KEYDOWN) return false;
	SDL_Keycode key = event.key.keysym.sym;
	if (key == SDLK_ESCAPE) {
		// Escape makes the background current, so the pause menu resumes the match; an empty
		// background passes an empty pointer, as QUIT does.
		Mode::set_current(background);
		return true;
	}
	if (key == SDLK_UP || key == SDLK_DOWN) {
		// Walks past labels; leaving the list (an unsigned wrap below 0) puts the selection back.
		uint32_t old = selected;
		do {
			selected += (key == SDLK_UP ? uint32_t(-1) : 1u);
		} while (selected < items.size() && !items[selected].on_select);
		if (selected >= items.size()) selected = old;
		return true;
	}
	if (key == SDLK_RETURN || key == SDLK_SPACE) {
		if (selected < items.size() && items[selected].on_select) {
			items[selected].on_select();
		}
		return true;
	}
	return false;
}

void MenuMode::update(float elapsed) {
	bounce += elapsed / 0.7f;
	bounce -= std::floor(bounce);
	// A time scale of 0 freezes the background while the menu keeps animating.
	if (background) background->update(elapsed * background_time_scale);
}

void MenuMode::draw(glm::uvec2 const &drawable_size) {
	// At a fade of 1 or more the background is not drawn at all. Between 0 and 1 it is drawn, then
	// blended with black at alpha background_fade.
	if (background && background_fade < 1.0f) {
		background->draw(drawable_size);
		glDisable(GL_DEPTH_TEST);
		if (background_fade > 0.0f) {
			glEnable(GL_BLEND);
			glBlendEquation(GL_FUNC_ADD);
			glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
			glUseProgram(menu_fade_program->program);
			glUniform4fv(menu_fade_program->color, 1, glm::value_ptr(glm::vec4(0.0f, 0.0f, 0.0f, background_fade)));
			glBindVertexArray(*menu_empty_vao);
			glDrawArrays(GL_TRIANGLES, 0, 3);
			glBindVertexArray(0);
			glUseProgram(0);
			glDisable(GL_BLEND);
		}
	}

	// The same projection as the lobby: x divided by the aspect ratio, so both axes share the
	// vertical -1 to 1 units.
	glDisable(GL_DEPTH_TEST);
	float aspect = float(drawable_size.x) / float(std::max(drawable_size.y, 1u));
	glm::mat4 projection(1.0f);
	projection[0][0] = 1.0f / aspect;

	float total = 0.0f;
	for (Item const &item : items) total += item.height + 2.0f * item.margin;

	glUseProgram(menu_text_program->program);
	glBindVertexArray(*menu_vao);
	float b = std::abs(std::sin(bounce * 2.0f * 3.1415926f));
	// Lines stack downward from half the total height, so the block is centred vertically; each
	// baseline sits margin + height below the previous line's bottom margin.
	float y = 0.5f * total;
	for (uint32_t k = 0; k < items.size(); ++k) {
		Item const &item = items[k];
		y -= item.margin;
		y -= item.height;
		bool is_selected = (k == selected);
		std::string label = is_selected ? "*" + item.name + "*" : item.name;
		std::vector< float > pens = menu_text_pens(label, is_selected, b);
		// Three glyph units per text height, matching the metrics of menu_advance.
		float s = item.height / 3.0f;
		for (size_t j = 0; j < label.size(); ++j) {
			if (label[j] == ' ') continue;
			// A label without a glyph shows a gap rather than ending the program.
			auto found = menu_meshes->meshes.find(std::string(1, label[j]));
			if (found == menu_meshes->meshes.end()) continue;
			glm::mat4 model(
				glm::vec4(s, 0.0f, 0.0f, 0.0f),
				glm::vec4(0.0f, s, 0.0f, 0.0f),
				glm::vec4(0.0f, 0.0f, 1.0f, 0.0f),
				glm::vec4(s * pens[j], y, 0.0f, 1.0f));
			glm::mat4 mvp = projection * model;
			glUniformMatrix4fv(menu_text_program->mvp, 1, GL_FALSE, glm::value_ptr(mvp));
			// Every glyph is drawn white.
			glUniform3f(menu_text_program->color, 1.0f, 1.0f, 1.0f);
			glDrawArrays(GL_TRIANGLES, GLint(found->second.start), GLsizei(found->second.count));
		}
		y -= item.margin;
	}
	glBindVertexArray(0);
	glUseProgram(0);

	glEnable(GL_DEPTH_TEST);
	GL_ERRORS();
}

void show_pause_menu(std::shared_ptr< Mode > const &screen) {
	auto menu = std::make_shared< MenuMode >();
	menu->background = screen;
	menu->items.emplace_back("PAUSED");
	menu->items.emplace_back("");
	// Captures screen by value, so the action holds its own reference to the paused screen
	// alongside background.
	menu->items.emplace_back("RESUME", [screen]() {
		Mode::set_current(screen);
	});
	menu->items.emplace_back("QUIT", []() {
		Mode::set_current(nullptr);
	});
	// Index 2 is RESUME, the first selectable item.
	menu->selected = 2;
	Mode::set_current(menu);
}

void show_end_menu(std::shared_ptr< Mode > const &screen, std::array< uint32_t, 2 > const &scores) {
	auto menu = std::make_shared< MenuMode >();
	menu->background = screen;
	menu->items.emplace_back(std::to_string(scores[0]) + " * " + std::to_string(scores[1]));
	// A tie counts as a win for team 1.
	menu->items.emplace_back(scores[0] >= scores[1] ? "TEAM 1 WINS" : "TEAM 2 WINS");
	menu->items.emplace_back("");
	menu->items.emplace_back("QUIT", []() {
		Mode::set_current(nullptr);
	});
	// Index 3 is QUIT, the only selectable item.
	menu->selected = 3;
	Mode::set_current(menu);
}
