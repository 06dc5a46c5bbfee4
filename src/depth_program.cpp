/*
 * Builds a shader program that places meshes with object_to_clip and colours each fragment by its
 * interpolated normal, and stores that one uniform location.
 */
#include "depth_program.hpp"

#include "gl_compile_program.hpp"

namespace {

// 0.5 + 0.5 * Normal maps each component from -1..1 to a 0..1 colour.
char const *const VertexSource = R"glsl(#version 330
uniform mat4 object_to_clip;
layout(location=0) in vec4 Position;
in vec3 Normal;
out vec3 color;
void main() {
	gl_Position = object_to_clip * Position;
	color = 0.5 + 0.5 * Normal;
}
)glsl";

char const *const FragmentSource = R"glsl(#version 330
in vec3 color;
out vec4 fragColor;
void main() {
	fragColor = vec4(color, 1.0);
}
)glsl";

} // namespace

DepthProgram::DepthProgram() {
	program = build_program(VertexSource, FragmentSource);

	object_to_clip_location = glGetUniformLocation(program, "object_to_clip");
}
