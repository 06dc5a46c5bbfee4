// The entry-point table, shader building and the error checkpoint, against a real context.

#include "GL.hpp"
#include "gl_compile_program.hpp"
#include "gl_errors.hpp"
#include "support/GLTestContext.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The vertex stage's vec4 output "color" matches the fragment stage's input in name and type, so
// these two link. Each failing test below changes only one side, so each failure comes from that
// one change.
std::string const ValidVertex = "#version 330\nin vec4 Position;\nout vec4 color;\nvoid main() {\n\tgl_Position = Position;\n\tcolor = vec4(1.0);\n}\n";
std::string const ValidFragment = "#version 330\nin vec4 color;\nout vec4 fragColor;\nvoid main() {\n\tfragColor = color;\n}\n";

// Every name the client's own sources call as a function, "glFoo(" anywhere in src/.
std::set<std::string> gl_calls_in_sources() {
	// Matches "gl", an uppercase letter and word characters, then optional spaces and "(". So
	// "glDrawArrays (" yields "glDrawArrays", while "glm::vec3(" and "GL_TRUE" do not match. Names
	// written inside comments or strings count as well.
	std::regex const call(R"(\b(gl[A-Z]\w*)\s*\()");
	std::set<std::string> names;
	// directory_iterator does not recurse, so only files directly in the source directory are
	// scanned.
	for (auto const &entry : std::filesystem::directory_iterator(MAROVANE_SOURCE_DIR)) {
		std::string const file = entry.path().filename().string();
		// These two files are left out because they hold the table this scan is compared against.
		if (file == "GL.hpp" || file == "GL.cpp") continue;
		if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
		std::ifstream in(entry.path());
		std::stringstream text;
		text << in.rdbuf();
		std::string const source = text.str();
		for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
			// Group 1 is the bare name without the parenthesis, and the set drops repeats across
			// files.
			names.insert((*it)[1].str());
		}
	}
	return names;
}

} // namespace

TEST(GLTable, HoldsTheCoreAdditionsUpTo32InHeaderOrder) {
	// Adding or removing an entry point or a directly linked function means changing these counts.
	EXPECT_EQ(gl_entry_point_names.size(), 266u);
	EXPECT_EQ(gl_direct_functions.size(), 11u);
	// Checking only the ends pins the order at both boundaries without listing all 266 names.
	std::vector<std::string_view> const first(gl_entry_point_names.begin(), gl_entry_point_names.begin() + 4);
	std::vector<std::string_view> const last(gl_entry_point_names.end() - 4, gl_entry_point_names.end());
	EXPECT_THAT(first, ::testing::ElementsAre("glDrawArrays", "glDrawElements", "glGetPointerv", "glPolygonOffset"));
	EXPECT_THAT(last, ::testing::ElementsAre("glTexImage2DMultisample", "glTexImage3DMultisample", "glGetMultisamplefv", "glSampleMaski"));

	// Duplicates collapse in a set, so equal sizes mean each name appears once.
	std::set<std::string_view> const unique(gl_entry_point_names.begin(), gl_entry_point_names.end());
	EXPECT_EQ(unique.size(), gl_entry_point_names.size());
	// These must not be in the table, so the next test fails on any call to them in src/ unless
	// they are among the directly linked functions.
	for (char const *left_out : {"glMapBuffer", "glMapBufferRange", "glGetStringi", "glVertexAttribDivisor", "glClearColor"}) {
		EXPECT_EQ(unique.count(left_out), 0u) << left_out;
	}
}

TEST(GLTable, EveryFunctionTheSourcesCallIsLinkedOrInTheTable) {
	std::set<std::string_view> available(gl_entry_point_names.begin(), gl_entry_point_names.end());
	available.insert(gl_direct_functions.begin(), gl_direct_functions.end());
	std::set<std::string> const called = gl_calls_in_sources();
	// Guards against an empty scan, such as a wrong directory or a regex that never matches, which
	// would let the loop below pass with nothing checked.
	EXPECT_TRUE(called.count("glDrawArrays")) << "the scan found none of the calls it is meant to check";
	for (std::string const &name : called) {
		EXPECT_TRUE(available.count(name)) << name << " is called in src/ but neither linked directly nor in the table";
	}
}

struct GLBinding : GLTestContext {};

TEST_F(GLBinding, FillsEveryEntry) {
	// The default overload binds through the live context. The three names checked are the first
	// table entry, the last one and one from the middle.
	bind_gl_entry_points();
	EXPECT_NE(glDrawArrays, nullptr);
	EXPECT_NE(glSampleMaski, nullptr);
	EXPECT_NE(glUniformMatrix4x3fv, nullptr);
}

// A driver lacking one name: start-up stops with that name, and the table is not trusted past it.
TEST_F(GLBinding, MissingNameThrowsErrorBindingWithTheName) {
	// Returns null only for glBlendColor and asks SDL for every other name, so binding gets
	// partway and must stop at that name.
	auto lacks_blend_color = [](char const *name) -> void * {
		if (std::string(name) == "glBlendColor") return nullptr;
		return SDL_GL_GetProcAddress(name);
	};
	try {
		bind_gl_entry_points(lacks_blend_color);
		ADD_FAILURE() << "no exception";
	} catch (std::runtime_error const &error) {
		EXPECT_STREQ(error.what(), "Error binding glBlendColor");
	}
	// Rebinds with the real loader so entries left unbound after the failure do not reach later
	// tests in this process.
	bind_gl_entry_points();
}

struct ShaderBuild : GLTestContext {};

TEST_F(ShaderBuild, ValidSourcesLinkIntoAProgram) {
	GLuint const program = build_program(ValidVertex, ValidFragment);
	EXPECT_NE(program, 0u);
	GLint status = GL_FALSE;
	glGetProgramiv(program, GL_LINK_STATUS, &status);
	EXPECT_EQ(status, GL_TRUE);
}

TEST_F(ShaderBuild, SyntaxErrorPrintsTheDriverLogAndThrows) {
	std::string const broken = "#version 330\nvoid main() {\n\tgl_Position = vec4(1.0) +;\n}\n";
	// The same broken source goes into each stage in turn, so both stages must report a compile
	// failure.
	for (bool in_vertex : {true, false}) {
		::testing::internal::CaptureStderr();
		try {
			build_program(in_vertex ? broken : ValidVertex, in_vertex ? ValidFragment : broken);
			ADD_FAILURE() << "no exception";
		} catch (std::runtime_error const &error) {
			EXPECT_STREQ(error.what(), "Failed to compile shader.");
		}
		std::string const log = ::testing::internal::GetCapturedStderr();
		// The driver's wording varies, so only the fixed prefix is matched; the next check just
		// needs some log after it.
		EXPECT_THAT(log, StartsWith("Failed to compile shader.\nInfo log: ")) << (in_vertex ? "vertex" : "fragment");
		EXPECT_GT(log.size(), std::string("Failed to compile shader.\nInfo log: ").size()) << "the driver's log is missing";
	}
}

TEST_F(ShaderBuild, StagesThatDoNotMatchFailToLink) {
	// The vertex stage writes a vec4 "color"; this one reads a vec3 of that name.
	std::string const mismatched_input = "#version 330\nin vec3 color;\nout vec4 fragColor;\nvoid main() {\n\tfragColor = vec4(color, 1.0);\n}\n";
	::testing::internal::CaptureStderr();
	try {
		build_program(ValidVertex, mismatched_input);
		ADD_FAILURE() << "no exception";
	} catch (std::runtime_error const &error) {
		// The thrown text and the stderr text differ, and both are pinned.
		EXPECT_STREQ(error.what(), "failed to link program");
	}
	EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("Failed to link shader program.\nInfo log: "));
}

struct GLErrors : GLTestContext {};

TEST_F(GLErrors, RealErrorIsOneWarningAtTheCallingLine) {
	// Leaves an error pending before stderr is captured; GL_ERRORS must print it and clear it.
	glBindVertexArray(987654); // never generated: GL_INVALID_OPERATION
	::testing::internal::CaptureStderr();
	// The label carries the line where the macro is written, so moving GL_ERRORS away from the
	// next line breaks the expected text.
	int const line = __LINE__ + 1;
	GL_ERRORS();
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING: gl error 'GL_INVALID_OPERATION' at test_GL.cpp:" + std::to_string(line) + "\n");
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "the error was not drained";
}

namespace {

// A queue of pending codes, drained front first, as a driver that keeps several would report them.
std::vector<GLenum> pending_errors;
// Takes the place of glGetError for report_gl_errors. It returns GL_NO_ERROR once the queue is
// empty, which is where reading must stop.
GLenum APIENTRY next_pending_error() {
	if (pending_errors.empty()) return GL_NO_ERROR;
	GLenum const error = pending_errors.front();
	pending_errors.erase(pending_errors.begin());
	return error;
}

} // namespace

TEST_F(GLErrors, SeveralPendingErrorsGiveOneLineEachInOrder) {
	struct Case {
		std::vector<GLenum> pending;
		std::string expected;
	};
	// The cases are: nothing pending prints nothing, and two or five codes print one line each in
	// queue order.
	std::vector<Case> const cases = {
		{{}, ""},
		{{GL_INVALID_VALUE, GL_INVALID_OPERATION},
			"WARNING: gl error 'GL_INVALID_VALUE' at Here.cpp:7\n"
			"WARNING: gl error 'GL_INVALID_OPERATION' at Here.cpp:7\n"},
		{{GL_INVALID_ENUM, GL_INVALID_FRAMEBUFFER_OPERATION, GL_OUT_OF_MEMORY, GL_STACK_UNDERFLOW, GL_STACK_OVERFLOW},
			"WARNING: gl error 'GL_INVALID_ENUM' at Here.cpp:7\n"
			"WARNING: gl error 'GL_INVALID_FRAMEBUFFER_OPERATION' at Here.cpp:7\n"
			"WARNING: gl error 'GL_OUT_OF_MEMORY' at Here.cpp:7\n"
			"WARNING: gl error 'GL_STACK_UNDERFLOW' at Here.cpp:7\n"
			"WARNING: gl error 'GL_STACK_OVERFLOW' at Here.cpp:7\n"},
		// A code outside the list is printed in decimal, without the place.
		{{0x9999, GL_INVALID_VALUE}, "WARNING: gl error '39321'\nWARNING: gl error 'GL_INVALID_VALUE' at Here.cpp:7\n"},
	};
	for (Case const &c : cases) {
		// The queue is refilled for each case, and the check after the call confirms every code
		// was read, including those after an unknown one.
		pending_errors = c.pending;
		::testing::internal::CaptureStderr();
		// A fixed label keeps the expected lines independent of this file's line numbers.
		report_gl_errors("Here.cpp:7", next_pending_error);
		EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
		EXPECT_TRUE(pending_errors.empty());
	}
}

TEST(GLErrorsLabel, KeepsOnlyTheFileName) {
	// Both '/' and '\' separators are cut away, and a bare file name is kept unchanged.
	EXPECT_EQ(gl_errors_label("/work/src/GameMode.cpp", 42), "GameMode.cpp:42");
	EXPECT_EQ(gl_errors_label("C:\\x\\Skybox.cpp", 3), "Skybox.cpp:3");
	EXPECT_EQ(gl_errors_label("draw_text.cpp", 9), "draw_text.cpp:9");
}
