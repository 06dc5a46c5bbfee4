#pragma once

// The writing side of read_chunk (src/read_chunk.hpp): one chunk is a 4-character magic,
// a little-endian uint32 payload size and the records packed back to back.

#include <bit>
#include <cassert>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

static_assert(std::endian::native == std::endian::little, "Chunk files are little-endian; records are written as they are in memory.");

template< typename T >
void write_chunk(std::ostream &to, std::string const &magic, T const *records, size_t count) {
	static_assert(std::is_trivially_copyable_v< T >, "Chunk records must be plain structures.");
	assert(magic.size() == 4 && "A chunk magic is exactly four characters.");
	if (count > std::numeric_limits< uint32_t >::max() / sizeof(T)) {
		throw std::runtime_error("Chunk '" + magic + "' of " + std::to_string(count) + " records does not fit a 32-bit size.");
	}
	uint32_t const size = uint32_t(count * sizeof(T));
	to.write(magic.data(), 4);
	to.write(reinterpret_cast< char const * >(&size), sizeof(size));
	if (count) to.write(reinterpret_cast< char const * >(records), std::streamsize(size));
	if (!to) throw std::runtime_error("Failed to write chunk '" + magic + "'.");
}

template< typename T >
void write_chunk(std::ostream &to, std::string const &magic, std::vector< T > const &records) {
	write_chunk(to, magic, records.data(), records.size());
}

// The "str0" table of a file: names concatenated without separators, referred to by (begin, end).
struct StringTable {
	struct Range {
		uint32_t begin = 0;
		uint32_t end = 0;
	};
	std::vector< char > bytes;

	Range add(std::string_view name);
};

// Opens filename for binary output (truncating it), lets `write` fill it and closes it;
// throws, quoting the path, if the file cannot be opened or written.
void write_file(std::string const &filename, std::function< void(std::ostream &) > const &write);
