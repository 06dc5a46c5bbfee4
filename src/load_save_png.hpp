#pragma once

// PNG images as 8-bit RGBA pixel arrays, whatever the file's colour type and bit depth.
// BottomRowFirst suits OpenGL textures; TopRowFirst keeps the file's own row order.

#include <glm/glm.hpp>

#include <iosfwd>
#include <string>
#include <vector>

enum RowOrder {
	BottomRowFirst = 0, // first array row is the image's bottom row
	TopRowFirst = 1,    // first array row is the image's top row; any non-zero value reads as this
};

// Throws "Failed to open PNG image file '<filename>'." or "Failed to read PNG image from '<filename>'.".
void load_png(std::string const &filename, glm::uvec2 *size, std::vector< glm::u8vec4 > *data, RowOrder row_order);

// On failure returns false with width = height = 0 and data empty; libpng's detail goes to standard error.
bool load_png(std::istream &from, unsigned int *width, unsigned int *height, std::vector< glm::u8vec4 > *data, RowOrder row_order);

// Never throws; every problem is one line on standard error.
void save_png(std::string const &filename, glm::uvec2 size, glm::u8vec4 const *data, RowOrder row_order);
void save_png(std::ostream &to, unsigned int width, unsigned int height, glm::u8vec4 const *data, RowOrder row_order);
