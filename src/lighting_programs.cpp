// The four lighting programs' load handles, defined together in one place: the order of their
// steps is then fixed (definition order within one file), and linking the one program the screens
// use pulls in the three that none of them draws with, so a broken shader of any of the four
// still stops the client at start-up.

#include "bone_vertex_color_program.hpp"
#include "depth_program.hpp"
#include "texture_program.hpp"
#include "vertex_color_program.hpp"

Load<VertexColorProgram> vertex_color_program(LoadTagBase, []() {
	return new VertexColorProgram();
});

Load<BoneVertexColorProgram> bone_vertex_color_program(LoadTagBase, []() {
	return new BoneVertexColorProgram();
});

Load<TextureProgram> texture_program(LoadTagBase, []() {
	return new TextureProgram();
});

Load<DepthProgram> depth_program(LoadTagBase, []() {
	return new DepthProgram();
});
