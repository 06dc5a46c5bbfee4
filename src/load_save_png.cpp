/*
 * Reads PNG images into arrays of 8-bit RGBA pixels and writes such arrays back, through libpng
 * fed by stream callbacks. The filename forms open a file and pass the stream on; reading turns
 * failures into exceptions, writing only logs them. Both stream forms create the libpng structs,
 * install the callbacks, arm setjmp, then point one row pointer per image row straight into the
 * caller's pixel array, reversed for BottomRowFirst.
 */
#include "load_save_png.hpp"

#include <png.h>

#include <cassert>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>

// libpng leaves by longjmp on errors, skipping C++ destructors between the jump and its target.
// So the functions that arm the jump keep only trivially destructible locals after setjmp, and
// the stream callbacks own nothing.

namespace {

// libpng calls this for more input; a short read becomes png_error, which jumps back to the setjmp
// in load_png instead of returning.
void user_read_data(png_structp png_ptr, png_bytep data, png_size_t length) {
	std::istream *from = reinterpret_cast< std::istream * >(png_get_io_ptr(png_ptr));
	assert(from);
	if (!from->read(reinterpret_cast< char * >(data), std::streamsize(length))) {
		png_error(png_ptr, "Error reading.");
	}
}

void user_write_data(png_structp png_ptr, png_bytep data, png_size_t length) {
	std::ostream *to = reinterpret_cast< std::ostream * >(png_get_io_ptr(png_ptr));
	assert(to);
	if (!to->write(reinterpret_cast< char const * >(data), std::streamsize(length))) {
		png_error(png_ptr, "Error writing.");
	}
}

// A failed flush also ends in png_error and the setjmp branch of save_png.
void user_flush_data(png_structp png_ptr) {
	std::ostream *to = reinterpret_cast< std::ostream * >(png_get_io_ptr(png_ptr));
	assert(to);
	if (!to->flush()) {
		png_error(png_ptr, "Error flushing.");
	}
}

} // namespace

void load_png(std::string const &filename, glm::uvec2 *size, std::vector< glm::u8vec4 > *data, RowOrder row_order) {
	assert(size);
	std::ifstream file(filename.c_str(), std::ios::binary);
	if (!file) {
		throw std::runtime_error("Failed to open PNG image file '" + filename + "'.");
	}
	if (!load_png(file, &size->x, &size->y, data, row_order)) {
		throw std::runtime_error("Failed to read PNG image from '" + filename + "'.");
	}
}

// The outputs are reset first, so each early false leaves width, height and data empty; the
// dimensions are stored only once the whole image is decoded.
bool load_png(std::istream &from, unsigned int *width, unsigned int *height, std::vector< glm::u8vec4 > *data, RowOrder row_order) {
	assert(data);
	if (width) *width = 0;
	if (height) *height = 0;
	data->clear();

	png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	if (!png_ptr) {
		std::cerr << "  cannot alloc read struct." << std::endl;
		return false;
	}
	png_set_read_fn(png_ptr, &from, user_read_data);

	png_infop info_ptr = png_create_info_struct(png_ptr);
	if (!info_ptr) {
		std::cerr << "  cannot alloc info struct." << std::endl;
		png_destroy_read_struct(&png_ptr, nullptr, nullptr);
		return false;
	}

	// Changed after setjmp and needed after the jump back, hence volatile.
	png_bytep *volatile row_pointers = nullptr;

	// Non-zero when a png_error from libpng or a callback jumps back here; the structs and row
	// pointer array are freed, and data is cleared so no half-decoded image remains.
	if (setjmp(png_jmpbuf(png_ptr))) {
		std::cerr << "  png interal error." << std::endl;
		png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
		delete[] row_pointers;
		data->clear();
		return false;
	}

	png_read_info(png_ptr, info_ptr);
	unsigned int w = png_get_image_width(png_ptr, info_ptr);
	unsigned int h = png_get_image_height(png_ptr, info_ptr);
	png_byte color_type = png_get_color_type(png_ptr, info_ptr);
	png_byte bit_depth = png_get_bit_depth(png_ptr, info_ptr);

	// Together these transforms give four 8-bit bytes per pixel: palette and gray become RGB,
	// colour types without alpha get an opaque 0xff after each pixel, low depths are unpacked to a
	// byte each, and 16-bit samples are cut to 8.
	if (color_type == PNG_COLOR_TYPE_PALETTE) {
		png_set_palette_to_rgb(png_ptr);
	}
	if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
		png_set_gray_to_rgb(png_ptr);
	}
	if (!(color_type & PNG_COLOR_MASK_ALPHA)) {
		png_set_filler(png_ptr, 0xff, PNG_FILLER_AFTER);
	}
	if (bit_depth < 8) {
		png_set_packing(png_ptr);
	}
	if (bit_depth == 16) {
		png_set_strip_16(png_ptr);
	}
	// Recomputes the info so rowbytes reflects the transforms rather than the file's layout.
	png_read_update_info(png_ptr, info_ptr);

	png_size_t rowbytes = png_get_rowbytes(png_ptr, info_ptr);
	// A 10-pixel-wide image must give 40 bytes per row, one glm::u8vec4 per pixel.
	assert(rowbytes == w*sizeof(uint32_t));

	data->resize(size_t(w) * size_t(h));
	row_pointers = new png_bytep[h];
	for (unsigned int i = 0; i < h; ++i) {
		// With BottomRowFirst and h = 4, the file's first row (i = 0) lands in array row 3.
		unsigned int row = (row_order == BottomRowFirst ? h - 1 - i : i);
		row_pointers[i] = reinterpret_cast< png_bytep >(data->data() + size_t(row) * size_t(w));
	}
	png_read_image(png_ptr, row_pointers);

	png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
	delete[] row_pointers;
	if (width) *width = w;
	if (height) *height = h;
	return true;
}

void save_png(std::string const &filename, glm::uvec2 size, glm::u8vec4 const *data, RowOrder row_order) {
	std::ofstream file(filename.c_str(), std::ios::binary | std::ios::trunc);
	save_png(file, size.x, size.y, data, row_order);
}

void save_png(std::ostream &to, unsigned int width, unsigned int height, glm::u8vec4 const *data, RowOrder row_order) {
	png_structp png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	if (!png_ptr) {
		std::cerr << "Can't create write struct." << std::endl;
		return;
	}
	png_set_write_fn(png_ptr, &to, user_write_data, user_flush_data);

	png_infop info_ptr = png_create_info_struct(png_ptr);
	if (!info_ptr) {
		png_destroy_write_struct(&png_ptr, nullptr);
		std::cerr << "Can't craete info pointer" << std::endl;
		return;
	}

	// Changed after setjmp and needed after the jump back, hence volatile.
	png_bytep *volatile row_pointers = nullptr;

	if (setjmp(png_jmpbuf(png_ptr))) {
		png_destroy_write_struct(&png_ptr, &info_ptr);
		delete[] row_pointers;
		std::cerr << "Error writing png." << std::endl;
		return;
	}

	png_set_IHDR(png_ptr, info_ptr, width, height, 8, PNG_COLOR_TYPE_RGBA,
		PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png_ptr, info_ptr);

	row_pointers = new png_bytep[height];
	for (unsigned int i = 0; i < height; ++i) {
		// Any row_order but TopRowFirst writes the array's rows in reverse, so its last row
		// becomes the file's first.
		unsigned int row = (row_order == TopRowFirst ? i : height - 1 - i);
		// libpng only reads the rows it writes; its interface just lacks the const.
		row_pointers[i] = reinterpret_cast< png_bytep >(const_cast< glm::u8vec4 * >(data + size_t(row) * size_t(width)));
	}
	png_write_image(png_ptr, row_pointers);
	png_write_end(png_ptr, nullptr);

	png_destroy_write_struct(&png_ptr, &info_ptr);
	delete[] row_pointers;
}
