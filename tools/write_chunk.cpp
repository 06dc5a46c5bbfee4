/*
 * Implements the string table's append and the open, fill, close wrapper that every file writer
 * saves through.
 */
#include "write_chunk.hpp"

#include <fstream>

StringTable::Range StringTable::add(std::string_view name) {
	// The limit is written as a subtraction so the test itself cannot overflow, which keeps every
	// returned end a valid uint32.
	if (name.size() > std::numeric_limits< uint32_t >::max() - bytes.size()) {
		throw std::runtime_error("String table would outgrow 32-bit offsets.");
	}
	Range range;
	range.begin = uint32_t(bytes.size());
	bytes.insert(bytes.end(), name.begin(), name.end());
	range.end = uint32_t(bytes.size());
	return range;
}

void write_file(std::string const &filename, std::function< void(std::ostream &) > const &write) {
	std::ofstream file(filename, std::ios::binary | std::ios::trunc);
	if (!file) throw std::runtime_error("Failed to open '" + filename + "' for writing.");
	write(file);
	// Closing flushes buffered output, so a failure in that last write is reported as well.
	file.close();
	if (!file) throw std::runtime_error("Failed to write '" + filename + "'.");
}
