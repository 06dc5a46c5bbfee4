/*
 * Packs a Contents into the five chunks of a bone-animation file. Bone and animation names go into
 * one shared string table, and their fixed-size records refer to them by (begin, end) offsets,
 * while poses and vertices are written exactly as they sit in memory. The filename overload only
 * wraps the stream overload in write_file.
 */
#include "write_bone_animation.hpp"

#include "write_chunk.hpp"

namespace BoneAnimationFile {

namespace {

// One "bon0" record: the name range, the parent index as given, and the 4x3 inverse bind matrix;
// 12 bytes of integers plus 48 of floats give the 60 checked below.
struct BoneRecord {
	uint32_t name_begin;
	uint32_t name_end;
	uint32_t parent;
	glm::mat4x3 inverse_bind_matrix;
};
static_assert(sizeof(BoneRecord) == 60, "Bone records are 60 bytes.");

struct AnimationRecord {
	uint32_t name_begin;
	uint32_t name_end;
	uint32_t begin;
	uint32_t end;
};
static_assert(sizeof(AnimationRecord) == 16, "Animation records are 16 bytes.");

} // namespace

void write(std::ostream &to, Contents const &contents) {
	StringTable strings;
	std::vector<BoneRecord> bones;
	for (auto const &bone : contents.bones) {
		auto const name = strings.add(bone.name);
		bones.emplace_back(BoneRecord{name.begin, name.end, bone.parent, bone.inverse_bind_matrix});
	}
	std::vector<AnimationRecord> animations;
	for (auto const &animation : contents.animations) {
		auto const name = strings.add(animation.name);
		animations.emplace_back(AnimationRecord{name.begin, name.end, animation.begin, animation.end});
	}

	write_chunk(to, "str0", strings.bytes);
	write_chunk(to, "bon0", bones);
	write_chunk(to, "frm0", contents.poses);
	write_chunk(to, "act0", animations);
	write_chunk(to, "msh0", contents.vertices);
}

void write(std::string const &filename, Contents const &contents) {
	write_file(filename, [&](std::ostream &to) { write(to, contents); });
}

} // namespace BoneAnimationFile
