#pragma once

// The client's text: no font file or texture, every character is a small flat mesh of "menu.p"
// named by the character, placed at a pen position that advances per character.
//
// Layout units: y runs from -1 at the bottom of the viewport to +1 at the top, and x uses the
// same unit (so it spans -aspect..aspect). A text of height h is h layout units tall; three glyph
// units make one text height.

#include "GL.hpp"
#include "Load.hpp"
#include "MeshBuffer.hpp"

#include <glm/glm.hpp>

#include <string>

// The width of text in layout units at the given height; 0 for an empty text. Each byte is one
// character; the space advances like any other but draws nothing.
float text_width(std::string const &text, float height);

// Draws text with its pen starting at anchor, in colour (RGBA), with the current viewport's
// aspect. Leaves depth test, depth writes and blending as the caller set them. A byte that has
// no glyph leaves a gap of its advance: names come from the network and may hold any bytes.
void draw_text(std::string const &text, glm::vec2 const &anchor, float height, glm::vec4 const &color);

// How far the pen moves after c, without the kerning of 1 that follows every character.
float glyph_advance(char c);

struct TextProgram {
	GLuint program = 0;
	GLint mvp_location = -1;   // mat4: glyph units to clip space
	GLint color_location = -1; // vec4
};

extern Load<MeshBuffer> text_meshes;  // "menu.p" (LoadTagBase)
extern Load<TextProgram> text_program; // LoadTagBase
extern Load<GLuint> text_vao;          // text_meshes fed to text_program (LoadTagDependent)
