#include "Load.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The load lists are process-wide and a failing step stays in them, so every scenario runs in a
// child process of its own, starting from empty lists, and reports back what happened as text.
std::string in_child(std::function< std::string() > const &scenario) {
	int fds[2];
	if (pipe(fds) != 0) return "pipe failed";
	pid_t pid = fork();
	if (pid < 0) return "fork failed";
	if (pid == 0) {
		close(fds[0]);
		std::string report;
		try {
			report = scenario();
		} catch (std::exception const &e) {
			report = std::string("escaped: ") + e.what();
		}
		ssize_t written = write(fds[1], report.data(), report.size());
		_exit(written == ssize_t(report.size()) ? 0 : 1);
	}
	close(fds[1]);
	std::string report;
	char buffer[256];
	ssize_t got;
	while ((got = read(fds[0], buffer, sizeof(buffer))) > 0) report.append(buffer, size_t(got));
	close(fds[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " [child did not exit cleanly]";
	return report;
}

// Runs the load steps and appends "!" + the message of whatever stops them.
void run_and_note(std::string &log) {
	try {
		run_load_steps();
	} catch (std::runtime_error const &e) {
		log += std::string("!") + e.what();
	}
}

TEST(LoadLists, NullResultStopsWithLoadingFailedAndLaterStepsDoNotRun) {
	std::string report = in_child([] {
		std::string log;
		add_load_step(LoadTagBase, [&] { log += "a "; });
		Load< int > broken(LoadTagBase, [&]() -> int const * { log += "broken "; return nullptr; });
		add_load_step(LoadTagBase, [&] { log += "c "; });
		add_load_step(LoadTagDependent, [&] { log += "d "; });
		run_and_note(log);
		log += " | ";
		// The failing step is still at the head of its list, so it is what runs next.
		run_and_note(log);
		return log + (broken.value ? " value" : " null");
	});
	EXPECT_EQ(report, "a broken !Loading failed. | broken !Loading failed. null");
}

TEST(LoadLists, ThrowingStepPassesItsOwnErrorOnAndStaysAtTheHead) {
	std::string report = in_child([] {
		std::string log;
		int tries = 0;
		add_load_step(LoadTagDependent, [&] {
			++tries;
			log += "try" + std::to_string(tries) + " ";
			if (tries == 1) throw std::runtime_error("Failed to read chunk header");
		});
		add_load_step(LoadTagDependent, [&] { log += "next "; });
		run_and_note(log);
		log += " | ";
		run_and_note(log);
		return log;
	});
	EXPECT_EQ(report, "try1 !Failed to read chunk header | try2 next ");
}

TEST(LoadLists, StepsRegisteredByRunningStepsRunInTheSameCall) {
	std::string report = in_child([] {
		std::string log;
		add_load_step(LoadTagBase, [&] {
			log += "base1 ";
			add_load_step(LoadTagBase, [&] { log += "base-late "; });
			add_load_step(LoadTagLast, [&] { log += "last-late "; });
			add_load_step(LoadTagDependent, [&] { log += "dependent-late "; });
		});
		add_load_step(LoadTagBase, [&] { log += "base2 "; });
		add_load_step(LoadTagDependent, [&] { log += "dependent1 "; });
		run_and_note(log);
		log += "| ";
		run_and_note(log); // the lists are empty now: nothing runs twice
		return log;
	});
	EXPECT_EQ(report, "base1 base2 base-late dependent1 dependent-late last-late | ");
}

TEST(LoadLists, ListOrderDecidesWhatADependentLoadSees) {
	std::string report = in_child([] {
		// Defined first, but in a later list than the program it needs: sees it loaded.
		Load< int > program(LoadTagBase, [] { return new int(7); });
		Load< std::string > vertex_array(LoadTagDependent, [&] {
			return new std::string(program.value ? "program " + std::to_string(*program) : "null");
		});
		// Same list, defined before what it needs: sees null.
		Load< int > const *late_handle = nullptr;
		Load< std::string > too_early(LoadTagDependent, [&] {
			return new std::string(late_handle->value ? "late loaded" : "late null");
		});
		Load< int > late(LoadTagDependent, [] { return new int(1); });
		late_handle = &late;
		std::string before = (program.value || vertex_array.value) ? "set " : "unset ";
		run_load_steps();
		return before + *vertex_array + ", " + too_early->c_str() + ", " + std::to_string(*late.value);
	});
	EXPECT_EQ(report, "unset program 7, late null, 1");
}

TEST(LoadLists, TagPastTheLastListIsAProgrammingError) {
	EXPECT_DEATH(add_load_step(LoadTag(3), [] {}), "tag < load_lists.size\\(\\)");
}

TEST(DataPath, JoinsTheExecutableDirectoryAndTheRelativeNameWithASlash) {
	std::string const directory = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
	EXPECT_EQ(data_file_path("sfx/swim.wav"), directory + "/sfx/swim.wav");
	EXPECT_EQ(data_file_path("test_level_complex.collision"), directory + "/test_level_complex.collision");
}

TEST(DataPath, ExecutableDirectoryIsCutBeforeTheLastSeparator) {
	struct Case {
		char const *path;
		char separator;
		char const *directory;
	};
	Case const cases[]{
		{"/opt/marovane/dist/client", '/', "/opt/marovane/dist"},
		{"/server", '/', ""},
		{"client", '/', "client"}, // no separator: the whole path
		{"C:\\games\\x\\client.exe", '\\', "C:\\games\\x"},
		{"C:\\games\\x\\client.exe", '/', "C:\\games\\x\\client.exe"},
	};
	for (auto const &c : cases) {
		EXPECT_EQ(cut_at_last_separator(c.path, c.separator), c.directory) << c.path;
	}
	// Mixed separators are kept as they are.
	EXPECT_EQ(cut_at_last_separator("C:\\games\\x\\client.exe", '\\') + "/" + "sfx/swim.wav", "C:\\games\\x/sfx/swim.wav");
}

} // namespace
