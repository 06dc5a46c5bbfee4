/*
 * Tests read_chunk and write_chunk on chunks made of a 4-byte magic, a uint32 payload size and the
 * payload as packed records. chunk builds raw chunks whose size field may disagree with the
 * payload. read_one runs read_chunk while capturing standard output and any runtime_error message,
 * so each case can check the exact text of its failure. Other tests cover a lying size under a
 * memory limit, empty chunks, chunk order and a round trip through write_file.
 */
#include "read_chunk.hpp"
#include "write_chunk.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

struct Record {
	uint32_t a;
	float b;
};
// Because a record is 8 bytes with no padding, a chunk size of 16 holds exactly two records, while
// 12 and 7 fail the divisibility check.
static_assert(sizeof(Record) == 8);

// A chunk as raw bytes: magic, the size field as given (it may lie), then the payload bytes.
std::string chunk(std::string const &magic, uint32_t size, std::string const &payload) {
	std::string bytes = magic;
	bytes.append(reinterpret_cast< char const * >(&size), 4);
	return bytes + payload;
}

std::string bytes_of_u32(std::vector< uint32_t > const &values) {
	return std::string(reinterpret_cast< char const * >(values.data()), values.size() * 4);
}

struct Outcome {
	std::string error;  // empty: no exception
	std::string stdout_text;
};

// A wrong magic is expected to print "got: " and the magic on standard output, so output is
// captured for every read. error stays empty when nothing is thrown.
template< typename T >
Outcome read_one(std::istream &from, std::string const &magic, std::vector< T > *to) {
	Outcome outcome;
	testing::internal::CaptureStdout();
	try {
		read_chunk(from, magic, to);
	} catch (std::runtime_error const &e) {
		outcome.error = e.what();
	}
	outcome.stdout_text = testing::internal::GetCapturedStdout();
	return outcome;
}

struct MalformedCase {
	char const *what;
	std::string bytes;
	char const *expect_magic;
	char const *error;
	char const *stdout_text;
};

TEST(ReadChunk, RejectsMalformedChunksWithItsFourMessages) {
	// Size 12 with 16 bytes present still fails on divisibility, so the size is checked before the
	// payload is read. 0xFFFFFFF8 is a multiple of 8 and passes that check; it fails only when the
	// few payload bytes run out. The magic is compared case-sensitively.
	std::vector< MalformedCase > const cases{
		{"empty stream", "", "tst0", "Failed to read chunk header", ""},
		{"half a header", std::string("tst0\x08\x00", 6), "tst0", "Failed to read chunk header", ""},
		{"upper-case magic", chunk("TST0", 0, ""), "tst0", "Unexpected magic number in chunk", "got: TST0\n"},
		{"other kind", chunk("idx0", 8, bytes_of_u32({1, 2})), "tst0", "Unexpected magic number in chunk", "got: idx0\n"},
		{"size not a multiple, bytes present", chunk("tst0", 12, bytes_of_u32({1, 2, 3, 4})), "tst0", "Size of chunk not divisible by element size", ""},
		{"size one short of a record", chunk("tst0", 7, bytes_of_u32({1, 2})), "tst0", "Size of chunk not divisible by element size", ""},
		{"truncated payload", chunk("tst0", 16, bytes_of_u32({1, 2, 3})), "tst0", "Failed to read chunk data.", ""},
		{"size promises 4 GiB", chunk("tst0", 0xFFFFFFF8u, bytes_of_u32({1, 2})), "tst0", "Failed to read chunk data.", ""},
	};
	for (auto const &c : cases) {
		std::istringstream from(c.bytes);
		std::vector< Record > to;
		Outcome outcome = read_one(from, c.expect_magic, &to);
		EXPECT_EQ(outcome.error, c.error) << c.what;
		EXPECT_EQ(outcome.stdout_text, c.stdout_text) << c.what;
	}
}

// Runs in a child process: exits 0 only if the lying chunk is reported as a short payload.
[[noreturn]] void read_lying_chunk_with_little_memory() {
	rlimit limit{};
	// rlim_t(512) << 20 is 536870912 bytes, the 512 MiB limit on this child's address space.
	limit.rlim_cur = limit.rlim_max = rlim_t(512) << 20;
	setrlimit(RLIMIT_AS, &limit);
	std::istringstream from(chunk("str0", 0xFFFFFFF0u, "only a few bytes"));
	std::vector< char > to;
	try {
		read_chunk(from, "str0", &to);
	} catch (std::runtime_error const &e) {
		std::cerr << e.what();
		// std::_Exit ends the child at once. The exit code is 0 for the expected message, 1 for
		// any other runtime_error and 2 when nothing is thrown. Any other exception, such as a
		// failed allocation, escapes and does not end in code 0. The message is written to
		// std::cerr so that EXPECT_EXIT can match it.
		std::_Exit(std::string(e.what()) == "Failed to read chunk data." ? 0 : 1);
	}
	std::_Exit(2);
}

TEST(ReadChunk, LyingSizeFailsWithoutAllocatingWhatItPromises) {
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the address sanitizer reserves far more address space than the limit below";
#endif
	// Under a 512 MiB address-space limit, a reader that sized its array from the header first
	// would die of a failed 4 GiB allocation instead of reporting the short payload.
	EXPECT_EXIT(read_lying_chunk_with_little_memory(), testing::ExitedWithCode(0), "Failed to read chunk data.");
}

// The empty chunk takes up just its 8-byte header, so the tst0 header is read right after it.
// 0x3F800000 is the bit pattern of 1.0f, and peek reaching end of stream shows that nothing is
// left.
TEST(ReadChunk, EmptyChunkIsValidAndTheNextHeaderFollowsDirectly) {
	std::string bytes = chunk("str0", 0, "") + chunk("tst0", 8, bytes_of_u32({7, 0x3F800000u}));
	std::istringstream from(bytes);

	std::vector< char > names{'o', 'l', 'd'};
	read_chunk(from, "str0", &names);
	EXPECT_TRUE(names.empty()) << "previous contents are replaced";

	std::vector< Record > records;
	read_chunk(from, "tst0", &records);
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].a, 7u);
	EXPECT_EQ(records[0].b, 1.0f);
	EXPECT_EQ(from.peek(), std::istringstream::traits_type::eof());
}

// Reading stops at the first header, so the message names bbb0 and aaa0 is never reached.
TEST(ReadChunk, ChunksOutOfOrderFailAtTheFirstOneOutOfPlace) {
	// A format of "aaa0" then "bbb0", written the other way round.
	std::string bytes = chunk("bbb0", 1, "x") + chunk("aaa0", 1, "y");
	std::istringstream from(bytes);
	std::vector< char > to;
	Outcome outcome = read_one(from, "aaa0", &to);
	EXPECT_EQ(outcome.error, "Unexpected magic number in chunk");
	EXPECT_EQ(outcome.stdout_text, "got: bbb0\n");
}

TEST(ReadChunk, MissingFileFailsTheFirstHeaderRead) {
	std::ifstream from(std::string(MAROVANE_TEST_TMP) + "/read_chunk_no_such_file.bin", std::ios::binary);
	std::vector< char > to;
	EXPECT_EQ(read_one(from, "str0", &to).error, "Failed to read chunk header");
}

TEST(ReadChunk, NullArrayIsAProgrammingError) {
	std::istringstream from(chunk("str0", 0, ""));
	EXPECT_DEATH(read_chunk< char >(from, "str0", nullptr), "read_chunk needs an array");
}

// The size field 16 is two 8-byte records. The floats 1.0f and -2.0f appear as their little-endian
// bit patterns 0x3F800000 and 0xC0000000.
TEST(WriteChunk, WritesHeaderThenPackedLittleEndianRecords) {
	std::ostringstream to;
	write_chunk(to, "tst0", std::vector< Record >{{1, 1.0f}, {0x01020304u, -2.0f}});
	std::vector< uint8_t > const expected{
		't', 's', 't', '0', 16, 0, 0, 0,               // magic, payload size 16
		1, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F,          // a = 1, b = 1.0f
		0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0xC0, // a = 0x01020304, b = -2.0f
	};
	std::string const got = to.str();
	EXPECT_EQ(std::vector< uint8_t >(got.begin(), got.end()), expected);
}

TEST(WriteChunk, FileRoundTripKeepsEveryChunk) {
	std::string const path = std::string(MAROVANE_TEST_TMP) + "/read_chunk_round_trip.bin";
	StringTable names;
	// add appends without separators and returns the [begin, end) range of the new text, so the
	// empty string takes [0, 0) and shifts nothing after it.
	auto empty = names.add("");
	auto hello = names.add("hello");
	auto world = names.add("world");
	EXPECT_EQ(empty.begin, 0u);
	EXPECT_EQ(empty.end, 0u);
	EXPECT_EQ(hello.begin, 0u);
	EXPECT_EQ(hello.end, 5u);
	EXPECT_EQ(world.begin, 5u);
	EXPECT_EQ(world.end, 10u);
	std::vector< Record > const records{{1, 0.5f}, {2, 0.25f}, {3, -1.0f}};
	write_file(path, [&](std::ostream &to) {
		write_chunk(to, "str0", names.bytes);
		write_chunk(to, "tst0", records);
		write_chunk(to, "nul0", std::vector< Record >{});
	});

	std::ifstream from(path, std::ios::binary);
	std::vector< char > names_read;
	std::vector< Record > records_read, nothing;
	read_chunk(from, "str0", &names_read);
	read_chunk(from, "tst0", &records_read);
	// The empty vector was still written as a header with size 0, which reads back as an empty
	// array. peek at the end shows the three chunks fill the file exactly.
	read_chunk(from, "nul0", &nothing);
	EXPECT_EQ(std::string(names_read.begin(), names_read.end()), "helloworld");
	ASSERT_EQ(records_read.size(), records.size());
	for (size_t i = 0; i < records.size(); ++i) {
		EXPECT_EQ(records_read[i].a, records[i].a);
		EXPECT_EQ(records_read[i].b, records[i].b);
	}
	EXPECT_TRUE(nothing.empty());
	EXPECT_EQ(from.peek(), std::ifstream::traits_type::eof());
}

// write_file is expected to throw, naming the path, when it cannot open the file. Reaching FAIL
// means nothing was thrown.
TEST(WriteChunk, UnwritableFileIsAnErrorNamingThePath) {
	std::string const path = std::string(MAROVANE_TEST_TMP) + "/no_such_dir/x.bin";
	try {
		write_file(path, [](std::ostream &) {});
		FAIL() << "expected an exception";
	} catch (std::runtime_error const &e) {
		EXPECT_EQ(std::string(e.what()), "Failed to open '" + path + "' for writing.");
	}
}

} // namespace
