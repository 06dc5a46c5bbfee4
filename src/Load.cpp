#include "Load.hpp"

#include <array>
#include <cassert>
#include <list>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using LoadList = std::list< std::function< void() > >;

// Load handles register their steps during static initialisation, possibly before this file's
// own globals are constructed, so the lists are made on first use.
std::array< LoadList, 3 > &get_load_lists() {
	static std::array< LoadList, 3 > load_lists;
	return load_lists;
}

std::string executable_path() {
#ifdef _WIN32
	char buffer[MAX_PATH + 1] = {};
	DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
	if (length == 0 || length >= MAX_PATH) {
		throw std::runtime_error("Failed to get the path of the running executable.");
	}
	return std::string(buffer, length);
#else
	char buffer[4096];
	ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
	if (length <= 0 || size_t(length) >= sizeof(buffer)) {
		throw std::runtime_error("Failed to read the path of the running executable from '/proc/self/exe'.");
	}
	return std::string(buffer, size_t(length));
#endif
}

std::string const &executable_directory() {
#ifdef _WIN32
	char const separator = '\\';
#else
	char const separator = '/';
#endif
	static std::string const directory = cut_at_last_separator(executable_path(), separator);
	return directory;
}

} // namespace

void add_load_step(LoadTag tag, std::function< void() > const &step) {
	auto &load_lists = get_load_lists();
	assert(tag < load_lists.size());
	load_lists[tag].emplace_back(step);
}

void run_load_steps() {
	for (auto &list : get_load_lists()) {
		// std::list keeps the running step in place while it appends further steps.
		while (!list.empty()) {
			list.front()();
			list.pop_front();
		}
	}
}

std::string cut_at_last_separator(std::string const &path, char separator) {
	auto at = path.rfind(separator);
	if (at == std::string::npos) return path;
	return path.substr(0, at);
}

std::string data_file_path(std::string const &relative) {
	return executable_directory() + "/" + relative;
}
