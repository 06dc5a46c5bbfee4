#pragma once

// Records of a mesh-buffer file (".p", ".pn", ".pnc", ".pnct"), shared by the reader (MeshBuffer)
// and the writers in tools/, so the two cannot disagree about a layout.
// File: vertex chunk (magic by extension), "str0" string table, "idx0" mesh index.
// No OpenGL here: the writers and the data builder link no display libraries.

#include <glm/glm.hpp>

#include <cstddef>
#include <cstdint>

namespace MeshBufferFile {

struct VertexP {
	static constexpr char const *magic = "p...";
	static constexpr char const *extension = ".p";
	glm::vec3 position;
};
static_assert(sizeof(VertexP) == 12, "VertexP is packed in files.");

struct VertexPN {
	static constexpr char const *magic = "pn..";
	static constexpr char const *extension = ".pn";
	glm::vec3 position;
	glm::vec3 normal;
};
static_assert(sizeof(VertexPN) == 24, "VertexPN is packed in files.");
static_assert(offsetof(VertexPN, normal) == 12);

struct VertexPNC {
	static constexpr char const *magic = "pnc.";
	static constexpr char const *extension = ".pnc";
	glm::vec3 position;
	glm::vec3 normal;
	glm::u8vec4 color; // r, g, b, a
};
static_assert(sizeof(VertexPNC) == 28, "VertexPNC is packed in files.");
static_assert(offsetof(VertexPNC, normal) == 12 && offsetof(VertexPNC, color) == 24);

struct VertexPNCT {
	static constexpr char const *magic = "pnct";
	static constexpr char const *extension = ".pnct";
	glm::vec3 position;
	glm::vec3 normal;
	glm::u8vec4 color; // r, g, b, a
	glm::vec2 tex_coord;
};
static_assert(sizeof(VertexPNCT) == 36, "VertexPNCT is packed in files.");
static_assert(offsetof(VertexPNCT, normal) == 12 && offsetof(VertexPNCT, color) == 24 && offsetof(VertexPNCT, tex_coord) == 28);

constexpr char const *StringsMagic = "str0";
constexpr char const *IndexMagic = "idx0";

// One named mesh: name bytes [name_begin, name_end) of the string table, vertices [vertex_begin, vertex_end).
struct IndexEntry {
	uint32_t name_begin;
	uint32_t name_end;
	uint32_t vertex_begin;
	uint32_t vertex_end;
};
static_assert(sizeof(IndexEntry) == 16, "IndexEntry is packed in files.");

} // namespace MeshBufferFile
