/*
 * Loads a mesh file into one OpenGL vertex buffer. The file-name suffix picks the vertex record
 * layout, and then a vertex chunk, a string chunk and an index chunk are read in that order. The
 * index maps each name, a slice of the string chunk, to a range of vertices in the buffer, and the
 * layout is kept as Attrib descriptions. make_vertex_array later turns those descriptions into a
 * vertex array for a given program: it binds each attribute by its input name and throws if any
 * active program input is left unbound.
 */
#include "MeshBuffer.hpp"

#include "MeshBufferFile.hpp"
#include "gl_errors.hpp"
#include "read_chunk.hpp"

#include <cassert>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// False whenever suffix is longer than name, before the subtraction could wrap.
bool ends_with(std::string const &name, std::string const &suffix) {
	return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads the vertex chunk of records of type Vertex, uploads it to the bound-then-unbound buffer
// and returns the vertex count.
template< typename Vertex >
GLuint upload_vertices(std::istream &file, GLuint buffer) {
	std::vector< Vertex > vertices;
	// read_chunk fills vertices from the chunk tagged Vertex::magic; the array-buffer binding goes
	// back to 0 afterwards.
	read_chunk(file, Vertex::magic, &vertices);
	glBindBuffer(GL_ARRAY_BUFFER, buffer);
	glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	return GLuint(vertices.size());
}

} // namespace

MeshBuffer::MeshBuffer(std::string const &filename) {
	// The buffer name is created before any read, so it exists even when a later step throws.
	glGenBuffers(1, &buffer);

	std::ifstream file(filename, std::ios::binary);

	using namespace MeshBufferFile;
	GLuint total = 0;
	// Attributes a branch does not assign keep their defaults; bind_vertex_attribute skips any
	// whose size is 0.
	if (ends_with(filename, VertexP::extension)) {
		total = upload_vertices< VertexP >(file, buffer);
		Position = Attrib(3, GL_FLOAT, Attrib::Float, sizeof(VertexP), offsetof(VertexP, position));
	} else if (ends_with(filename, VertexPN::extension)) {
		total = upload_vertices< VertexPN >(file, buffer);
		Position = Attrib(3, GL_FLOAT, Attrib::Float, sizeof(VertexPN), offsetof(VertexPN, position));
		Normal = Attrib(3, GL_FLOAT, Attrib::Float, sizeof(VertexPN), offsetof(VertexPN, normal));
	} else if (ends_with(filename, VertexPNC::extension)) {
		total = upload_vertices< VertexPNC >(file, buffer);
		Position = Attrib(3, GL_FLOAT, Attrib::Float, sizeof(VertexPNC), offsetof(VertexPNC, position));
		Normal = Attrib(3, GL_FLOAT, Attrib::Float, sizeof(VertexPNC), offsetof(VertexPNC, normal));
		Color = Attrib(4, GL_UNSIGNED_BYTE, Attrib::NormalizedFloat, sizeof(VertexPNC), offsetof(VertexPNC, color));
	} else if (ends_with(filename, VertexPNCT::extension)) {
		total = upload_vertices< VertexPNCT >(file, buffer);
		Position = Attrib(3, GL_FLOAT, Attrib::Float, sizeof(VertexPNCT), offsetof(VertexPNCT, position));
		Normal = Attrib(3, GL_FLOAT, Attrib::Float, sizeof(VertexPNCT), offsetof(VertexPNCT, normal));
		Color = Attrib(4, GL_UNSIGNED_BYTE, Attrib::NormalizedFloat, sizeof(VertexPNCT), offsetof(VertexPNCT, color));
		TexCoord = Attrib(2, GL_FLOAT, Attrib::Float, sizeof(VertexPNCT), offsetof(VertexPNCT, tex_coord));
	} else {
		throw std::runtime_error("Unknown file type '" + filename + "'");
	}

	// These chunks must follow the vertices in this order: strings, then the index.
	std::vector< char > strings;
	read_chunk(file, StringsMagic, &strings);
	std::vector< IndexEntry > index;
	read_chunk(file, IndexMagic, &index);

	for (IndexEntry const &entry : index) {
		// Both ranges are half-open. An entry with vertices 6 to 12 becomes a mesh with start 6
		// and count 6, and vertex_end may equal total but not exceed it.
		if (!(entry.name_begin <= entry.name_end && entry.name_end <= strings.size())) {
			throw std::runtime_error("index entry has out-of-range name begin/end");
		}
		if (!(entry.vertex_begin <= entry.vertex_end && entry.vertex_end <= total)) {
			throw std::runtime_error("index entry has out-of-range vertex start/count");
		}
		std::string name(strings.begin() + entry.name_begin, strings.begin() + entry.name_end);
		Mesh mesh;
		mesh.start = entry.vertex_begin;
		mesh.count = entry.vertex_end - entry.vertex_begin;
		// emplace leaves an existing entry in place, so the first mesh with a name wins and later
		// duplicates only print a warning.
		bool const inserted = meshes.emplace(name, mesh).second;
		if (!inserted) {
			std::cerr << "WARNING: mesh name '" + name + "' in filename '" + filename + "' collides with existing mesh." << std::endl;
		}
	}

	if (file.peek() != std::istream::traits_type::eof()) {
		std::cerr << "WARNING: trailing data in mesh file '" << filename << "'" << std::endl;
	}
}

MeshBuffer::Mesh const &MeshBuffer::find_mesh(std::string const &name) const {
	auto found = meshes.find(name);
	if (found == meshes.end()) {
		throw std::runtime_error("Looking up mesh '" + name + "' that doesn't exist.");
	}
	return found->second;
}

void MeshBuffer::Attrib::apply(GLuint location) const {
	// With a buffer bound to GL_ARRAY_BUFFER, the pointer argument is a byte offset into that
	// buffer.
	void const *pointer = reinterpret_cast< void const * >(uintptr_t(offset));
	switch (interpretation) {
		case Float:
			glVertexAttribPointer(location, size, type, GL_FALSE, stride, pointer);
			return;
		case NormalizedFloat:
			glVertexAttribPointer(location, size, type, GL_TRUE, stride, pointer);
			return;
		case Integer:
			glVertexAttribIPointer(location, size, type, stride, pointer);
			return;
	}
	assert(false && "Invalid interpretation.");
}

void bind_vertex_attribute(GLuint program, char const *name, MeshBuffer::Attrib const &attrib, std::set< GLuint > &bound) {
	// Size 0 marks an attribute the file's layout lacks. A layout attribute the program does not
	// use draws a warning and is skipped.
	if (attrib.size == 0) return;
	GLint const location = glGetAttribLocation(program, name);
	if (location == -1) {
		std::cerr << "WARNING: attribute '" << name << "' in mesh buffer isn't active in program." << std::endl;
		return;
	}
	attrib.apply(GLuint(location));
	glEnableVertexAttribArray(GLuint(location));
	bound.insert(GLuint(location));
}

void check_active_attributes_bound(GLuint program, std::set< GLuint > const &bound) {
	GLint active = 0;
	glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &active);
	assert(active >= 0 && "Doesn't makes sense to have negative active attributes.");
	for (GLint i = 0; i < active; ++i) {
		GLchar name[100];
		GLint size = 0;
		GLenum type = 0;
		glGetActiveAttrib(program, GLuint(i), sizeof(name), nullptr, &size, &type, name);
		// Forces termination in case the name filled the whole buffer.
		name[sizeof(name) - 1] = '\0';
		GLint const location = glGetAttribLocation(program, name);
		// Any program input that no mesh attribute fed makes this throw.
		if (!bound.count(GLuint(location))) {
			throw std::runtime_error("ERROR: active attribute '" + std::string(name) + "' in program is not bound.");
		}
	}
}

GLuint MeshBuffer::make_vertex_array(GLuint program) const {
	GLuint vao = 0;
	glGenVertexArrays(1, &vao);
	glBindVertexArray(vao);
	std::set< GLuint > bound;

	// The buffer must be bound while the attribute pointers are set, because each pointer records
	// the buffer bound at that moment; the caller owns the returned vertex array name.
	glBindBuffer(GL_ARRAY_BUFFER, buffer);
	bind_vertex_attribute(program, "Position", Position, bound);
	bind_vertex_attribute(program, "Normal", Normal, bound);
	bind_vertex_attribute(program, "Color", Color, bound);
	bind_vertex_attribute(program, "TexCoord", TexCoord, bound);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindVertexArray(0);

	check_active_attributes_bound(program, bound);
	return vao;
}
