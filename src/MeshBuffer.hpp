#pragma once

// One vertex buffer on the GPU holding many named meshes, each a run of vertices drawn as
// triangles, read from a mesh file whose extension (".p", ".pn", ".pnc", ".pnct") says which
// attributes it carries. Drawing code asks for a mesh by name and for a vertex array that feeds
// this buffer to a given program.

#include "GL.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>

struct MeshBuffer {
	// Where one attribute sits in the interleaved vertex; size 0 means the file lacks it.
	struct Attrib {
		enum Interpretation : uint32_t {
			Float = 0,           // components reach the shader as they are
			NormalizedFloat = 1, // integer components mapped to 0..1 (colours)
			Integer = 2,         // integer components reach the shader as integers
		};

		Attrib() = default;
		Attrib(GLint size_, GLenum type_, Interpretation interpretation_, GLsizei stride_, GLuint offset_)
			: size(size_), type(type_), interpretation(interpretation_), stride(stride_), offset(offset_) {}

		GLint size = 0;  // components, 1-4
		GLenum type = 0; // GL_FLOAT, GL_UNSIGNED_BYTE, ...
		Interpretation interpretation = Float;
		GLsizei stride = 0; // bytes from one vertex to the next
		GLuint offset = 0;  // bytes from the start of the vertex

		// Sets the attribute pointer of location; the vertex array and GL_ARRAY_BUFFER must be bound.
		void apply(GLuint location) const;
	};

	struct Mesh {
		GLuint start = 0; // first vertex
		GLuint count = 0; // vertices
	};

	// Loads filename (built with data_file_path) and uploads its vertices; needs a current context.
	explicit MeshBuffer(std::string const &filename);
	MeshBuffer(MeshBuffer const &) = delete;
	MeshBuffer &operator=(MeshBuffer const &) = delete;

	GLuint buffer = 0;
	Attrib Position;
	Attrib Normal;
	Attrib Color;
	Attrib TexCoord;
	std::map<std::string, Mesh> meshes;

	// Throws "Looking up mesh '<name>' that doesn't exist." for an unknown name.
	Mesh const &find_mesh(std::string const &name) const;

	// A vertex array feeding this buffer to program. Attributes the program ignores are a
	// warning; an active program input that the buffer cannot feed throws.
	GLuint make_vertex_array(GLuint program) const;
};

// The two halves of making a vertex array, shared by every buffer that makes one: bind one
// attribute where the program takes it (a warning where it doesn't), then insist that every
// active program input got a binding.
void bind_vertex_attribute(GLuint program, char const *name, MeshBuffer::Attrib const &attrib, std::set< GLuint > &bound);
void check_active_attributes_bound(GLuint program, std::set< GLuint > const &bound);
