/*
 * Checks the collision-mesh loader against files made by CollisionMeshWriter or written chunk by
 * chunk: what it reads back, the range checks on every index entry and triangle, and its warnings
 * and errors. load() builds a buffer from a path, turns a thrown std::runtime_error into a string
 * and captures stderr, so each test compares the error, the warning text and the buffer. The chunk
 * cases show what the loader expects: positions first and, after the names, an index chunk.
 */
#include "CollisionMeshBuffer.hpp"
#include "write_collision_mesh.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names are fixed under MAROVANE_TEST_TMP, so a test that reuses a name overwrites the file
// each time.
std::string tmp_path(std::string const &name) {
	return std::string(MAROVANE_TEST_TMP) + "/" + name;
}

// When loading threw, buffer is empty and error holds the message; on success error is empty.
struct Loaded {
	std::optional< CollisionMeshBuffer > buffer;
	std::string error;
	std::string stderr_text;
};

Loaded load(std::string const &path) {
	Loaded loaded;
	testing::internal::CaptureStderr();
	testing::internal::CaptureStdout();
	try {
		// emplace constructs in place, so a throwing constructor leaves the optional empty.
		loaded.buffer.emplace(path);
	} catch (std::runtime_error const &e) {
		loaded.error = e.what();
	}
	// Stdout is captured and dropped; only the warnings on stderr are compared.
	testing::internal::GetCapturedStdout();
	loaded.stderr_text = testing::internal::GetCapturedStderr();
	return loaded;
}

// Two meshes over 7 positions and 3 triangles; names "floorCL" then "rock", 11 name bytes.
CollisionMeshWriter two_meshes() {
	// add_mesh takes indices local to its mesh, and the stored triangles are shifted past the
	// positions before it. That gives 4 + 3 positions and 2 + 1 triangles, and 'floorCL' and
	// 'rock' give 7 + 4 name bytes.
	CollisionMeshWriter writer;
	writer.add_mesh("floorCL", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
	writer.add_mesh("rock", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}});
	return writer;
}

TEST(CollisionMeshBuffer, ReadsWhatTheWriterWrote) {
	std::string const path = tmp_path("two_meshes.collision");
	CollisionMeshWriter writer = two_meshes();
	// It is added after both meshes, so its empty ranges start at the totals so far: vertex 7 and
	// triangle 3.
	writer.add_mesh("", {}, {}); // an empty name is a valid name
	writer.save(path);

	Loaded loaded = load(path);
	ASSERT_EQ(loaded.error, "");
	EXPECT_EQ(loaded.stderr_text, "");
	CollisionMeshBuffer const &buffer = *loaded.buffer;

	EXPECT_EQ(buffer.positions, writer.positions);
	// Triangle indices are absolute: the second mesh's triangle is shifted past the first's 4 positions.
	std::vector< glm::uvec3 > const triangles{{0, 1, 2}, {1, 3, 2}, {4, 5, 6}};
	EXPECT_EQ(buffer.triangles, triangles);
	ASSERT_EQ(buffer.meshes.size(), 3u);

	struct Expected {
		char const *name;
		uint32_t vertex_start, vertex_count, triangle_start, triangle_count;
	};
	Expected const expected[]{
		{"floorCL", 0, 4, 0, 2},
		{"rock", 4, 3, 2, 1},
		{"", 7, 0, 3, 0},
	};
	for (auto const &e : expected) {
		CollisionMeshBuffer::Mesh const &mesh = buffer.lookup(e.name);
		EXPECT_EQ(mesh.vertex_start, e.vertex_start) << e.name;
		EXPECT_EQ(mesh.vertex_count, e.vertex_count) << e.name;
		EXPECT_EQ(mesh.triangle_start, e.triangle_start) << e.name;
		EXPECT_EQ(mesh.triangle_count, e.triangle_count) << e.name;
	}
}

TEST(CollisionMeshBuffer, LookupOfAnUnknownNameThrows) {
	std::string const path = tmp_path("lookup.collision");
	two_meshes().save(path);
	CollisionMeshBuffer buffer(path);
	try {
		// 'floor' is a prefix of 'floorCL', yet lookup throws, so names must match whole.
		buffer.lookup("floor");
		FAIL() << "expected an exception";
	} catch (std::runtime_error const &e) {
		EXPECT_EQ(std::string(e.what()), "Looking up mesh 'floor' that doesn't exist.");
	}
}

struct EntryCase {
	char const *what;
	// The cases read these six numbers as begin/end pairs for name bytes, vertices and triangles,
	// in that order.
	CollisionMeshBuffer::IndexEntry entry; // replaces the first entry of two_meshes()
	char const *error;                     // empty: loads
};

TEST(CollisionMeshBuffer, ChecksEveryIndexEntryRange) {
	// two_meshes(): 11 name bytes, 7 positions, 3 triangles.
	char const *const Name = "index entry has out-of-range name begin/end";
	char const *const Vertex = "index entry has out-of-range vertex start/count";
	char const *const Triangle = "index entry has out-of-range triangle start/count";
	// An end may equal the table's size but not pass it, and a begin may not exceed its end. When
	// several ranges are bad, the first in name, vertex, triangle order is reported.
	std::vector< EntryCase > const cases{
		{"the written entry", {0, 7, 0, 4, 0, 2}, ""},
		{"empty name at the table's end", {11, 11, 0, 4, 0, 2}, ""},
		{"name begin > end", {5, 4, 0, 4, 0, 2}, Name},
		{"name end one past the table", {0, 12, 0, 4, 0, 2}, Name},
		{"vertex end = count", {0, 7, 0, 7, 0, 2}, ""},
		{"vertex end one past", {0, 7, 0, 8, 0, 2}, Vertex},
		{"vertex begin > end, both inside", {0, 7, 3, 1, 0, 2}, Vertex},
		{"empty vertex range at the end", {0, 7, 7, 7, 0, 2}, ""},
		{"triangle end = count", {0, 7, 0, 4, 0, 3}, ""},
		{"triangle end one past", {0, 7, 0, 4, 0, 4}, Triangle},
		{"triangle begin > end, both inside", {0, 7, 0, 4, 2, 1}, Triangle},
		{"name checked before vertices", {0, 12, 0, 8, 0, 4}, Name},
		{"vertices checked before triangles", {0, 7, 0, 8, 0, 4}, Vertex},
	};
	for (auto const &c : cases) {
		std::string const path = tmp_path("entry.collision");
		CollisionMeshWriter writer = two_meshes();
		// Only mesh 0's entry is replaced; the entry for 'rock' stays as written.
		writer.index[0] = c.entry;
		writer.save(path);
		Loaded loaded = load(path);
		EXPECT_EQ(loaded.error, c.error) << c.what;
	}
}

TEST(CollisionMeshBuffer, RejectsATriangleThatPointsPastThePositions) {
	// The collision world would hand this index to the physics library, which reads it unchecked.
	std::string const path = tmp_path("bad_triangle.collision");
	CollisionMeshWriter writer = two_meshes();
	// triangles[2] belongs to rock and is stored with absolute indices. The message gives its
	// place in the whole triangle table.
	writer.triangles[2] = glm::uvec3(4, 5, 7); // 7 positions: index 7 is one past
	writer.save(path);
	EXPECT_EQ(load(path).error, "index entry for mesh 'rock' has triangle 2 with vertex index 7 past the 7 positions");

	// Restoring the triangle lets the same file load, so that index was the only fault.
	writer.triangles[2] = glm::uvec3(4, 5, 6);
	writer.save(path);
	EXPECT_EQ(load(path).error, "");
}

TEST(CollisionMeshBuffer, DuplicateNameKeepsTheFirstEntryAndWarns) {
	std::string const path = tmp_path("duplicate.collision");
	CollisionMeshWriter writer;
	writer.add_mesh("dup", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	// The two meshes have the same name but different sizes: the second has 4 positions and 2
	// triangles, so the counts show which entry was kept.
	writer.add_mesh("dup", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, {{0, 1, 2}, {1, 3, 2}});
	writer.save(path);

	Loaded loaded = load(path);
	ASSERT_EQ(loaded.error, "");
	EXPECT_EQ(loaded.stderr_text, "WARNING: mesh name 'dup' in filename '" + path + "' collides with existing mesh.\n");
	ASSERT_EQ(loaded.buffer->meshes.size(), 1u);
	auto const &mesh = loaded.buffer->lookup("dup");
	EXPECT_EQ(mesh.vertex_start, 0u);
	EXPECT_EQ(mesh.vertex_count, 3u);
	EXPECT_EQ(mesh.triangle_count, 1u);
}

TEST(CollisionMeshBuffer, TrailingByteWarnsAndTheBufferStaysValid) {
	std::string const path = tmp_path("trailing.collision");
	write_file(path, [](std::ostream &to) {
		two_meshes().write(to);
		// One zero byte is written after the last chunk.
		to.put('\0');
	});
	Loaded loaded = load(path);
	ASSERT_EQ(loaded.error, "");
	EXPECT_EQ(loaded.stderr_text, "WARNING: trailing data in mesh file '" + path + "'\n");
	// rock still starts at triangle 2, so the trailing byte changed nothing that was read.
	EXPECT_EQ(loaded.buffer->lookup("rock").triangle_start, 2u);
}

TEST(CollisionMeshBuffer, ChunkErrorsLeaveTheLoader) {
	struct Case {
		char const *what;
		std::function< void(std::ostream &) > write;
		char const *error;
	};
	std::vector< Case > const cases{
		{"no chunks at all", [](std::ostream &) {}, "Failed to read chunk header"},
		{"normals first", [](std::ostream &to) {
			 write_chunk(to, "n...", std::vector< glm::vec3 >{});
			 write_chunk(to, "p...", std::vector< glm::vec3 >{});
		 }, "Unexpected magic number in chunk"},
		{"no index chunk", [](std::ostream &to) {
			 auto writer = two_meshes();
			 write_chunk(to, "p...", writer.positions);
			 write_chunk(to, "n...", writer.normals);
			 write_chunk(to, "tri0", writer.triangles);
			 write_chunk(to, "str0", writer.names.bytes);
		 }, "Failed to read chunk header"},
		{"index records of 16 bytes", [](std::ostream &to) {
			 write_chunk(to, "p...", std::vector< glm::vec3 >{});
			 write_chunk(to, "n...", std::vector< glm::vec3 >{});
			 write_chunk(to, "tri0", std::vector< glm::uvec3 >{});
			 write_chunk(to, "str0", std::vector< char >{});
			 write_chunk(to, "idxA", std::vector< glm::uvec4 >{glm::uvec4(0)});
		 }, "Size of chunk not divisible by element size"},
	};
	for (auto const &c : cases) {
		std::string const path = tmp_path("chunks.collision");
		write_file(path, c.write);
		EXPECT_EQ(load(path).error, c.error) << c.what;
	}
	// A missing file reads like an empty one: the first header read fails.
	EXPECT_EQ(load(tmp_path("no_such_file.collision")).error, "Failed to read chunk header");
}

TEST(CollisionMeshWriter, RejectsATriangleOutsideItsMesh) {
	CollisionMeshWriter writer;
	// Index 3 passes the mesh's 3 positions, so the writer throws before adding any index entry.
	EXPECT_THROW(writer.add_mesh("x", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}), std::runtime_error);
	EXPECT_TRUE(writer.index.empty());
}

} // namespace
