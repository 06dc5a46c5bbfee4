// Mesh-buffer files read back into GPU buffers, their checks, and vertex arrays for programs.

#include "MeshBuffer.hpp"
#include "gl_compile_program.hpp"
#include "support/GLTestContext.hpp"
#include "write_mesh_buffer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace MeshBufferFile;
using ::testing::HasSubstr;

namespace {

std::string tmp_path(std::string const &name) {
	// Every file this test writes shares one prefix in the test temporary directory.
	return std::string(MAROVANE_TEST_TMP) + "/mesh_buffer_" + name;
}

// A triangle covering the whole viewport, in any vertex format.
template< typename Vertex >
std::vector< Vertex > covering_triangle(Vertex vertex) {
	// The corners (−1, −1), (3, −1) and (−1, 3) form a right triangle whose legs of length 4
	// contain the whole clip square from −1 to 1, so every pixel is covered; fields other than
	// position are copied from the given vertex.
	std::vector< Vertex > triangle(3, vertex);
	triangle[0].position = glm::vec3(-1.0f, -1.0f, 0.0f);
	triangle[1].position = glm::vec3(3.0f, -1.0f, 0.0f);
	triangle[2].position = glm::vec3(-1.0f, 3.0f, 0.0f);
	return triangle;
}

template< typename Vertex >
std::string save_one_mesh(std::string const &name, Vertex vertex = Vertex{}) {
	MeshBufferWriter< Vertex > writer;
	writer.add_mesh("tri", covering_triangle(vertex));
	std::string const path = tmp_path(name);
	writer.save(path);
	return path;
}

// The attribute names Position, Normal and Color are the ones the mesh buffer binds by name.
std::string const PositionOnlyVertex = "#version 330\nin vec4 Position;\nvoid main() {\n\tgl_Position = Position;\n}\n";
std::string const PositionNormalVertex =
	"#version 330\nin vec4 Position;\nin vec3 Normal;\nout vec3 normal;\nvoid main() {\n\tgl_Position = Position;\n\tnormal = Normal;\n}\n";
std::string const PositionColorVertex =
	"#version 330\nin vec4 Position;\nin vec4 Color;\nout vec4 color;\nvoid main() {\n\tgl_Position = Position;\n\tcolor = Color;\n}\n";
std::string const WhiteFragment = "#version 330\nout vec4 fragColor;\nvoid main() {\n\tfragColor = vec4(1.0);\n}\n";
std::string const NormalFragment = "#version 330\nin vec3 normal;\nout vec4 fragColor;\nvoid main() {\n\tfragColor = vec4(normal, 1.0);\n}\n";
std::string const ColorFragment = "#version 330\nin vec4 color;\nout vec4 fragColor;\nvoid main() {\n\tfragColor = color;\n}\n";

// The base fixture supplies the GL context, build_program, read_pixel and the Width and Height
// used below.
struct MeshBufferTest : GLTestContext {};

} // namespace

TEST_F(MeshBufferTest, FormatFollowsTheExtension) {
	struct Expected {
		std::string path;
		GLint normal_size, color_size, tex_coord_size;
		GLsizei stride;
	};
	// Strides grow with the format: three floats for position make 12, a float normal at 12 makes
	// 24, four colour bytes at 24 make 28, and two float texture coordinates at 28 make 36. A size
	// of 0 marks an attribute the format lacks.
	std::vector< Expected > const cases = {
		{save_one_mesh< VertexP >("a.p"), 0, 0, 0, 12},
		{save_one_mesh< VertexPN >("a.pn"), 3, 0, 0, 24},
		{save_one_mesh< VertexPNC >("a.pnc"), 3, 4, 0, 28},
		{save_one_mesh< VertexPNCT >("a.pnct"), 3, 4, 2, 36},
	};
	for (Expected const &c : cases) {
		MeshBuffer buffer(c.path);
		SCOPED_TRACE(c.path);
		EXPECT_NE(buffer.buffer, 0u);
		EXPECT_EQ(buffer.Position.size, 3);
		EXPECT_EQ(buffer.Position.type, GLenum(GL_FLOAT));
		EXPECT_EQ(buffer.Position.offset, 0u);
		EXPECT_EQ(buffer.Position.stride, c.stride);
		EXPECT_EQ(buffer.Normal.size, c.normal_size);
		EXPECT_EQ(buffer.Color.size, c.color_size);
		EXPECT_EQ(buffer.TexCoord.size, c.tex_coord_size);
		if (c.normal_size) {
			EXPECT_EQ(buffer.Normal.offset, 12u);
		}
		if (c.color_size) {
			EXPECT_EQ(buffer.Color.offset, 24u);
			EXPECT_EQ(buffer.Color.type, GLenum(GL_UNSIGNED_BYTE));
			EXPECT_EQ(buffer.Color.interpretation, MeshBuffer::Attrib::NormalizedFloat);
			EXPECT_EQ(buffer.Color.stride, c.stride);
		}
		if (c.tex_coord_size) {
			EXPECT_EQ(buffer.TexCoord.offset, 28u);
		}
		EXPECT_EQ(buffer.find_mesh("tri").count, 3u);
	}
}

TEST_F(MeshBufferTest, UnknownExtensionIsRejected) {
	// The file is a valid ".p" file under another name: the extension alone decides.
	std::string const p_file = save_one_mesh< VertexP >("b.p");
	// "x.pncx", "x." and a name with no dot at all are refused, though each holds the same valid
	// ".p" bytes.
	for (std::string const name : {"x.png", "x.pncx", "x.", "p"}) {
		std::string const path = tmp_path(name);
		std::ifstream from(p_file, std::ios::binary);
		// Streaming rdbuf copies the file byte for byte.
		std::ofstream(path, std::ios::binary) << from.rdbuf();
		try {
			MeshBuffer buffer(path);
			ADD_FAILURE() << name << " was accepted";
		} catch (std::runtime_error const &error) {
			EXPECT_EQ(std::string(error.what()), "Unknown file type '" + path + "'");
		}
	}
}

TEST_F(MeshBufferTest, BadIndexEntriesAreErrorsAndBoundariesAreValid) {
	struct Case {
		char const *what;
		IndexEntry entry;
		char const *error; // null: loads
	};
	// Three vertices, name table "tri".
	std::vector< Case > const cases = {
		{"vertex end at the total", {0, 3, 0, 3}, nullptr},
		{"empty mesh", {0, 3, 2, 2}, nullptr},
		{"empty name at the table's end", {3, 3, 0, 1}, nullptr},
		{"vertex end one past the total", {0, 3, 0, 4}, "index entry has out-of-range vertex start/count"},
		{"vertex end before begin", {0, 3, 2, 1}, "index entry has out-of-range vertex start/count"},
		{"name end past the table", {0, 4, 0, 3}, "index entry has out-of-range name begin/end"},
		{"name end before begin", {2, 1, 0, 3}, "index entry has out-of-range name begin/end"},
	};
	for (Case const &c : cases) {
		MeshBufferWriter< VertexP > writer;
		writer.add_mesh("tri", covering_triangle(VertexP{}));
		// The only entry is overwritten after add_mesh, so the bad ranges reach the saved file.
		writer.index[0] = c.entry;
		std::string const path = tmp_path("index.p");
		writer.save(path);
		try {
			MeshBuffer buffer(path);
			EXPECT_EQ(c.error, nullptr) << c.what << " loaded";
			// The name is rebuilt from the writer's name table over the entry's range, so the
			// "empty name" case looks up the empty string.
			std::string const name(writer.names.bytes.begin() + c.entry.name_begin, writer.names.bytes.begin() + c.entry.name_end);
			EXPECT_EQ(buffer.find_mesh(name).start, c.entry.vertex_begin) << c.what;
			EXPECT_EQ(buffer.find_mesh(name).count, c.entry.vertex_end - c.entry.vertex_begin) << c.what;
		} catch (std::runtime_error const &error) {
			ASSERT_NE(c.error, nullptr) << c.what << ": " << error.what();
			EXPECT_STREQ(error.what(), c.error) << c.what;
		}
	}
}

TEST_F(MeshBufferTest, DuplicateNameKeepsTheFirstMeshWithOneWarning) {
	MeshBufferWriter< VertexP > writer;
	writer.add_mesh("A", covering_triangle(VertexP{}));
	// The second mesh named "A" has six vertices; the loader keeps the first three-vertex mesh and
	// warns once.
	writer.add_mesh("A", std::vector< VertexP >(6));
	std::string const path = tmp_path("twice.p");
	writer.save(path);
	::testing::internal::CaptureStderr();
	MeshBuffer buffer(path);
	EXPECT_EQ(::testing::internal::GetCapturedStderr(),
		"WARNING: mesh name 'A' in filename '" + path + "' collides with existing mesh.\n");
	EXPECT_EQ(buffer.find_mesh("A").start, 0u);
	EXPECT_EQ(buffer.find_mesh("A").count, 3u);
}

TEST_F(MeshBufferTest, TrailingBytesAreAWarning) {
	std::string const path = save_one_mesh< VertexP >("trailing.p");
	// Appends one byte after valid data; the loader warns but still keeps the mesh.
	std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
	::testing::internal::CaptureStderr();
	MeshBuffer buffer(path);
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING: trailing data in mesh file '" + path + "'\n");
	EXPECT_EQ(buffer.meshes.size(), 1u);
}

TEST_F(MeshBufferTest, MissingFileFailsAtTheFirstChunkHeader) {
	try {
		// A file that cannot be opened is reported by the first chunk read, with the chunk-header
		// message.
		MeshBuffer buffer(tmp_path("does_not_exist.pnc"));
		ADD_FAILURE() << "no exception";
	} catch (std::runtime_error const &error) {
		EXPECT_STREQ(error.what(), "Failed to read chunk header");
	}
}

TEST_F(MeshBufferTest, FindMeshOfAnUnknownNameThrows) {
	MeshBuffer buffer(save_one_mesh< VertexP >("find.p"));
	try {
		buffer.find_mesh("\xff");
		ADD_FAILURE() << "no exception";
	} catch (std::runtime_error const &error) {
		// The unknown name appears inside the message as given.
		EXPECT_EQ(std::string(error.what()), "Looking up mesh '\xff' that doesn't exist.");
	}
}

TEST_F(MeshBufferTest, ProgramInputTheBufferLacksIsAnError) {
	MeshBuffer buffer(save_one_mesh< VertexP >("lacks_normal.p"));
	GLuint const program = build_program(PositionNormalVertex, NormalFragment);
	try {
		// The program needs Normal and the ".p" buffer has none, so building the vertex array
		// throws.
		buffer.make_vertex_array(program);
		ADD_FAILURE() << "no exception";
	} catch (std::runtime_error const &error) {
		EXPECT_STREQ(error.what(), "ERROR: active attribute 'Normal' in program is not bound.");
	}
}

TEST_F(MeshBufferTest, AttributesTheProgramIgnoresAreWarningsAndItStillDraws) {
	MeshBuffer buffer(save_one_mesh< VertexPNCT >("extra.pnct"));
	GLuint const program = build_program(PositionOnlyVertex, WhiteFragment);
	::testing::internal::CaptureStderr();
	GLuint const vao = buffer.make_vertex_array(program);
	// One warning per attribute the program does not use, in the order Normal, Color, TexCoord.
	EXPECT_EQ(::testing::internal::GetCapturedStderr(),
		"WARNING: attribute 'Normal' in mesh buffer isn't active in program.\n"
		"WARNING: attribute 'Color' in mesh buffer isn't active in program.\n"
		"WARNING: attribute 'TexCoord' in mesh buffer isn't active in program.\n");
	ASSERT_NE(vao, 0u);

	// Cleared to black first, so a draw that failed would leave the centre black instead of white.
	glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glUseProgram(program);
	glBindVertexArray(vao);
	MeshBuffer::Mesh const &tri = buffer.find_mesh("tri");
	glDrawArrays(GL_TRIANGLES, GLint(tri.start), GLsizei(tri.count));
	glBindVertexArray(0);
	glUseProgram(0);
	EXPECT_EQ(read_pixel(Width / 2, Height / 2), (std::array< uint8_t, 4 >{255, 255, 255, 255}));
}

// Byte colours reach the shader scaled to 0..1, from the right place in the vertex.
TEST_F(MeshBufferTest, ColoursArriveNormalised) {
	VertexPNC vertex{};
	vertex.color = glm::u8vec4(255, 128, 0, 255);
	MeshBuffer buffer(save_one_mesh< VertexPNC >("colour.pnc", vertex));
	GLuint const program = build_program(PositionColorVertex, ColorFragment);
	::testing::internal::CaptureStderr(); // the unused normal
	GLuint const vao = buffer.make_vertex_array(program);
	::testing::internal::GetCapturedStderr();

	glClear(GL_COLOR_BUFFER_BIT);
	glUseProgram(program);
	glBindVertexArray(vao);
	glDrawArrays(GL_TRIANGLES, 0, 3);
	glBindVertexArray(0);
	glUseProgram(0);
	auto const pixel = read_pixel(Width / 2, Height / 2);
	EXPECT_EQ(pixel[0], 255);
	// 128 / 255 is about 0.502, which reads back as 128 give or take one from rounding.
	EXPECT_NEAR(pixel[1], 128, 1);
	EXPECT_EQ(pixel[2], 0);
}

TEST_F(MeshBufferTest, ApplySetsThePointerTheInterpretationAsks) {
	struct Case {
		MeshBuffer::Attrib::Interpretation interpretation;
		GLint normalized, integer;
	};
	std::vector< Case > const cases = {
		{MeshBuffer::Attrib::Float, GL_FALSE, GL_FALSE},
		{MeshBuffer::Attrib::NormalizedFloat, GL_TRUE, GL_FALSE},
		{MeshBuffer::Attrib::Integer, GL_FALSE, GL_TRUE},
	};
	// The vertex array and buffer are bound because a core profile rejects a vertex attribute
	// pointer with a non-zero offset when no array buffer is bound.
	GLuint vao = 0, vbo = 0;
	glGenVertexArrays(1, &vao);
	glGenBuffers(1, &vbo);
	glBindVertexArray(vao);
	glBindBuffer(GL_ARRAY_BUFFER, vbo);
	for (Case const &c : cases) {
		GLenum const type = c.interpretation == MeshBuffer::Attrib::Float ? GL_FLOAT : GL_UNSIGNED_BYTE;
		// Arguments are size, type, interpretation, stride and offset, applied to attribute slot
		// 2; the byte type is used for the non-float interpretations.
		MeshBuffer::Attrib(4, type, c.interpretation, 36, 28).apply(2);
		GLint size = 0, stride = 0, normalized = -1, integer = -1;
		glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
		glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
		glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
		glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &integer);
		void *offset = nullptr;
		glGetVertexAttribPointerv(2, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
		EXPECT_EQ(size, 4);
		EXPECT_EQ(stride, 36);
		// NormalizedFloat sets the normalised flag, while Integer sets the integer flag, which GL
		// reports only for pointers set up as integer attributes.
		EXPECT_EQ(normalized, c.normalized) << c.interpretation;
		EXPECT_EQ(integer, c.integer) << c.interpretation;
		EXPECT_EQ(reinterpret_cast< uintptr_t >(offset), 28u);
	}
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindVertexArray(0);
	// No call in the loop may have raised a GL error.
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
