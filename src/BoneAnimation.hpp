#pragma once

// A skinned mesh (each vertex weighted to up to four bones), its bone hierarchy, a table of
// bone poses per frame and named frame ranges of that table. An AnimationPlayer plays one
// range and uploads the blended bone matrices for the skinned lighting program.
//
// Nothing on screen uses this yet; the file format is kept working so that animated divers
// can be added without touching the loader.

#include "MeshBuffer.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct BoneAnimation {
	// Reads the file and uploads its vertices; needs a current OpenGL context.
	explicit BoneAnimation(std::string const &filename);
	// Empty; read() fills it without touching OpenGL (buffer stays 0).
	BoneAnimation() = default;

	static constexpr uint32_t NoParent = 0xFFFFFFFF;

	struct Bone {
		std::string name;
		uint32_t parent = NoParent; // index into bones; parents always precede their children
		glm::mat4x3 inverse_bind_matrix = glm::mat4x3(1.0f); // object space -> the bone's bind space
	};

	// One bone's pose in one frame, relative to its parent. Read straight from the file.
	struct PoseFrame {
		glm::vec3 position;
		glm::quat rotation; // stored x, y, z, w
		glm::vec3 scale;
	};
	static_assert(sizeof(PoseFrame) == 40, "Pose records are 40 bytes in the file.");

	struct Animation {
		std::string name;
		uint32_t begin = 0; // first frame
		uint32_t end = 0;   // one past the last frame
	};

	// One skinned vertex as stored in the file and in the vertex buffer.
	struct Vertex {
		glm::vec3 Position;
		glm::vec3 Normal;
		glm::u8vec4 Color;
		glm::vec2 TexCoord;
		glm::vec4 BoneWeights;
		glm::uvec4 BoneIndices;
	};
	static_assert(sizeof(Vertex) == 68, "Skinned vertex records are 68 bytes in the file.");

	uint32_t buffer = 0; // GL buffer with every vertex

	MeshBuffer::Attrib Position;
	MeshBuffer::Attrib Normal;
	MeshBuffer::Attrib Color;
	MeshBuffer::Attrib TexCoord;
	MeshBuffer::Attrib BoneWeights;
	MeshBuffer::Attrib BoneIndices;

	MeshBuffer::Mesh mesh; // all vertices

	std::vector<Bone> bones;
	std::vector<PoseFrame> frames; // frame f, bone b at f * bones.size() + b
	std::vector<Animation> animations;

	// Loads everything but the GPU buffer and returns the vertices for the upload.
	// Throws std::runtime_error with a message naming the fault.
	std::vector<Vertex> read(std::string const &filename);

	// First animation of that name, in file order; throws if there is none.
	Animation const &find_animation(std::string const &name) const;

	uint32_t frame_count() const { return bones.empty() ? 0 : uint32_t(frames.size() / bones.size()); }
	// The pose of bone 0 of that frame; the frame's other bones follow it.
	PoseFrame const *frame_poses(uint32_t frame) const { return frames.data() + size_t(frame) * bones.size(); }

	// A vertex array feeding this buffer to program; every input the program reads must be fed.
	uint32_t make_vertex_array(uint32_t program) const;
};

struct AnimationPlayer {
	enum LoopMode : int32_t {
		Clamp = 0,  // hold the last frame (any value other than Repeat behaves so)
		Repeat = 1, // wrap back to the first frame
	};

	AnimationPlayer(BoneAnimation const &animation_set, BoneAnimation::Animation const &animation, LoopMode loop_mode = Repeat, float speed_multiplier = 1.0f);

	BoneAnimation const *animation_set;
	BoneAnimation::Animation const *animation;
	float position = 0.0f; // 0 = first frame, 1 = last frame
	float speed = 0.0f;    // change of position per second
	LoopMode loop_mode = Repeat;

	// With multiplier 1 the animation runs from its first to its last frame in (frames - 1) / frames_per_second seconds.
	void set_speed(float multiplier, float frames_per_second = 24.0f);
	void update(float elapsed);

	// The frame index that position selects.
	uint32_t current_frame() const;
	// One object-space skinning matrix per bone for the current frame.
	std::vector<glm::mat4x3> skin_matrices() const;
	// Uploads skin_matrices() to the mat4x3 array uniform at location.
	void upload_bones(int32_t location) const;
};
