/*
 * Builds the shader program for skinned, vertex-coloured meshes and looks up its uniform
 * locations. The vertex stage blends up to four bone matrices per vertex, chosen by BoneIndices
 * and scaled by BoneWeights, and applies the blend to both position and normal. It then places the
 * result in clip space with object_to_clip, and in world space with object_to_light and
 * normal_to_light. The caller uploads the bones and matrices to these locations.
 */
#include "bone_vertex_color_program.hpp"

#include "gl_compile_program.hpp"

namespace {

// Each bone is a mat4x3, a 4x4 affine matrix without its last row; mat3 of a bone keeps only its
// rotation and scale, for the normal. The weights are used as given, with no normalising.
char const *const VertexSource = R"glsl(#version 330
uniform mat4 object_to_clip;
uniform mat4x3 object_to_light;
uniform mat3 normal_to_light;
uniform mat4x3 bones[40];
layout(location=0) in vec4 Position;
in vec3 Normal;
in vec4 Color;
in vec4 BoneWeights;
in uvec4 BoneIndices;
out vec3 position;
out vec3 normal;
out vec4 color;
void main() {
	vec3 blended_Position = 
		( BoneWeights.x * bones[ BoneIndices.x ]
		+ BoneWeights.y * bones[ BoneIndices.y ]
		+ BoneWeights.z * bones[ BoneIndices.z ]
		+ BoneWeights.w * bones[ BoneIndices.w ] ) * Position;
	vec3 blended_Normal = 
		( BoneWeights.x * mat3(bones[ BoneIndices.x ])
		+ BoneWeights.y * mat3(bones[ BoneIndices.y ])
		+ BoneWeights.z * mat3(bones[ BoneIndices.z ])
		+ BoneWeights.w * mat3(bones[ BoneIndices.w ]) ) * Normal;
	gl_Position = object_to_clip * vec4(blended_Position, 1.0);
	position = object_to_light * vec4(blended_Position, 1.0);
	normal = normal_to_light * blended_Normal;
	color = Color;
}
)glsl";

char const *const FragmentSource = R"glsl(#version 330
uniform vec3 sun_direction;
uniform vec3 sun_color;
uniform vec3 sky_direction;
uniform vec3 sky_color;
in vec3 position;
in vec3 normal;
in vec4 color;
out vec4 fragColor;
void main() {
	vec3 total_light = vec3(0.0, 0.0, 0.0);
	vec3 n = normalize(normal);
	{ //sky (hemisphere) light:
		vec3 l = sky_direction;
		float nl = 0.5 + 0.5 * dot(n,l);
		total_light += nl * sky_color;
	}
	{ //sun (directional) light:
		vec3 l = sun_direction;
		float nl = max(0.0, dot(n,l));
		total_light += nl * sun_color;
	}
	fragColor = vec4(color.rgb * 0.5, color.a);
}
)glsl";

} // namespace

BoneVertexColorProgram::BoneVertexColorProgram() {
	program = build_program(VertexSource, FragmentSource);

	object_to_clip_location = glGetUniformLocation(program, "object_to_clip");
	object_to_light_location = glGetUniformLocation(program, "object_to_light");
	normal_to_light_location = glGetUniformLocation(program, "normal_to_light");
	// This is the location of element 0; all 40 matrices are uploaded there as one array.
	bones_location = glGetUniformLocation(program, "bones");
	sun_direction_location = glGetUniformLocation(program, "sun_direction");
	sun_color_location = glGetUniformLocation(program, "sun_color");
	sky_direction_location = glGetUniformLocation(program, "sky_direction");
	sky_color_location = glGetUniformLocation(program, "sky_color");
}
