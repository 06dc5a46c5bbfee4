#pragma once

// The first screen: a random name, the two team lists as the server reports them, and the
// SWITCH TEAM / RANDOMIZE NAME / READY actions. Speaks the lobby half of the wire protocol
// and hands over to the game screen when the server says the match begins.

#include "Connection.hpp"
#include "Mode.hpp"

#include <glm/glm.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Team 0 red, team 1 blue; shared with the game screen.
extern glm::vec4 const team_colors[2];

struct LobbyMode : Mode {
	struct Item {
		Item(std::string const &name_, std::function< void() > const &on_select_ = nullptr)
			: name(name_), on_select(on_select_) {}
		std::string name;                  // the text shown
		std::function< void() > on_select; // empty for a label that cannot be selected
		float height = 0.1f;               // text height, in the screen's vertical units (-1 to 1)
		float spacing = 0.01f;             // space above and below the text
	};

	// Reads the two name lists from the data directory.
	explicit LobbyMode(Client &client);
	// The same with the word lists given (an empty list falls back to a single stock word).
	LobbyMode(Client &client, std::vector< std::string > first_names, std::vector< std::string > second_names);
	virtual ~LobbyMode() {}

	bool handle_event(SDL_Event const &event, glm::uvec2 const &window_size) override;
	void update(float elapsed) override;
	void draw(glm::uvec2 const &drawable_size) override;

	void set_team(int32_t t);
	std::string random_name();
	void send_name_team(Connection &connection) const;
	void send_ready(Connection &connection) const;
	void on_server_event(Connection *connection, Connection::Event event);

	std::vector< Item > items;
	int32_t selected = 15;    // READY
	float bounce = 0.0f;      // phase in [0, 1) of the selection animation
	int32_t team = 0;         // the local player's team as this client last chose it
	std::string name;         // always 16 characters
	int32_t local_id = 0;     // from the last "u"
	int32_t player_count = 0; // n from the last "u"
	std::vector< int32_t > teams;      // per player id, from the last "t"
	std::vector< std::string > names;  // per player id, 16 characters each as received
	std::mt19937 rng;
	std::uniform_int_distribution< size_t > first_pick, second_pick;
	std::vector< std::string > first_names, second_names;
	bool team_chosen = false; // the automatic team choice is made once, on the first table
	bool ready = false;       // as last sent
	Client &client;           // not owned; outlives the screen

	// Builds the game screen when "b" arrives; replaceable so the lobby can be tested without
	// the level assets loaded.
	std::function< std::shared_ptr< Mode >(LobbyMode &) > begin_match;

private:
	// Applies whole messages from the front of recv_buffer until it is empty, the front message
	// is incomplete, the match begins, or the connection is dropped.
	void read_messages(Connection &connection);
	// A server that sends something the lobby cannot frame or index gets no second chance:
	// the stream cannot be resynchronised after it.
	void drop(Connection &connection, std::string const &reason);
};

// Glyph layout of the lobby's own text drawing, in glyph units (three per text height).
float lobby_advance(char c);
// Width of text with a bracket gap of `gap` on each side of the inner text (0 when not bracketed).
float lobby_text_width(std::string const &text, bool bracketed, float gap);
// Left edge of each character's glyph for text centred at x.
std::vector< float > lobby_text_pens(std::string const &text, float x, bool bracketed, float gap);
// text without its trailing blanks.
std::string trim_trailing_blanks(std::string const &text);
// Whitespace-separated words of a file in file order; a missing file reads as no words.
std::vector< std::string > read_words(std::string const &path);
