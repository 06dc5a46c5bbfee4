#pragma once

// Writes mesh-buffer files, the counterpart of MeshBuffer. One writer per vertex format of
// src/MeshBufferFile.hpp: MeshBufferWriter< MeshBufferFile::VertexPNC > makes ".pnc" files, etc.
// The fields are exactly the three chunks, so a test can also bend them into a malformed file.

#include "write_chunk.hpp"

#include "MeshBufferFile.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

template< typename Vertex >
struct MeshBufferWriter {
	std::vector< Vertex > vertices;                  // the vertex chunk, Vertex::magic
	StringTable names;                               // "str0"
	std::vector< MeshBufferFile::IndexEntry > index; // "idx0"

	// Appends one named mesh: a run of vertices drawn as triangles (three per triangle).
	void add_mesh(std::string_view name, std::vector< Vertex > const &mesh_vertices);

	void write(std::ostream &to) const;
	// The reader picks the format by extension, so filename must end in Vertex::extension.
	void save(std::string const &filename) const;
};

extern template struct MeshBufferWriter< MeshBufferFile::VertexP >;
extern template struct MeshBufferWriter< MeshBufferFile::VertexPN >;
extern template struct MeshBufferWriter< MeshBufferFile::VertexPNC >;
extern template struct MeshBufferWriter< MeshBufferFile::VertexPNCT >;
