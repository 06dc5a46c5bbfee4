/*
 * Checks load_png and save_png against PNG files on disk. write_test_png writes fixtures directly
 * through libpng, in colour types and bit depths that save_png cannot produce. Each fixture is
 * decoded with load_png in both row orders and compared with the expected 8-bit RGBA pixels, and
 * flip_rows supplies the bottom-row-first form. Other tests check the exception text and standard
 * error output for broken or missing files, the stream overload's cleared outputs, and a
 * save-then-load round trip. The tests reuse fixed file names in the temporary directory, so each
 * case overwrites the file an earlier case left.
 */
#include "load_save_png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace glm {
// Readable failure messages for pixels and sizes.
template< length_t L, typename T, qualifier Q >
void PrintTo(vec< L, T, Q > const &v, std::ostream *os) {
	*os << "(";
	// The unary plus promotes 8-bit components to int, so a pixel prints as numbers such as (255,
	// 0, 0, 255) instead of raw characters.
	for (length_t i = 0; i < L; ++i) *os << (i ? ", " : "") << +v[i];
	*os << ")";
}
} // namespace glm

namespace {

using Pixels = std::vector< glm::u8vec4 >;

std::string tmp_path(std::string const &name) {
	return std::string(MAROVANE_TEST_TMP) + "/" + name;
}

// Any colour type and bit depth, which save_png (always 8-bit RGBA) cannot make.
// Rows are given top row first, as raw PNG row bytes (16-bit samples big-endian).
struct PngSpec {
	uint32_t width = 0;
	uint32_t height = 0;
	int color_type = PNG_COLOR_TYPE_RGB;
	int bit_depth = 8;
	std::vector< std::vector< uint8_t > > rows;
	std::vector< png_color > palette;
	std::vector< uint8_t > palette_alpha; // tRNS entries
};

// Any libpng error longjmps back to the setjmp branch, which frees the write structs, closes the
// file and fails the test. PLTE and tRNS are set before png_write_info so that they are written
// ahead of the image data. The image is not interlaced, so each entry of rows becomes one file row
// in order. There must be exactly height rows, each as long as the width, bit depth and colour
// type require.
void write_test_png(std::string const &path, PngSpec const &image) {
	FILE *file = std::fopen(path.c_str(), "wb");
	ASSERT_TRUE(file) << path;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	ASSERT_TRUE(png && info);
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		std::fclose(file);
		FAIL() << "libpng could not write the fixture " << path;
	}
	png_init_io(png, file);
	png_set_IHDR(png, info, image.width, image.height, image.bit_depth, image.color_type,
		PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	if (!image.palette.empty()) png_set_PLTE(png, info, image.palette.data(), int(image.palette.size()));
	if (!image.palette_alpha.empty()) png_set_tRNS(png, info, image.palette_alpha.data(), int(image.palette_alpha.size()), nullptr);
	png_write_info(png, info);
	for (auto const &row : image.rows) png_write_row(png, row.data());
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	std::fclose(file);
}

// Rows are copied from last to first, and the row-- > 0 test lets the unsigned counter reach row 0
// without wrapping. For 4 pixels of width 2 it copies row 1 (pixels 2 and 3), then row 0. The
// width must be non-zero, and pixels.size() must be a multiple of it.
Pixels flip_rows(Pixels const &pixels, uint32_t width) {
	Pixels flipped;
	for (size_t row = pixels.size() / width; row-- > 0;) {
		flipped.insert(flipped.end(), pixels.begin() + long(row * width), pixels.begin() + long((row + 1) * width));
	}
	return flipped;
}

struct DecodeCase {
	char const *what;
	PngSpec image;
	Pixels top_row_first; // what every case must decode to
};

// Worked cases: the 1-bit byte 0xA0 holds the bits 1010, giving white, black, white, black. 16-bit
// samples keep their high byte, so 0x1234 gives 0x12 and 0x807F gives 0x80. The 4-bit byte 0x10
// holds index 1 and then index 0. Palette index 2 has no tRNS entry and comes out opaque.
TEST(LoadPng, DecodesEveryColourTypeToEightBitRgba) {
	glm::u8vec4 const Red{255, 0, 0, 255}, Green{0, 255, 0, 255}, Blue{0, 0, 255, 255}, White{255, 255, 255, 255};
	std::vector< DecodeCase > const cases{
		{"2x2 RGB gets alpha 255", {2, 2, PNG_COLOR_TYPE_RGB, 8, {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}}, {}, {}},
			{Red, Green, Blue, White}},
		{"grey with alpha keeps its alpha", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{10, 20, 200, 255}}, {}, {}},
			{{10, 10, 10, 20}, {200, 200, 200, 255}}},
		{"plain grey", {1, 2, PNG_COLOR_TYPE_GRAY, 8, {{0}, {77}}, {}, {}},
			{{0, 0, 0, 255}, {77, 77, 77, 255}}},
		{"1-bit grey is unpacked and scaled", {4, 1, PNG_COLOR_TYPE_GRAY, 1, {{0xA0}}, {}, {}},
			{{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
		{"16-bit RGBA gives the high bytes", {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {{0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0xFF, 0x00}}, {}, {}},
			{{0x12, 0xAB, 0x00, 0xFF}}},
		{"16-bit grey", {1, 1, PNG_COLOR_TYPE_GRAY, 16, {{0x80, 0x7F}}, {}, {}},
			{{0x80, 0x80, 0x80, 255}}},
		{"palette with transparency", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1, 2}}, {{1, 2, 3}, {40, 50, 60}, {7, 8, 9}}, {0, 128}},
			{{1, 2, 3, 0}, {40, 50, 60, 128}, {7, 8, 9, 255}}},
		{"4-bit palette", {2, 1, PNG_COLOR_TYPE_PALETTE, 4, {{0x10}}, {{1, 2, 3}, {40, 50, 60}}, {}},
			{{40, 50, 60, 255}, {1, 2, 3, 255}}},
	};
	for (auto const &c : cases) {
		std::string const path = tmp_path("decode.png");
		write_test_png(path, c.image);

		glm::uvec2 size(0);
		Pixels top_first, bottom_first, any_non_zero;
		// RowOrder(2) is neither named order and is expected to decode exactly like TopRowFirst.
		// All three calls overwrite size, which is checked once after them.
		load_png(path, &size, &top_first, TopRowFirst);
		load_png(path, &size, &bottom_first, BottomRowFirst);
		load_png(path, &size, &any_non_zero, RowOrder(2));
		EXPECT_EQ(size, glm::uvec2(c.image.width, c.image.height)) << c.what;
		EXPECT_EQ(top_first, c.top_row_first) << c.what;
		EXPECT_EQ(bottom_first, flip_rows(c.top_row_first, c.image.width)) << c.what;
		EXPECT_EQ(any_non_zero, c.top_row_first) << c.what;
	}
}

TEST(LoadPng, BottomRowFirstPutsTheFilesBottomRowFirst) {
	std::string const path = tmp_path("rows.png");
	write_test_png(path, {2, 2, PNG_COLOR_TYPE_RGB, 8, {{1, 1, 1, 2, 2, 2}, {3, 3, 3, 4, 4, 4}}, {}, {}});
	glm::uvec2 size;
	Pixels pixels;
	load_png(path, &size, &pixels, BottomRowFirst);
	Pixels const expected{{3, 3, 3, 255}, {4, 4, 4, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}};
	EXPECT_EQ(pixels, expected);
}

struct FailureCase {
	char const *what;
	std::string file_bytes; // written to the file, unless missing
	bool missing;
	std::string error_prefix;
	bool libpng_message; // "  png interal error." on standard error
};

// The truncated case keeps the first half of a valid 4x4 image that save_png wrote to a stream.
// Each error must match its prefix, the path and the closing quote and full stop exactly.
TEST(LoadPng, FailuresThrowNamingTheFile) {
	std::ostringstream valid;
	Pixels const some(16, glm::u8vec4(9, 8, 7, 6));
	save_png(valid, 4, 4, some.data(), TopRowFirst);
	std::string const valid_bytes = valid.str();

	std::vector< FailureCase > const cases{
		{"not a PNG", "This is not an image, just some text.\n", false, "Failed to read PNG image from '", true},
		{"empty file", "", false, "Failed to read PNG image from '", true},
		{"truncated PNG", valid_bytes.substr(0, valid_bytes.size() / 2), false, "Failed to read PNG image from '", true},
		{"missing file", "", true, "Failed to open PNG image file '", false},
	};
	for (auto const &c : cases) {
		std::string const path = tmp_path("broken.png");
		// The previous case's file is deleted first, so the missing-file case really finds nothing
		// at the path.
		std::remove(path.c_str());
		if (!c.missing) {
			std::ofstream(path, std::ios::binary) << c.file_bytes;
		}
		glm::uvec2 size(5, 5);
		Pixels pixels(3);
		std::string error;
		// Standard error is captured before the call and read back after the try block, so it is
		// collected whether or not load_png throws. If nothing is thrown, error stays empty and
		// the comparison fails.
		testing::internal::CaptureStderr();
		try {
			load_png(path, &size, &pixels, BottomRowFirst);
		} catch (std::runtime_error const &e) {
			error = e.what();
		}
		std::string const stderr_text = testing::internal::GetCapturedStderr();
		EXPECT_EQ(error, c.error_prefix + path + "'.") << c.what;
		if (c.libpng_message) {
			EXPECT_NE(stderr_text.find("  png interal error.\n"), std::string::npos) << c.what << ": " << stderr_text;
		} else {
			EXPECT_EQ(stderr_text, "") << c.what;
		}
	}
}

// Unlike the path overload, the stream overload reports failure by returning false. width, height
// and pixels start non-zero, which shows that each is reset to zero or emptied. Standard error is
// captured only to keep libpng's message out of the test log.
TEST(LoadPng, StreamFailureClearsTheOutputs) {
	std::istringstream from("GIF89a, not what we want");
	unsigned int width = 7, height = 7;
	Pixels pixels(10);
	testing::internal::CaptureStderr();
	bool ok = load_png(from, &width, &height, &pixels, TopRowFirst);
	testing::internal::GetCapturedStderr();
	EXPECT_FALSE(ok);
	EXPECT_EQ(width, 0u);
	EXPECT_EQ(height, 0u);
	EXPECT_TRUE(pixels.empty());
}

TEST(LoadPng, NullSizeIsAProgrammingError) {
	Pixels pixels;
	EXPECT_DEATH(load_png(tmp_path("whatever.png"), nullptr, &pixels, TopRowFirst), "size");
}

TEST(SavePng, WriteThenReadReturnsTheSamePixelsInBothRowOrders) {
	uint32_t const width = 3, height = 2;
	Pixels image;
	// Pixel i is (40i, 255 - i, i, 100 + i), so the six pixels differ in every channel and alpha
	// is not uniform; for i = 5 this gives (200, 250, 5, 105).
	for (uint8_t i = 0; i < width * height; ++i) image.emplace_back(i * 40, 255 - i, i, 100 + i);

	for (RowOrder order : {BottomRowFirst, TopRowFirst}) {
		std::string const path = tmp_path("round_trip.png");
		save_png(path, glm::uvec2(width, height), image.data(), order);
		glm::uvec2 size(0);
		Pixels same, other;
		load_png(path, &size, &same, order);
		load_png(path, &size, &other, order == TopRowFirst ? BottomRowFirst : TopRowFirst);
		EXPECT_EQ(size, glm::uvec2(width, height));
		EXPECT_EQ(same, image) << "row order " << int(order);
		EXPECT_EQ(other, flip_rows(image, width)) << "row order " << int(order);
	}
}

// save_png is expected to report a path it cannot open on standard error instead of throwing.
TEST(SavePng, UnwritableFileIsReportedNotThrown) {
	Pixels const pixel(1, glm::u8vec4(1, 2, 3, 4));
	testing::internal::CaptureStderr();
	EXPECT_NO_THROW(save_png(tmp_path("no_such_dir/out.png"), glm::uvec2(1, 1), pixel.data(), TopRowFirst));
	std::string const stderr_text = testing::internal::GetCapturedStderr();
	EXPECT_NE(stderr_text.find("Error writing png.\n"), std::string::npos) << stderr_text;
}

} // namespace
