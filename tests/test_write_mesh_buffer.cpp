/*
 * Tests the mesh buffer writer three ways: the exact bytes of a one-vertex file, a read-back of
 * every vertex format with the reader's chunk routine, and which file names save accepts for a
 * format. The file is a vertex chunk, then a string table of concatenated mesh names, then an
 * index of half-open name and vertex ranges, one entry per mesh in the order meshes were added.
 * Each chunk is a four-character magic and a little-endian byte count, then its records.
 */
#include "write_mesh_buffer.hpp"

#include "read_chunk.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace MeshBufferFile;

// Copies the characters byte for byte so the stream's output can be compared with the expected
// byte list.
std::vector< uint8_t > bytes_of(std::string const &s) {
	return std::vector< uint8_t >(s.begin(), s.end());
}

TEST(MeshBufferWriter, PnctFileHasTheExactLayout) {
	MeshBufferWriter< VertexPNCT > writer;
	writer.add_mesh("A", {VertexPNCT{{1.0f, 2.0f, -1.0f}, {0.0f, 0.0f, 1.0f}, {10, 20, 30, 255}, {0.5f, 0.25f}}});
	std::ostringstream to;
	writer.write(to);
	// The 36-byte record is 12 bytes of position, 12 of normal, 4 colour bytes and 8 of texture
	// coordinate, with floats as little-endian IEEE values.
	std::vector< uint8_t > const expected{
		'p', 'n', 'c', 't', 36, 0, 0, 0,                  // vertex chunk, one 36-byte record
		0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40,   //   position x = 1, y = 2
		0x00, 0x00, 0x80, 0xBF,                           //   position z = -1
		0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   //   normal x = 0, y = 0
		0x00, 0x00, 0x80, 0x3F,                           //   normal z = 1
		10, 20, 30, 255,                                  //   colour r, g, b, a at offset 24
		0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E,   //   texture coordinate 0.5, 0.25 at offset 28
		's', 't', 'r', '0', 1, 0, 0, 0, 'A',              // string table "A"
		'i', 'd', 'x', '0', 16, 0, 0, 0,                  // index, one 16-byte record
		0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,   //   name [0, 1), vertices [0, 1)
	};
	EXPECT_EQ(bytes_of(to.str()), expected);
}

// Reads a whole file back with the reader's own chunk order and record types.
template< typename Vertex >
void expect_reads_back(MeshBufferWriter< Vertex > const &writer, std::string const &path) {
	// Chunks must be read in the writer's order (vertices, names, index); the peek then proves
	// nothing follows the index.
	writer.save(path);
	std::ifstream from(path, std::ios::binary);
	std::vector< Vertex > vertices;
	std::vector< char > names;
	std::vector< IndexEntry > index;
	read_chunk(from, Vertex::magic, &vertices);
	read_chunk(from, StringsMagic, &names);
	read_chunk(from, IndexMagic, &index);
	EXPECT_EQ(from.peek(), std::ifstream::traits_type::eof()) << path;
	ASSERT_EQ(vertices.size(), writer.vertices.size()) << path;
	EXPECT_EQ(0, std::memcmp(vertices.data(), writer.vertices.data(), vertices.size() * sizeof(Vertex))) << path;
	EXPECT_EQ(std::string(names.begin(), names.end()), "firstsecond") << path;
	ASSERT_EQ(index.size(), 3u) << path;
	// "first" is 5 characters and 3 vertices, so [0,5) and [0,3); "second" adds 6 and 6, giving
	// [5,11) and [3,9); the empty mesh gets empty ranges at the end.
	uint32_t const expected[3][4]{{0, 5, 0, 3}, {5, 11, 3, 9}, {11, 11, 9, 9}};
	for (size_t i = 0; i < 3; ++i) {
		EXPECT_EQ(index[i].name_begin, expected[i][0]) << path << " entry " << i;
		EXPECT_EQ(index[i].name_end, expected[i][1]) << path << " entry " << i;
		EXPECT_EQ(index[i].vertex_begin, expected[i][2]) << path << " entry " << i;
		EXPECT_EQ(index[i].vertex_end, expected[i][3]) << path << " entry " << i;
	}
}

template< typename Vertex >
MeshBufferWriter< Vertex > three_meshes(Vertex v) {
	MeshBufferWriter< Vertex > writer;
	writer.add_mesh("first", std::vector< Vertex >(3, v));
	// Shifting x makes the second mesh's vertices differ from the first's, so misplaced records
	// fail the memcmp.
	v.position.x += 1.0f;
	writer.add_mesh("second", std::vector< Vertex >(6, v));
	// Even an empty mesh gets its own index entry.
	writer.add_mesh("", {}); // empty name, no vertices
	return writer;
}

TEST(MeshBufferWriter, EveryFormatReadsBackMeshByMesh) {
	std::string const dir = std::string(MAROVANE_TEST_TMP) + "/";
	expect_reads_back(three_meshes(VertexP{{1, 2, 3}}), dir + "formats.p");
	expect_reads_back(three_meshes(VertexPN{{1, 2, 3}, {0, 1, 0}}), dir + "formats.pn");
	expect_reads_back(three_meshes(VertexPNC{{1, 2, 3}, {0, 1, 0}, {1, 2, 3, 4}}), dir + "formats.pnc");
	expect_reads_back(three_meshes(VertexPNCT{{1, 2, 3}, {0, 1, 0}, {1, 2, 3, 4}, {0.5f, 1.0f}}), dir + "formats.pnct");
}

TEST(MeshBufferWriter, FileNameMustCarryTheFormatsExtension) {
	// The reader picks the vertex format from the name, so a mismatch would be unreadable.
	std::string const dir = std::string(MAROVANE_TEST_TMP) + "/";
	struct Case {
		std::string name;
		bool pnc_ok;
	};
	// Sharing a prefix is not enough: "level.pnct" and "level.png" fail for pnc, as does "pnc"
	// with no dot.
	Case const cases[]{{"level.pnc", true}, {"level.pnct", false}, {"level.pn", false}, {"level.p", false}, {"level.png", false}, {"pnc", false}};
	MeshBufferWriter< VertexPNC > writer;
	for (auto const &c : cases) {
		if (c.pnc_ok) {
			EXPECT_NO_THROW(writer.save(dir + c.name)) << c.name;
		} else {
			EXPECT_THROW(writer.save(dir + c.name), std::runtime_error) << c.name;
		}
	}
	// A writer with no meshes still saves under its own format's extension.
	MeshBufferWriter< VertexP > glyphs;
	EXPECT_NO_THROW(glyphs.save(dir + "menu.p"));
	EXPECT_THROW(glyphs.save(dir + "menu.pnct"), std::runtime_error);
}

} // namespace
