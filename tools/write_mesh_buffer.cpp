/*
 * Builds mesh-buffer files, one writer per vertex format. add_mesh appends each named mesh's
 * vertices to one shared array and records its name and vertex range. write emits the vertex,
 * string and index chunks, and save checks the extension before writing through write_file. The
 * explicit instantiations at the end supply the four formats the header declares extern.
 */
#include "write_mesh_buffer.hpp"

#include <limits>
#include <stdexcept>

template< typename Vertex >
void MeshBufferWriter< Vertex >::add_mesh(std::string_view name, std::vector< Vertex > const &mesh_vertices) {
	// Checked before the name or vertices are appended, so a mesh that would push the total past
	// uint32 leaves the writer unchanged.
	if (vertices.size() + mesh_vertices.size() > std::numeric_limits< uint32_t >::max()) {
		throw std::runtime_error("Mesh buffer has too many vertices for 32-bit indices (adding '" + std::string(name) + "').");
	}
	MeshBufferFile::IndexEntry entry;
	StringTable::Range range = names.add(name);
	entry.name_begin = range.begin;
	entry.name_end = range.end;
	entry.vertex_begin = uint32_t(vertices.size());
	vertices.insert(vertices.end(), mesh_vertices.begin(), mesh_vertices.end());
	entry.vertex_end = uint32_t(vertices.size());
	index.emplace_back(entry);
}

template< typename Vertex >
void MeshBufferWriter< Vertex >::write(std::ostream &to) const {
	write_chunk(to, Vertex::magic, vertices);
	write_chunk(to, MeshBufferFile::StringsMagic, names.bytes);
	write_chunk(to, MeshBufferFile::IndexMagic, index);
}

template< typename Vertex >
void MeshBufferWriter< Vertex >::save(std::string const &filename) const {
	if (!filename.ends_with(Vertex::extension)) {
		throw std::runtime_error("Mesh buffer file '" + filename + "' must end in '" + Vertex::extension + "' for its vertex format.");
	}
	write_file(filename, [this](std::ostream &to) { write(to); });
}

template struct MeshBufferWriter< MeshBufferFile::VertexP >;
template struct MeshBufferWriter< MeshBufferFile::VertexPN >;
template struct MeshBufferWriter< MeshBufferFile::VertexPNC >;
template struct MeshBufferWriter< MeshBufferFile::VertexPNCT >;
