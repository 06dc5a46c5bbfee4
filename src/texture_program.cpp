/*
 * Builds the GLSL program for textured, vertex-coloured geometry lit by a sky, a sun and a
 * shadowed spot light, and records where each uniform lives. The vertex shader carries positions
 * and normals into light space and also into the spot light's projective space. The fragment
 * shader adds the three light terms, multiplies them by the vertex colour and scales the result by
 * the texture sample. The constructor links both sources, looks up the uniform locations and binds
 * the two samplers to fixed units, so callers only set the remaining uniforms before drawing.
 */
#include "texture_program.hpp"

#include "gl_compile_program.hpp"
#include "gl_errors.hpp"

namespace {

// object_to_light is a mat4x3, so multiplying the vec4 Position yields a vec3 directly.
// spotPosition stays homogeneous so that textureProj can divide by its w later.
char const *const VertexSource = R"glsl(#version 330
uniform mat4 object_to_clip;
uniform mat4x3 object_to_light;
uniform mat3 normal_to_light;
uniform mat4 light_to_spot;
layout(location=0) in vec4 Position;
in vec3 Normal;
in vec4 Color;
in vec2 TexCoord;
out vec3 position;
out vec3 normal;
out vec4 color;
out vec2 texCoord;
out vec4 spotPosition;
void main() {
	gl_Position = object_to_clip * Position;
	position = object_to_light * Position;
	spotPosition = light_to_spot * vec4(position, 1.0);
	normal = normal_to_light * Normal;
	color = Color;
	texCoord = TexCoord;
}
)glsl";

char const *const FragmentSource = R"glsl(#version 330
uniform vec3 sun_direction;
uniform vec3 sun_color;
uniform vec3 sky_direction;
uniform vec3 sky_color;
uniform vec3 spot_position;
uniform vec3 spot_direction;
uniform vec3 spot_color;
uniform vec2 spot_outer_inner;
uniform sampler2D tex;
uniform sampler2DShadow spot_depth_tex;
in vec3 position;
in vec3 normal;
in vec4 color;
in vec2 texCoord;
in vec4 spotPosition;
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
	{ //spot (point with fov + shadow map) light:
		vec3 l = normalize(spot_position - position);
		float nl = max(0.0, dot(n,l));
		//TODO: look up shadow map
		float d = dot(l,-spot_direction);
		float amt = smoothstep(spot_outer_inner.x, spot_outer_inner.y, d);
		float shadow = textureProj(spot_depth_tex, spotPosition);
		total_light += shadow * nl * amt * spot_color;
	}
	fragColor = texture(tex, texCoord) * vec4(color.rgb * total_light, color.a);
}
)glsl";

} // namespace

TextureProgram::TextureProgram() {
	program = build_program(VertexSource, FragmentSource);

	object_to_clip_location = glGetUniformLocation(program, "object_to_clip");
	object_to_light_location = glGetUniformLocation(program, "object_to_light");
	normal_to_light_location = glGetUniformLocation(program, "normal_to_light");
	sun_direction_location = glGetUniformLocation(program, "sun_direction");
	sun_color_location = glGetUniformLocation(program, "sun_color");
	sky_direction_location = glGetUniformLocation(program, "sky_direction");
	sky_color_location = glGetUniformLocation(program, "sky_color");
	spot_position_location = glGetUniformLocation(program, "spot_position");
	spot_direction_location = glGetUniformLocation(program, "spot_direction");
	spot_color_location = glGetUniformLocation(program, "spot_color");
	spot_outer_inner_location = glGetUniformLocation(program, "spot_outer_inner");
	light_to_spot_location = glGetUniformLocation(program, "light_to_spot");

	// The samplers never change units, so they are set once here.
	glUseProgram(program);
	// glUniform1i writes to the program currently in use, hence the glUseProgram just above.
	// Drawing code must bind the colour texture to unit 0 and the shadow map to unit 1.
	glUniform1i(glGetUniformLocation(program, "tex"), 0);
	glUniform1i(glGetUniformLocation(program, "spot_depth_tex"), 1);
	// Leaves no program current, so later state changes do not land on this one by accident.
	glUseProgram(0);

	GL_ERRORS();
}
