/*
 * Runs the lobby screen: sixteen menu lines, the local name and team, and the two team lists as
 * the server reported them, all drawn with glyph meshes in one flat colour. The Load handles build
 * the glyph meshes and colour program in the base pass and their vertex array in the dependent
 * pass, so drawing needs run_load_steps() to have finished. Key presses run item actions that send
 * the name, team or ready state. update() polls the client, and read_messages() frames the
 * server's bytes into header, table and begin messages until a begin hands control to the screen
 * begin_match builds.
 */
#include "LobbyMode.hpp"

#include "GL.hpp"
#include "GameMode.hpp"
#include "Load.hpp"
#include "MeshBuffer.hpp"
#include "messages.hpp"
#include "gl_compile_program.hpp"
#include "gl_errors.hpp"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>

// Indexed by team id, so an index must be 0 or 1; draw() clamps or skips any other value before
// indexing.
glm::vec4 const team_colors[2] = {
	glm::vec4(1.0f, 0.0f, 0.0f, 1.0f),
	glm::vec4(0.0f, 0.0f, 1.0f, 1.0f),
};

namespace {

// Index of the READY line in items: one title, ten blank lines, then SWITCH TEAM, a blank,
// RANDOMIZE NAME, a blank and READY. draw() tints this line green while ready is set.
constexpr int32_t ReadyItem = 15;

// Keeps each word list non-empty, so the constructor's size() - 1 upper bound for the uniform
// distributions cannot wrap to the largest size_t.
std::vector< std::string > or_stock_word(std::vector< std::string > words, char const *list) {
	if (!words.empty()) return words;
	std::cerr << "WARNING: the " << list << " name list holds no words; using a stock word." << std::endl;
	return {"Diver"};
}

// Flat colour: the glyph meshes drawn in one uniform colour.
struct LobbyColorProgram {
	// The locations below stay -1 until looked up after linking; OpenGL ignores uniform calls on
	// location -1.
	GLuint program = 0;
	GLint mvp = -1;   // mat4
	GLint color = -1; // vec4
};

} // namespace

// ---- assets ----

static Load< MeshBuffer > lobby_glyph_meshes(LoadTagBase, []() {
	// The same file as the menu's glyph meshes; each glyph is found by its one-character name.
	return new MeshBuffer(data_file_path("menu.p"));
});

static Load< LobbyColorProgram > lobby_color_program(LoadTagBase, []() {
	auto *ret = new LobbyColorProgram;
	ret->program = build_program(
		"#version 330\n"
		"uniform mat4 mvp;\n"
		"in vec4 Position;\n"
		"void main() {\n"
		"\tgl_Position = mvp * Position;\n"
		"}\n",
		"#version 330\n"
		"uniform vec4 color;\n"
		"out vec4 fragColor;\n"
		"void main() {\n"
		"\tfragColor = color;\n"
		"}\n");
	// Looked up after linking; a uniform the shader compiler dropped as unused gives -1.
	ret->mvp = glGetUniformLocation(ret->program, "mvp");
	ret->color = glGetUniformLocation(ret->program, "color");
	return ret;
});

// Tagged dependent because it dereferences both base handles, whose values stay null until the
// base pass has run.
static Load< GLuint > lobby_glyph_vao(LoadTagDependent, []() {
	return new GLuint(lobby_glyph_meshes->make_vertex_array(lobby_color_program->program));
});

// ---- names and layout ----

std::vector< std::string > read_words(std::string const &path) {
	std::vector< std::string > words;
	// A file that cannot be opened fails the first extraction, so the result is just empty and
	// or_stock_word supplies the fallback.
	std::ifstream file(path, std::ios::binary);
	std::string word;
	while (file >> word) words.emplace_back(word);
	return words;
}

std::string trim_trailing_blanks(std::string const &text) {
	// Only spaces count as blanks; a name of sixteen spaces becomes an empty string.
	size_t end = text.find_last_not_of(' ');
	if (end == std::string::npos) return "";
	return text.substr(0, end + 1);
}

// Case-insensitive: upper- and lower-case forms of a letter take the same advance.
float lobby_advance(char c) {
	switch (c) {
	case 'I': case 'i': return 1.0f;
	case 'L': case 'l': return 2.0f;
	case 'M': case 'm': case 'W': case 'w': return 4.0f;
	default: return 3.0f;
	}
}

// Sum of advances, plus one unit between neighbouring glyphs, plus a gap on each side when
// bracketed: "*AB*" with gap 0.5 gives 12 + 3 + 1 = 16.
float lobby_text_width(std::string const &text, bool bracketed, float gap) {
	if (text.empty()) return bracketed ? 2.0f * gap : 0.0f;
	float width = 0.0f;
	for (char c : text) width += lobby_advance(c);
	width += float(text.size() - 1);
	if (bracketed) width += 2.0f * gap;
	return width;
}

// Starts half the width left of x and walks right. The bracket gap goes before the second glyph
// and before the last one, matching the two gaps lobby_text_width counts. For "*AB*" at x 0 with
// gap 0.5 the pens are -8, -3.5, 0.5 and 5, and the last glyph ends at 8.
std::vector< float > lobby_text_pens(std::string const &text, float x, bool bracketed, float gap) {
	std::vector< float > pens;
	pens.reserve(text.size());
	float cursor = x - lobby_text_width(text, bracketed, gap) / 2.0f;
	for (size_t k = 0; k < text.size(); ++k) {
		if (k > 0) cursor += 1.0f;
		if (bracketed && (k == 1 || k + 1 == text.size())) cursor += gap;
		pens.emplace_back(cursor);
		cursor += lobby_advance(text[k]);
	}
	return pens;
}

// ---- the screen ----

LobbyMode::LobbyMode(Client &client_)
	: LobbyMode(client_, read_words(data_file_path("names_first.txt")), read_words(data_file_path("names_second.txt"))) {
}

// Builds the fixed sixteen-line layout first, so ReadyItem and the assert agree, then makes both
// name lists safe to sample before the first random_name().
LobbyMode::LobbyMode(Client &client_, std::vector< std::string > first_names_, std::vector< std::string > second_names_)
	: client(client_) {
	items.emplace_back("* LOBBY *");
	for (int i = 0; i < 10; ++i) items.emplace_back("");
	// Flips between 0 and 1; set_team sends only when the team changes and a connection is open.
	items.emplace_back("SWITCH TEAM", [this]() {
		set_team(1 - team);
	});
	items.emplace_back("");
	items.emplace_back("RANDOMIZE NAME", [this]() {
		name = random_name();
		if (client.connection) send_name_team(client.connection);
	});
	items.emplace_back("");
	// Without a connection the flag is left as it was, so ready keeps matching what was last sent.
	items.emplace_back("READY", [this]() {
		if (!client.connection) return;
		ready = !ready;
		send_ready(client.connection);
	});
	assert(items.size() == 16 && "The lobby's layout reserves exactly sixteen lines.");
	// The default hands the game screen the id, count, teams and names from the last header and
	// table; the begin branch of read_messages checks that they agree before calling it.
	begin_match = [](LobbyMode &lobby) -> std::shared_ptr< Mode > {
		return std::make_shared< GameMode >(lobby.client, uint32_t(lobby.local_id), uint32_t(lobby.player_count),
			lobby.teams, lobby.names);
	};
	selected = ReadyItem;

	first_names = or_stock_word(std::move(first_names_), "first");
	second_names = or_stock_word(std::move(second_names_), "second");

	// Seeded from std::random_device, so each run draws different names.
	rng.seed(std::random_device()());
	first_pick = std::uniform_int_distribution< size_t >(0, first_names.size() - 1);
	second_pick = std::uniform_int_distribution< size_t >(0, second_names.size() - 1);

	name = random_name();
	std::cout << "My name is " << name << std::endl;

	send_name_team(client.connection);
}

void LobbyMode::set_team(int32_t t) {
	if (t == team) return;
	team = t;
	if (client.connection) send_name_team(client.connection);
}

// Joins one word from each list, then pads with spaces or truncates to NameLength: "Deep" +
// "Diver" becomes "DeepDiver" followed by seven spaces.
std::string LobbyMode::random_name() {
	std::string first = first_names[first_pick(rng)];
	std::string second = second_names[second_pick(rng)];
	std::string result = first + second;
	result.resize(NameLength, ' ');
	return result;
}

void LobbyMode::send_name_team(Connection &connection) const {
	assert(name.size() == NameLength && "Names travel as exactly sixteen characters.");
	send_name(connection, team, name);
}

void LobbyMode::send_ready(Connection &connection) const {
	::send_ready(connection, ready);
}

// Up and down move to the nearest selectable item in that direction and stop at the ends without
// wrapping; if none is found the selection stays. Return and space run the selected action; other
// keys and events are left unhandled.
bool LobbyMode::handle_event(SDL_Event const &event, glm::uvec2 const &) {
	if (event.type != SDL_KEYDOWN) return false;
	SDL_Keycode key = event.key.keysym.sym;
	if (key == SDLK_ESCAPE) {
		Mode::set_current(nullptr);
		return true;
	}
	if (key == SDLK_UP || key == SDLK_DOWN) {
		int32_t step = (key == SDLK_UP ? -1 : 1);
		for (int32_t k = selected + step; k >= 0 && k < int32_t(items.size()); k += step) {
			if (items[k].on_select) {
				selected = k;
				break;
			}
		}
		return true;
	}
	if (key == SDLK_RETURN || key == SDLK_SPACE) {
		if (selected >= 0 && selected < int32_t(items.size()) && items[selected].on_select) {
			items[selected].on_select();
		}
		return true;
	}
	return false;
}

void LobbyMode::update(float elapsed) {
	// One full phase every 0.7 seconds; subtracting the floor keeps the phase in [0, 1) however
	// large elapsed is.
	bounce += elapsed / 0.7f;
	bounce -= std::floor(bounce);

	// Events raised during the poll go to on_server_event, which reads any received bytes at once.
	client.poll([this](Connection *connection, Connection::Event event) {
		on_server_event(connection, event);
	}, 0.01);
}

void LobbyMode::on_server_event(Connection *connection, Connection::Event event) {
	assert(connection == &client.connection && "The lobby only speaks to its own server.");
	// On close only a message is printed; the screen stays, and its actions test the connection
	// before sending.
	if (event == Connection::OnClose) {
		std::cerr << "Lost connection to server." << std::endl;
		return;
	}
	if (event == Connection::OnRecv) read_messages(*connection);
}

void LobbyMode::drop(Connection &connection, std::string const &reason) {
	std::cerr << "WARNING: " << reason << std::endl;
	// Clearing the buffer keeps the bytes already received from being framed again; every caller
	// returns right after drop.
	connection.close();
	connection.recv_buffer.clear();
	std::cerr << "Lost connection to server." << std::endl;
}

void LobbyMode::read_messages(Connection &connection) {
	auto &buffer = connection.recv_buffer;
	// Each pass handles one whole message from the front and consumes exactly its size. An empty
	// reader result means the message is still incomplete, so the bytes stay for the next OnRecv.
	while (!buffer.empty() && connection) {
		std::span< uint8_t const > bytes(buffer.data(), buffer.size());
		uint8_t type = bytes[0];
		if (type == LobbyHeaderMessage) {
			std::optional< LobbyHeader > header = read_lobby_header(bytes);
			if (!header) return;
			// A rejected header changes no state: player_count and local_id are set only after
			// this check.
			if (!valid(*header)) {
				drop(connection, "Server sent a lobby header for " + std::to_string(header->player_count)
					+ " players (at most " + std::to_string(MaxPlayers) + ") with own id " + std::to_string(header->own_id) + ".");
				return;
			}
			player_count = header->player_count;
			local_id = header->own_id;
			consume(buffer, LobbyHeaderMessageSize);
		} else if (type == LobbyTableMessage) {
			// Only a "u" says how long a table is; without one the stream cannot be framed.
			if (player_count < 1) {
				drop(connection, "Server sent a lobby table before any lobby header.");
				return;
			}
			std::optional< std::vector< LobbyEntry > > table = read_lobby_table(bytes, player_count);
			if (!table) return;
			// The whole table is checked before teams and names are replaced, so a dropped table
			// leaves the last good one in place; counts tallies players per team for the automatic
			// choice below.
			uint32_t counts[2] = {0, 0};
			for (size_t i = 0; i < table->size(); ++i) {
				int32_t t = (*table)[i].team;
				if (!valid_team(t)) {
					drop(connection, "Server sent a lobby table with team " + std::to_string(t) + " for player " + std::to_string(i) + ".");
					return;
				}
				counts[t] += 1;
			}
			teams.clear();
			names.clear();
			for (LobbyEntry &entry : *table) {
				teams.emplace_back(entry.team);
				names.emplace_back(std::move(entry.name));
			}
			consume(buffer, lobby_table_message_size(player_count));
			if (!team_chosen) {
				// At this moment the server still lists us on team 0, so this moves us exactly
				// when team 0 has two more players than team 1, alternating joiners.
				int32_t best = 0;
				for (int32_t t = 0; t < 2; ++t) {
					// For counts {3, 1}: 1 + 1 < 3, so best becomes 1. For {2, 1}: 2 < 2 fails,
					// and we stay on team 0.
					if (counts[t] + 1 < counts[best]) best = t;
				}
				set_team(best);
				team_chosen = true;
			}
		} else if (type == BeginMessage) {
			// The game screen indexes its tables by every id up to the count and by our own.
			if (int32_t(teams.size()) != player_count || local_id >= player_count) {
				drop(connection, "Server began the match before sending a complete lobby table.");
				return;
			}
			consume(buffer, BeginMessageSize);
			// Bytes after the "b" stay for the game screen; the lobby reads no further.
			if (begin_match) Mode::set_current(begin_match(*this));
			return;
		} else {
			// The type byte is printed as two hex digits.
			std::ostringstream reason;
			reason << "Server sent a message of unknown type 0x" << std::hex << std::setw(2) << std::setfill('0')
				<< int(type) << " in the lobby.";
			drop(connection, reason.str());
			return;
		}
	}
}

// ---- drawing ----

namespace {

// The lobby's own text drawing. x is the line's centre in glyph units, y its baseline in screen
// units. A byte without a glyph (names come from other players and may hold any bytes) leaves a
// gap of its advance instead of ending the program.
void draw_lobby_text(glm::mat4 const &projection, std::string const &text, float x, float y, float height,
		glm::vec4 const &color, bool bracketed, float gap) {
	// f converts glyph units to screen units: three glyph units make one text height, so a 0.1
	// line has f = 0.1 / 3.
	std::vector< float > pens = lobby_text_pens(text, x, bracketed, gap);
	float f = height / 3.0f;
	for (size_t k = 0; k < text.size(); ++k) {
		if (text[k] == ' ') continue;
		auto found = lobby_glyph_meshes->meshes.find(std::string(1, text[k]));
		if (found == lobby_glyph_meshes->meshes.end()) continue;
		// Column-major: scale by f in x and y, then move the glyph's left edge to f * pens[k] and
		// its baseline to y.
		glm::mat4 model(
			glm::vec4(f, 0.0f, 0.0f, 0.0f),
			glm::vec4(0.0f, f, 0.0f, 0.0f),
			glm::vec4(0.0f, 0.0f, 1.0f, 0.0f),
			glm::vec4(f * pens[k], y, 0.0f, 1.0f));
		glm::mat4 mvp = projection * model;
		glUniformMatrix4fv(lobby_color_program->mvp, 1, GL_FALSE, glm::value_ptr(mvp));
		glUniform4fv(lobby_color_program->color, 1, glm::value_ptr(color));
		glDrawArrays(GL_TRIANGLES, GLint(found->second.start), GLsizei(found->second.count));
	}
}

} // namespace

void LobbyMode::draw(glm::uvec2 const &drawable_size) {
	glDisable(GL_DEPTH_TEST);
	// Dividing x by the aspect ratio makes a unit equal on both axes, with the vertical range -1
	// to 1; max with 1 avoids dividing by zero for a zero-height drawable.
	float aspect = float(drawable_size.x) / float(std::max(drawable_size.y, 1u));
	glm::mat4 projection(1.0f);
	projection[0][0] = 1.0f / aspect;

	glUseProgram(lobby_color_program->program);
	glBindVertexArray(*lobby_glyph_vao);

	// The bracket gap pulses between 0 and 1 glyph unit and peaks twice per 0.7-second phase.
	float gap = std::abs(std::sin(2.0f * 3.1415926f * bounce));
	float total = 0.0f;
	// Sixteen lines of 0.1 plus two 0.01 spacings each total 1.92, so the block runs from 0.96
	// down to -0.96 and the first baseline is at 0.85.
	for (Item const &item : items) total += item.height + 2.0f * item.spacing;
	float y = total / 2.0f;
	for (int32_t k = 0; k < int32_t(items.size()); ++k) {
		Item const &item = items[k];
		y -= item.spacing + item.height;
		bool is_selected = (k == selected);
		// The selected line gains a star on each side, which the bracket gap then pushes apart
		// from the inner text.
		std::string text = is_selected ? "*" + item.name + "*" : item.name;
		glm::vec4 color(1.0f);
		if (k == ReadyItem && ready) color = glm::vec4(0.3f, 1.0f, 0.3f, 1.0f);
		draw_lobby_text(projection, text, 0.0f, y, item.height, color, is_selected, is_selected ? gap : 0.0f);
		y -= item.spacing;
	}

	// Each team's list grows down from just under its header.
	float list_y[2] = {0.59f, 0.59f};
	for (int32_t t = 0; t < 2; ++t) {
		// Sixty-glyph-unit offsets would be too wide here: -20 or 20 glyph units times f = 0.1 / 3
		// puts the headers at about -0.67 and 0.67, while the names use 60 with f = 0.07 / 3,
		// about -0.7 and 0.7.
		draw_lobby_text(projection, "TEAM " + std::to_string(t + 1), (float(t) - 0.5f) * 40.0f, 0.6f, 0.1f,
			team_colors[t], false, 0.0f);
	}
	for (size_t i = 0; i < teams.size() && i < names.size(); ++i) {
		int32_t t = teams[i];
		if (t != 0 && t != 1) continue; // never stored: the reader drops such a table
		// Each name steps down 0.08 before drawing and 0.01 after, so entries sit 0.09 apart and
		// the first baseline is at 0.51.
		list_y[t] -= 0.01f + 0.07f;
		draw_lobby_text(projection, trim_trailing_blanks(names[i]), (float(t) - 0.5f) * 60.0f, list_y[t], 0.07f,
			team_colors[t], false, 0.0f);
		list_y[t] -= 0.01f;
	}

	// Any team other than 1 draws in team 0's colour, which keeps the index in range.
	int32_t own_team = (team == 1 ? 1 : 0);
	draw_lobby_text(projection, "Name: " + trim_trailing_blanks(name), 0.0f, -0.59f, 0.1f,
		team_colors[own_team], false, 0.0f);

	glBindVertexArray(0);
	glUseProgram(0);
	// Restores the depth test switched off at the start of draw().
	glEnable(GL_DEPTH_TEST);
	GL_ERRORS();
}
