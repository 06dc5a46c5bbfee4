// Bone-animation files and playback: the loader's checks, frame selection, the speed and
// looping rules, and the skinning matrices. All but the last test run without OpenGL: files
// are read with BoneAnimation::read, which stops short of the GPU upload. The last one needs
// an X server (it skips without DISPLAY, as in the sanitizer run) and checks the upload, the
// vertex array for the skinned program and the bone matrices as the program receives them.

#include "BoneAnimation.hpp"
#include "GL.hpp"
#include "bone_vertex_color_program.hpp"
#include "write_bone_animation.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

namespace File = BoneAnimationFile;

// Each test passes its own name, so no two tests share a file. The rejection cases all reuse
// 'reject', rewriting it one after another.
std::string temp_path(std::string const &name) {
	return std::string(MAROVANE_TEST_TMP) + "/bone_animation_" + name + ".anim";
}

// Two bones (a root and its child), `frames` frames, one animation over all of them, one triangle.
File::Contents two_bone_contents(uint32_t frames = 3) {
	File::Contents contents;
	contents.bones = {{"Root", File::NoParent, glm::mat4x3(1.0f)}, {"Arm", 0, glm::mat4x3(1.0f)}};
	// Poses are stored frame by frame, one per bone in bone order, so pose 2 * f + b is bone b in
	// frame f. Three frames make six poses, and the frame count is poses divided by bones.
	for (uint32_t f = 0; f < frames; ++f) {
		File::Pose pose;
		pose.position = glm::vec3(float(f), 0.0f, 0.0f);
		contents.poses.push_back(pose);
		contents.poses.push_back(pose);
	}
	// One animation spans every frame, [0, frames); with the default three frames that is [0, 3),
	// whose last frame is 2.
	contents.animations = {{"Wave", 0, frames}};
	File::Vertex v;
	// The three positions span x in [-1, 3], y in [-4, 2] and z in [-2, 0.5], the box the printing
	// test expects.
	v.position = glm::vec3(-1.0f, 2.0f, 0.5f);
	contents.vertices.push_back(v);
	v.position = glm::vec3(3.0f, -4.0f, 0.0f);
	// v is reused, so the third vertex keeps these bone indices too. 1 is the highest bone index
	// that two bones allow.
	v.bone_indices = glm::uvec4(1, 0, 1, 0);
	contents.vertices.push_back(v);
	v.position = glm::vec3(0.0f, 0.0f, -2.0f);
	contents.vertices.push_back(v);
	return contents;
}

// read() runs only the loader's parsing and checks, with no OpenGL upload.
BoneAnimation read_contents(std::string const &name, File::Contents const &contents) {
	std::string const path = temp_path(name);
	File::write(path, contents);
	BoneAnimation animation;
	animation.read(path);
	return animation;
}

// A set with `frames` frames of one root bone and one animation over [begin, end).
BoneAnimation frames_only(uint32_t frames, uint32_t begin, uint32_t end) {
	// The set is built in memory rather than from a file, so the loader's range checks never run.
	// A test can therefore give any begin and end, even an empty range.
	BoneAnimation set;
	set.bones = {{"Root", BoneAnimation::NoParent, glm::mat4x3(1.0f)}};
	// With one bone there is one pose per frame, and each frame is the identity pose: no
	// translation, no rotation, unit scale.
	set.frames.resize(frames, BoneAnimation::PoseFrame{glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)});
	set.animations = {{"A", begin, end}};
	return set;
}

// Compares the three rows a mat4x3 stores, column by column, within 1e-5; the bottom row of `want`
// is ignored.
void expect_matrix_near(glm::mat4x3 const &got, glm::mat4 const &want) {
	for (int c = 0; c < 4; ++c) {
		for (int r = 0; r < 3; ++r) {
			EXPECT_NEAR(got[c][r], want[c][r], 1e-5f) << "column " << c << ", row " << r;
		}
	}
}

} // namespace

TEST(BoneAnimationFile, ReadsBonesFramesAnimationsAndTheFixedVertexLayout) {
	File::Contents contents = two_bone_contents(4);
	// find_animation returns the first animation with a given name, so this later 'Wave' over [1,
	// 2) stays hidden and the lookup still gives [0, 4).
	contents.animations.push_back({"Wave", 1, 2}); // same name later: never found
	contents.animations.push_back({"Rest", 2, 2});
	// In glm's column-major matrices, column 3 holds the translation, which is what
	// inverse_bind_matrix[3] reads back.
	contents.bones[1].inverse_bind_matrix = glm::mat4x3(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, 0.0f)));
	BoneAnimation const animation = read_contents("valid", contents);

	ASSERT_EQ(animation.bones.size(), 2u);
	EXPECT_EQ(animation.bones[0].name, "Root");
	EXPECT_EQ(animation.bones[0].parent, BoneAnimation::NoParent);
	EXPECT_EQ(animation.bones[1].name, "Arm");
	EXPECT_EQ(animation.bones[1].parent, 0u);
	EXPECT_EQ(animation.bones[1].inverse_bind_matrix[3], glm::vec3(0.0f, -1.0f, 0.0f));

	EXPECT_EQ(animation.frame_count(), 4u);
	EXPECT_EQ(animation.frame_poses(2)[0].position, glm::vec3(2.0f, 0.0f, 0.0f));
	// frame_poses points into one flat array with one pose per bone per frame, so the next frame
	// starts two entries later.
	EXPECT_EQ(animation.frame_poses(2) + 2, animation.frame_poses(3));

	EXPECT_EQ(animation.find_animation("Wave").begin, 0u);
	EXPECT_EQ(animation.find_animation("Wave").end, 4u);
	EXPECT_EQ(animation.find_animation("Rest").begin, 2u);
	try {
		animation.find_animation("Swim");
		FAIL() << "a missing animation must throw";
	} catch (std::runtime_error const &e) {
		EXPECT_STREQ(e.what(), "Animation with name 'Swim' does not exist.");
	}

	EXPECT_EQ(animation.mesh.start, 0u);
	EXPECT_EQ(animation.mesh.count, 3u);
	EXPECT_EQ(animation.buffer, 0u); // read() never touches OpenGL

	struct Layout {
		char const *name;
		MeshBuffer::Attrib const &attrib;
		GLint size;
		GLenum type;
		MeshBuffer::Attrib::Interpretation interpretation;
		GLuint offset;
	};
	// The offsets add up field by field: 12 bytes of position, 12 of normal to 24, 4 color bytes
	// to 28, 8 to 36, 16 of weights to 52 and 16 of indices to 68, the shared stride.
	Layout const layouts[] = {
		{"Position", animation.Position, 3, GL_FLOAT, MeshBuffer::Attrib::Float, 0},
		{"Normal", animation.Normal, 3, GL_FLOAT, MeshBuffer::Attrib::Float, 12},
		{"Color", animation.Color, 4, GL_UNSIGNED_BYTE, MeshBuffer::Attrib::NormalizedFloat, 24},
		{"TexCoord", animation.TexCoord, 2, GL_FLOAT, MeshBuffer::Attrib::Float, 28},
		{"BoneWeights", animation.BoneWeights, 4, GL_FLOAT, MeshBuffer::Attrib::Float, 36},
		{"BoneIndices", animation.BoneIndices, 4, GL_UNSIGNED_INT, MeshBuffer::Attrib::Integer, 52},
	};
	for (auto const &layout : layouts) {
		SCOPED_TRACE(layout.name);
		EXPECT_EQ(layout.attrib.size, layout.size);
		EXPECT_EQ(layout.attrib.type, layout.type);
		EXPECT_EQ(layout.attrib.interpretation, layout.interpretation);
		EXPECT_EQ(layout.attrib.stride, 68);
		EXPECT_EQ(layout.attrib.offset, layout.offset);
	}
}

TEST(BoneAnimationFile, PrintsWhatItReadsAndTheMeshBounds) {
	std::string const path = temp_path("bounds");
	File::write(path, two_bone_contents());
	// Stdout is captured around read() alone. The bounds line gives each axis as [min,max] of the
	// vertex positions.
	testing::internal::CaptureStdout();
	BoneAnimation animation;
	animation.read(path);
	std::string const out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out,
		"Reading bone-based animation from '" + path + "'.\n"
		"INFO: bounding box of animation mesh in '" + path + "' is [-1,3]x[-4,2]x[-2,0.5]\n");
}

TEST(BoneAnimationFile, RejectsFilesThatWouldIndexOutOfRange) {
	struct Case {
		char const *name;
		std::function<void(File::Contents &)> spoil;
		std::string message;
	};
	// The cases mark the limits: a parent at or after the bone's own index is refused, five poses
	// do not divide by two bones, end 4 passes three frames, and bone index 2 is one past two
	// bones.
	Case const cases[] = {
		{"bone is its own parent", [](File::Contents &c) { c.bones[1].parent = 1; }, "bone has invalid parent"},
		{"parent comes later", [](File::Contents &c) { c.bones[0].parent = 1; }, "bone has invalid parent"},
		{"no bones at all", [](File::Contents &c) { c.bones.clear(); c.poses.clear(); c.animations.clear(); c.vertices.clear(); },
			"Bone animation file '" + temp_path("reject") + "' has no bones."},
		{"poses not a whole number of frames", [](File::Contents &c) { c.poses.pop_back(); }, "frame bones is not divisible by bones"},
		{"animation ends past the last frame", [](File::Contents &c) { c.animations[0].end = 4; }, "animation has out-of-range frames begin/end"},
		{"animation ends before it begins", [](File::Contents &c) { c.animations[0] = {"Back", 2, 1}; }, "animation has out-of-range frames begin/end"},
		{"vertex names the bone count", [](File::Contents &c) { c.vertices[2].bone_indices = glm::uvec4(0, 0, 0, 2); }, "animation mesh has out of range vertex index"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case spoils a fresh three-frame copy, so exactly one check fails per file.
		File::Contents contents = two_bone_contents(3);
		c.spoil(contents);
		std::string const path = temp_path("reject");
		File::write(path, contents);
		BoneAnimation animation;
		try {
			animation.read(path);
			// ADD_FAILURE rather than FAIL, so one case that loads does not stop the remaining
			// cases.
			ADD_FAILURE() << "expected: " << c.message;
		} catch (std::runtime_error const &e) {
			EXPECT_EQ(std::string(e.what()), c.message);
		}
	}
}

TEST(BoneAnimationFile, AcceptsEmptyAnimationsAndTheLastValidIndices) {
	File::Contents contents = two_bone_contents(3);
	// begin = end = 3 equals the frame count and is accepted, like the empty [0, 0). Vertex index
	// 1 is the last of two bones.
	contents.animations = {{"None", 0, 0}, {"AtEnd", 3, 3}, {"All", 0, 3}};
	contents.vertices[0].bone_indices = glm::uvec4(1, 1, 1, 1);
	BoneAnimation const animation = read_contents("edges", contents);
	EXPECT_EQ(animation.animations.size(), 3u);
	EXPECT_EQ(animation.find_animation("AtEnd").begin, 3u);
}

TEST(AnimationPlayer, PicksTheFrameFromThePosition) {
	struct Case {
		uint32_t begin, end;
		float position;
		uint32_t frame;
	};
	// The frame is begin + floor((end - 1 - begin) * position), held to [begin, end - 1]. At 1.0
	// that gives 10 + 9 = 19, and an empty range gives begin.
	Case const cases[] = {
		{10, 20, 0.5f, 14}, // floor(9 * 0.5 + 10)
		{10, 20, 0.0f, 10},
		{10, 20, 1.0f, 19},
		{10, 20, -0.5f, 10}, // below the range: raised to the first frame
		{10, 20, 1.5f, 19},  // above: lowered to the last
		{10, 11, 0.7f, 10},  // a single frame
		{10, 10, 0.7f, 10},  // no frames: never 'end - 1' wrapped around
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(testing::Message() << "[" << c.begin << ", " << c.end << ") at " << c.position);
		BoneAnimation const set = frames_only(20, c.begin, c.end);
		// Clamp mode and a position set by hand, so only current_frame's mapping is under test,
		// with no update.
		AnimationPlayer player(set, set.animations[0], AnimationPlayer::Clamp);
		player.position = c.position;
		EXPECT_EQ(player.current_frame(), c.frame);
	}
}

TEST(AnimationPlayer, SpeedCoversFirstToLastFrameAndShortAnimationsStandStill) {
	// 25 frames give 24 steps from the first frame to the last.
	BoneAnimation const set = frames_only(30, 0, 25);
	AnimationPlayer player(set, set.animations[0], AnimationPlayer::Repeat, 1.0f);
	EXPECT_FLOAT_EQ(player.speed, 1.0f); // 24 steps at 24 per second
	// set_speed(2, 12) also gives 1.0, matching 2 × 12 frames per second over the 24 steps.
	player.set_speed(2.0f, 12.0f);
	EXPECT_FLOAT_EQ(player.speed, 1.0f);

	// With zero or one frame there is no step, so speed is 0, update leaves the position at 0 and
	// the frame stays at begin, 2.
	for (uint32_t frames : {0u, 1u}) {
		SCOPED_TRACE(testing::Message() << frames << " frames");
		BoneAnimation const short_set = frames_only(5, 2, 2 + frames);
		AnimationPlayer still(short_set, short_set.animations[0], AnimationPlayer::Repeat, 1.0f);
		EXPECT_EQ(still.speed, 0.0f);
		still.update(0.1f);
		EXPECT_EQ(still.position, 0.0f);
		EXPECT_EQ(still.current_frame(), 2u);
	}
}

TEST(AnimationPlayer, RepeatWrapsWhileClampHolds) {
	BoneAnimation const set = frames_only(5, 0, 5);
	struct Case {
		AnimationPlayer::LoopMode mode;
		float start, speed, elapsed;
		float want;
	};
	// update adds speed × elapsed to the position. Repeat wraps the result into [0, 1), so 0.75 +
	// 0.5 gives 0.25 and 0.25 - 0.5 gives 0.75, while Clamp holds it in [0, 1].
	Case const cases[] = {
		{AnimationPlayer::Repeat, 0.5f, 1.0f, 0.5f, 0.0f}, // exactly 1.0 wraps to 0.0
		{AnimationPlayer::Clamp, 0.5f, 1.0f, 0.5f, 1.0f},
		{AnimationPlayer::Repeat, 0.75f, 1.0f, 0.5f, 0.25f},
		{AnimationPlayer::Clamp, 0.75f, 1.0f, 0.5f, 1.0f},
		{AnimationPlayer::Repeat, 0.25f, -1.0f, 0.5f, 0.75f},
		{AnimationPlayer::Clamp, 0.25f, -1.0f, 0.5f, 0.0f},
		{AnimationPlayer::LoopMode(7), 0.75f, 1.0f, 0.5f, 1.0f}, // anything but Repeat clamps
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " from " << c.start << " by " << c.speed * c.elapsed);
		AnimationPlayer player(set, set.animations[0], c.mode);
		player.position = c.start;
		// Speed is set after construction, replacing whatever the constructor derived.
		player.speed = c.speed;
		player.update(c.elapsed);
		EXPECT_FLOAT_EQ(player.position, c.want);
	}
}

TEST(AnimationPlayer, SkinsChildrenThroughTheirParentsWhileRootsStayPut) {
	BoneAnimation set;
	glm::mat4 const arm_inverse_bind = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, 0.0f));
	glm::mat4 const root_inverse_bind = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -3.0f));
	set.bones = {
		{"Root", BoneAnimation::NoParent, glm::mat4x3(root_inverse_bind)},
		{"Arm", 0, glm::mat4x3(arm_inverse_bind)},
		{"Hand", 1, glm::mat4x3(1.0f)},
	};
	glm::quat const quarter_z = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
	BoneAnimation::PoseFrame const root{glm::vec3(5.0f, 0.0f, 0.0f), quarter_z, glm::vec3(3.0f)}; // root motion: left out
	BoneAnimation::PoseFrame const arm{glm::vec3(0.0f, 1.0f, 0.0f), quarter_z, glm::vec3(2.0f, 1.0f, 1.0f)};
	BoneAnimation::PoseFrame const hand{glm::vec3(1.0f, 0.0f, 0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)};
	set.frames = {root, arm, hand};
	set.animations = {{"Pose", 0, 1}};

	AnimationPlayer const player(set, set.animations[0], AnimationPlayer::Clamp);
	std::vector<glm::mat4x3> const skin = player.skin_matrices();
	ASSERT_EQ(skin.size(), 3u);

	// A bone's local transform is composed as T * R * S.
	glm::mat4 const arm_local = glm::translate(glm::mat4(1.0f), arm.position) * glm::mat4_cast(arm.rotation) * glm::scale(glm::mat4(1.0f), arm.scale);
	glm::mat4 const hand_local = glm::translate(glm::mat4(1.0f), hand.position);
	// The root's own pose (move by 5, quarter turn, scale 3) is left out, so its skin matrix is
	// just its inverse bind.
	expect_matrix_near(skin[0], root_inverse_bind);
	// The arm's parent contributes the identity, since the root pose is dropped, so the arm gets
	// its local transform times its inverse bind.
	expect_matrix_near(skin[1], arm_local * arm_inverse_bind);
	// The hand chains through the arm's local transform, not the arm's inverse bind. Its own local
	// transform is a pure translation and its inverse bind is the identity.
	expect_matrix_near(skin[2], arm_local * hand_local);
}

TEST(AnimationPlayer, AnEmptyAnimationPastTheLastFrameShowsTheMeshAsStored) {
	BoneAnimation set;
	set.bones = {{"Root", BoneAnimation::NoParent, glm::mat4x3(1.0f)}, {"Arm", 0, glm::mat4x3(1.0f)}};
	BoneAnimation::PoseFrame const moved{glm::vec3(9.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)};
	// Two poses for two bones make one frame, frame 0, which moves every bone by 9.
	set.frames = {moved, moved}; // one frame
	set.animations = {{"After", 1, 1}}; // as the loader allows: begin = end = frame count
	AnimationPlayer const player(set, set.animations[0], AnimationPlayer::Repeat);
	// With begin = end there is no frame to read, so every skin matrix is the identity, not frame
	// 0's move.
	for (auto const &m : player.skin_matrices()) {
		expect_matrix_near(m, glm::mat4(1.0f));
	}
}

TEST(BoneAnimationOnGpu, FeedsTheSkinnedProgramAndUploadsTheBones) {
	if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizer run leaves OpenGL out: the driver's own allocations are not ours to check";
#endif
	// A hidden 32 × 32 window supplies a 3.3 core context. Nothing is drawn; the context is needed
	// only for the upload and the uniform calls.
	ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
	SDL_Window *window = SDL_CreateWindow("bone animation test", 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
	ASSERT_NE(window, nullptr) << SDL_GetError();
	SDL_GLContext context = SDL_GL_CreateContext(window);
	ASSERT_NE(context, nullptr) << SDL_GetError();
	// Bound after SDL_GL_CreateContext, which makes the new context current.
	bind_gl_entry_points();
	{
		// This scope closes before the context is deleted, so the animation and the program are
		// destroyed while their context still exists.
		File::Contents contents = two_bone_contents(3);
		// Pose 2 * 1 + 1 is bone 1, the arm, in frame 1.
		contents.poses[2 * 1 + 1].position = glm::vec3(0.0f, 2.0f, 0.0f); // the arm moves in frame 1
		std::string const path = temp_path("gpu");
		File::write(path, contents);
		// Constructing from a path, unlike read(), also uploads, so the buffer is no longer 0.
		BoneAnimation const animation(path);
		EXPECT_NE(animation.buffer, 0u);

		BoneVertexColorProgram const program;
		// make_vertex_array reports unused attributes on stderr, which is captured to see which
		// ones were fed.
		testing::internal::CaptureStderr();
		GLuint const vao = animation.make_vertex_array(program.program);
		std::string const err = testing::internal::GetCapturedStderr();
		EXPECT_NE(vao, 0u);
		// The skinned program never reads the texture coordinate (and a driver may drop the
		// normal, whose light the fragment stage leaves unused); the skinning inputs are fed.
		EXPECT_NE(err.find("WARNING: attribute 'TexCoord' in mesh buffer isn't active in program.\n"), std::string::npos) << err;
		for (char const *fed : {"'Position'", "'Color'", "'BoneWeights'", "'BoneIndices'"}) {
			EXPECT_EQ(err.find(fed), std::string::npos) << err;
		}

		AnimationPlayer player(animation, animation.find_animation("Wave"), AnimationPlayer::Clamp);
		// Wave is [0, 3), so 0.5 gives floor(2 × 0.5) = frame 1, where the arm moved.
		player.position = 0.5f; // frame 1
		ASSERT_NE(program.bones_location, -1);
		// glUniform calls act on the program in use, so it is bound before upload_bones and
		// released after the read-back.
		glUseProgram(program.program);
		player.upload_bones(program.bones_location);
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
		// Read back bone 1 as the program holds it (a mat4x3 comes back as 12 floats).
		GLint const arm_location = glGetUniformLocation(program.program, "bones[1]");
		ASSERT_NE(arm_location, -1);
		glm::mat4x3 uploaded(0.0f);
		// glGetUniformfv fills 12 floats in column order, straight into the matrix's storage.
		glGetUniformfv(program.program, arm_location, &uploaded[0][0]);
		glUseProgram(0);
		expect_matrix_near(uploaded, glm::mat4(player.skin_matrices()[1]));
		// The translation column is the arm's frame-1 position. The root pose is dropped and both
		// inverse binds are the identity, and rotation and scale never touch the translation
		// column of T * R * S.
		EXPECT_EQ(uploaded[3], glm::vec3(0.0f, 2.0f, 0.0f));
	}
	SDL_GL_DeleteContext(context);
	SDL_DestroyWindow(window);
	SDL_Quit();
}
