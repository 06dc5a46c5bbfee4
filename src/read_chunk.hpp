#pragma once

// Every binary data file is a fixed sequence of chunks: a 4-character magic, a little-endian
// uint32 payload size, then the payload as packed records. read_chunk reads one chunk into an
// array of records whose type the caller's format prescribes.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// Records are copied straight from the file's bytes into memory.
static_assert(std::endian::native == std::endian::little, "Chunk files are little-endian; this reader copies records as they are.");

template< typename T >
void read_chunk(std::istream &from, std::string const &magic, std::vector< T > *_to) {
	static_assert(std::is_trivially_copyable_v< T >, "Chunk records must be plain structures.");
	assert(_to && "read_chunk needs an array to read into.");
	auto &to = *_to;

	struct {
		char magic[4];
		uint32_t size;
	} header;
	static_assert(sizeof(header) == 8, "Chunk header must be 8 bytes.");

	if (!from.read(reinterpret_cast< char * >(&header), sizeof(header))) {
		throw std::runtime_error("Failed to read chunk header");
	}
	std::string const got(header.magic, 4);
	if (got != magic) {
		std::cout << "got: " << got << std::endl;
		throw std::runtime_error("Unexpected magic number in chunk");
	}
	if (header.size % sizeof(T) != 0) {
		throw std::runtime_error("Size of chunk not divisible by element size");
	}

	// The size field comes from the file, so it may promise far more than the file holds.
	// Growing the array only as the bytes actually arrive keeps a corrupt size from turning
	// into a huge allocation before the short read is noticed.
	size_t const count = header.size / sizeof(T);
	size_t const step = std::max< size_t >(1, (size_t(1) << 20) / sizeof(T));
	to.clear();
	while (to.size() < count) {
		size_t const done = to.size();
		size_t const more = std::min(step, count - done);
		to.resize(done + more);
		if (!from.read(reinterpret_cast< char * >(to.data() + done), std::streamsize(more * sizeof(T)))) {
			throw std::runtime_error("Failed to read chunk data.");
		}
	}
}
