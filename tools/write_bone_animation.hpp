#pragma once

// Writer of bone-animation files: "str0" names, "bon0" bones, "frm0" poses (frame-major),
// "act0" named frame ranges and "msh0" skinned vertices. Records are written as given, so a
// test can also make files that the reader has to reject.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace BoneAnimationFile {

constexpr uint32_t NoParent = 0xFFFFFFFF;

struct Bone {
	std::string name;
	uint32_t parent = NoParent;
	glm::mat4x3 inverse_bind_matrix = glm::mat4x3(1.0f);
};

struct Pose {
	glm::vec3 position = glm::vec3(0.0f);
	glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f); // written x, y, z, w
	glm::vec3 scale = glm::vec3(1.0f);
};
static_assert(sizeof(Pose) == 40, "Pose records are 40 bytes.");

struct Animation {
	std::string name;
	uint32_t begin = 0; // first frame
	uint32_t end = 0; // one past the last frame
};

struct Vertex {
	glm::vec3 position = glm::vec3(0.0f);
	glm::vec3 normal = glm::vec3(0.0f, 0.0f, 1.0f);
	glm::u8vec4 color = glm::u8vec4(255);
	glm::vec2 tex_coord = glm::vec2(0.0f);
	glm::vec4 bone_weights = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
	glm::uvec4 bone_indices = glm::uvec4(0);
};
static_assert(sizeof(Vertex) == 68, "Skinned vertex records are 68 bytes.");

struct Contents {
	std::vector<Bone> bones;
	std::vector<Pose> poses; // frame f, bone b at f * bones.size() + b
	std::vector<Animation> animations;
	std::vector<Vertex> vertices;
};

void write(std::ostream &to, Contents const &contents);
void write(std::string const &filename, Contents const &contents);

} // namespace BoneAnimationFile
