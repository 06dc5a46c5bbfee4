/*
 * Loads a skinned mesh file into bones, per-frame poses, named frame ranges and a vertex buffer,
 * and plays those ranges back as per-bone skinning matrices. read() pulls the chunks in a fixed
 * order (strings, bones, frames, animations, mesh), checking each index against what came before,
 * and the constructor then copies the returned vertices into a GL buffer. An AnimationPlayer
 * points at one BoneAnimation and one of its Animations, which must outlive it. update() advances
 * a 0..1 position, current_frame() maps it to a frame, and skin_matrices() walks the bone chain
 * for that frame before upload_bones() sends the result to a uniform array.
 */
#include "BoneAnimation.hpp"

#include "GL.hpp"
#include "gl_errors.hpp"
#include "read_chunk.hpp"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>

namespace {

// One bone as stored in the file: a half-open name range in the string chunk, the parent index,
// then 12 floats of the inverse bind matrix, 4 + 4 + 4 + 48 = 60 bytes, so read_chunk can copy
// records straight in.
struct BoneRecord {
	uint32_t name_begin;
	uint32_t name_end;
	uint32_t parent;
	glm::mat4x3 inverse_bind_matrix;
};
static_assert(sizeof(BoneRecord) == 60, "Bone records are 60 bytes in the file.");

struct AnimationRecord {
	uint32_t name_begin;
	uint32_t name_end;
	uint32_t begin;
	uint32_t end;
};
static_assert(sizeof(AnimationRecord) == 16, "Animation records are 16 bytes in the file.");

// The half-open range [begin, end) must lie inside the strings; begin == end gives an empty name.
bool name_in_range(std::vector<char> const &strings, uint32_t begin, uint32_t end) {
	return begin <= end && end <= strings.size();
}

std::string name_from(std::vector<char> const &strings, uint32_t begin, uint32_t end) {
	return std::string(strings.begin() + begin, strings.begin() + end);
}

// A pose as the 4x3 matrix parent <- bone.
glm::mat4 pose_matrix(BoneAnimation::PoseFrame const &pose) {
	glm::mat3 const r = glm::mat3_cast(pose.rotation);
	return glm::mat4(
		glm::vec4(r[0] * pose.scale.x, 0.0f),
		glm::vec4(r[1] * pose.scale.y, 0.0f),
		glm::vec4(r[2] * pose.scale.z, 0.0f),
		glm::vec4(pose.position, 1.0f)
	);
}

} // namespace

BoneAnimation::BoneAnimation(std::string const &filename) {
	std::vector<Vertex> const vertices = read(filename);

	// glBufferData copies the vertices, so the local vector can go away when the constructor
	// returns.
	glGenBuffers(1, &buffer);
	glBindBuffer(GL_ARRAY_BUFFER, buffer);
	glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
	glBindBuffer(GL_ARRAY_BUFFER, 0);

	GL_ERRORS();
}

std::vector<BoneAnimation::Vertex> BoneAnimation::read(std::string const &filename) {
	std::cout << "Reading bone-based animation from '" << filename << "'." << std::endl;
	std::ifstream file(filename, std::ios::binary);

	std::vector<char> strings;
	read_chunk(file, "str0", &strings);

	std::vector<BoneRecord> bone_records;
	read_chunk(file, "bon0", &bone_records);
	bones.clear();
	bones.reserve(bone_records.size());
	for (auto const &record : bone_records) {
		if (!name_in_range(strings, record.name_begin, record.name_end)) {
			throw std::runtime_error("bone has out-of-range name begin/end");
		}
		// Requiring the parent to be an earlier record makes parents precede children, which
		// skin_matrices() relies on when it walks bones in order; a bone naming itself or a later
		// bone is rejected.
		if (record.parent != NoParent && record.parent >= bones.size()) {
			throw std::runtime_error("bone has invalid parent");
		}
		bones.emplace_back(Bone{name_from(strings, record.name_begin, record.name_end), record.parent, record.inverse_bind_matrix});
	}
	// Every frame holds one pose per bone, so without bones there is no frame count at all.
	if (bones.empty()) {
		throw std::runtime_error("Bone animation file '" + filename + "' has no bones.");
	}

	read_chunk(file, "frm0", &frames);
	// For example, 3 bones and 30 pose records give 10 frames, while 31 records would leave a
	// partial frame.
	if (frames.size() % bones.size() != 0) {
		throw std::runtime_error("frame bones is not divisible by bones");
	}
	uint32_t const frames_in_file = frame_count();

	std::vector<AnimationRecord> animation_records;
	read_chunk(file, "act0", &animation_records);
	animations.clear();
	animations.reserve(animation_records.size());
	for (auto const &record : animation_records) {
		if (!name_in_range(strings, record.name_begin, record.name_end)) {
			throw std::runtime_error("animation has out-of-range name begin/end");
		}
		// end is exclusive, so it may equal the frame count.
		if (record.end < record.begin || record.end > frames_in_file) {
			throw std::runtime_error("animation has out-of-range frames begin/end");
		}
		animations.emplace_back(Animation{name_from(strings, record.name_begin, record.name_end), record.begin, record.end});
	}

	std::vector<Vertex> vertices;
	read_chunk(file, "msh0", &vertices);
	for (auto const &vertex : vertices) {
		for (uint32_t i = 0; i < 4; ++i) {
			// Each index must select an uploaded skin matrix, and the uniform array gets exactly
			// one per bone.
			if (vertex.BoneIndices[i] >= bones.size()) {
				throw std::runtime_error("animation mesh has out of range vertex index");
			}
		}
	}

	glm::vec3 min = glm::vec3(std::numeric_limits<float>::infinity());
	glm::vec3 max = glm::vec3(-std::numeric_limits<float>::infinity());
	for (auto const &vertex : vertices) {
		min = glm::min(min, vertex.Position);
		max = glm::max(max, vertex.Position);
	}
	std::cout << "INFO: bounding box of animation mesh in '" << filename << "' is ["
		<< min.x << "," << max.x << "]x[" << min.y << "," << max.y << "]x[" << min.z << "," << max.z << "]" << std::endl;

	mesh.start = 0;
	mesh.count = uint32_t(vertices.size());

	GLsizei const stride = sizeof(Vertex);
	Position = MeshBuffer::Attrib(3, GL_FLOAT, MeshBuffer::Attrib::Float, stride, offsetof(Vertex, Position));
	Normal = MeshBuffer::Attrib(3, GL_FLOAT, MeshBuffer::Attrib::Float, stride, offsetof(Vertex, Normal));
	// Color bytes reach the shader scaled to 0..1, so 255 becomes 1.0.
	Color = MeshBuffer::Attrib(4, GL_UNSIGNED_BYTE, MeshBuffer::Attrib::NormalizedFloat, stride, offsetof(Vertex, Color));
	TexCoord = MeshBuffer::Attrib(2, GL_FLOAT, MeshBuffer::Attrib::Float, stride, offsetof(Vertex, TexCoord));
	BoneWeights = MeshBuffer::Attrib(4, GL_FLOAT, MeshBuffer::Attrib::Float, stride, offsetof(Vertex, BoneWeights));
	// The Integer path delivers bone indices as whole numbers instead of converting them to
	// floats.
	BoneIndices = MeshBuffer::Attrib(4, GL_UNSIGNED_INT, MeshBuffer::Attrib::Integer, stride, offsetof(Vertex, BoneIndices));

	return vertices;
}

// This is a linear scan, so a repeated name always resolves to its earliest record.
BoneAnimation::Animation const &BoneAnimation::find_animation(std::string const &name) const {
	for (auto const &animation : animations) {
		if (animation.name == name) return animation;
	}
	throw std::runtime_error("Animation with name '" + name + "' does not exist.");
}

uint32_t BoneAnimation::make_vertex_array(uint32_t program) const {
	GL_ERRORS();

	GLuint vao = 0;
	glGenVertexArrays(1, &vao);
	glBindVertexArray(vao);
	std::set<GLuint> bound;

	// The buffer stays bound while the attributes are set so the vertex array records it as their
	// source; bound gathers what was set up for the check made after unbinding.
	glBindBuffer(GL_ARRAY_BUFFER, buffer);
	bind_vertex_attribute(program, "Position", Position, bound);
	bind_vertex_attribute(program, "Normal", Normal, bound);
	bind_vertex_attribute(program, "Color", Color, bound);
	bind_vertex_attribute(program, "TexCoord", TexCoord, bound);
	bind_vertex_attribute(program, "BoneWeights", BoneWeights, bound);
	bind_vertex_attribute(program, "BoneIndices", BoneIndices, bound);
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glBindVertexArray(0);

	check_active_attributes_bound(program, bound);

	GL_ERRORS();
	return vao;
}

AnimationPlayer::AnimationPlayer(BoneAnimation const &animation_set_, BoneAnimation::Animation const &animation_, LoopMode loop_mode_, float speed_multiplier)
	: animation_set(&animation_set_), animation(&animation_), loop_mode(loop_mode_) {
	set_speed(speed_multiplier);
}

void AnimationPlayer::set_speed(float multiplier, float frames_per_second) {
	// With fewer than two frames there is nothing to move between; such an animation shows its first frame.
	if (animation->end <= animation->begin + 1) {
		speed = 0.0f;
		return;
	}
	// Position covers end - 1 - begin frame steps per unit. With begin 10, end 35 and 24 frames
	// per second that is 24 / 24 = 1 s, so speed equals multiplier per second.
	speed = multiplier / (float(animation->end - 1 - animation->begin) / frames_per_second);
}

void AnimationPlayer::update(float elapsed) {
	position += elapsed * speed;
	if (loop_mode == Repeat) {
		// Only the fraction is kept: 1.25 becomes 0.25, and -0.25 (from a negative speed) becomes
		// 0.75.
		position -= std::floor(position);
	} else {
		position = std::max(std::min(position, 1.0f), 0.0f);
	}
}

uint32_t AnimationPlayer::current_frame() const {
	uint32_t const begin = animation->begin;
	uint32_t const end = animation->end;
	if (end <= begin + 1) return begin;
	// With begin 10, end 35 and position 0.5: floor(24 * 0.5 + 10) = 22, and position 1 gives 34,
	// the last frame. int64_t keeps a negative result from wrapping, and the clamps below cover
	// float rounding and a position outside 0..1 set from outside update().
	int64_t frame = int64_t(std::floor(float(end - 1 - begin) * position + float(begin)));
	frame = std::max<int64_t>(frame, begin);
	frame = std::min<int64_t>(frame, end - 1);
	return uint32_t(frame);
}

std::vector<glm::mat4x3> AnimationPlayer::skin_matrices() const {
	auto const &bones = animation_set->bones;
	// Identity per bone, so the early return below leaves the mesh as stored.
	std::vector<glm::mat4x3> skin(bones.size(), glm::mat4x3(1.0f));

	uint32_t const frame = current_frame();
	// An empty animation may sit past the last frame of the file; show the mesh as stored then.
	if (frame >= animation_set->frame_count()) return skin;

	BoneAnimation::PoseFrame const *poses = animation_set->frame_poses(frame);
	// Accumulated bone-to-object transforms, filled in bone order so each parent's entry is final
	// before its children read it.
	std::vector<glm::mat4> bone_to_object(bones.size(), glm::mat4(1.0f));
	for (size_t b = 0; b < bones.size(); ++b) {
		glm::mat4 const local = pose_matrix(poses[b]);
		// Root bones stay at the object's origin: their own pose (and any root motion) is left out.
		if (bones[b].parent != BoneAnimation::NoParent) {
			bone_to_object[b] = bone_to_object[bones[b].parent] * local;
		}
		// Maps object space to bind space to posed object space; widening to mat4 adds the 0,0,0,1
		// row and narrowing drops it again.
		skin[b] = glm::mat4x3(bone_to_object[b] * glm::mat4(bones[b].inverse_bind_matrix));
	}
	return skin;
}

void AnimationPlayer::upload_bones(int32_t location) const {
	std::vector<glm::mat4x3> const skin = skin_matrices();
	// A BoneAnimation built with the default constructor has no bones, which gives no matrices and
	// no skin[0] to point at.
	if (skin.empty()) return;
	// The vector's mat4x3 entries are consecutive column-major 12-float blocks, which is the array
	// layout GL_FALSE (no transpose) expects.
	glUniformMatrix4x3fv(location, GLsizei(skin.size()), GL_FALSE, glm::value_ptr(skin[0]));
}
