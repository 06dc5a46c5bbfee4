/*
 * Tests the audio mixer and WAV loader in Sound by driving mix_audio by hand. The fixture opens a
 * device on SDL's dummy driver, pauses it and resets the shared static state before each case.
 * Each call then mixes one block of MixSamples stereo frames. The cases cover one-shot removal,
 * loop wrapping, stop fades, volume ramps, pan gains, listener direction ramps and the conversion
 * of WAV files to 48000 Hz mono float.
 */
#include "Sound.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// This is the per-channel gain pan gives a source sitting on the listener, so a full-scale sample
// at the origin mixes to √2 on each side.
float const Sqrt2 = std::sqrt(2.0f);

// Opens a real (dummy-driver) device, then pauses it so that the test is the only caller of
// mix_audio and the mixer sees exactly the blocks the test asks for.
class Mixer : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		// The dummy driver is chosen before init so that no audio hardware is needed; init's
		// printing is captured and thrown away.
		setenv("SDL_AUDIODRIVER", "dummy", 1);
		testing::internal::CaptureStdout();
		Sound::init();
		testing::internal::GetCapturedStdout();
		ASSERT_NE(Sound::device, 0u) << SDL_GetError();
		SDL_PauseAudioDevice(Sound::device, 1);
	}
	static void TearDownTestSuite() {
		// Zeroing device after closing it leaves no stale handle in Sound's shared state.
		SDL_CloseAudioDevice(Sound::device);
		Sound::device = 0;
		SDL_Quit();
	}
	// Sound's state is static and shared by every case, so the listener is reset to the origin
	// facing +x and the master volume to 1. Each Ramp is built from its value alone.
	void SetUp() override {
		Sound::playing_samples.clear();
		Sound::listener_position = Sound::Ramp<glm::vec3>(glm::vec3(0.0f));
		Sound::listener_right = Sound::Ramp<glm::vec3>(glm::vec3(1.0f, 0.0f, 0.0f));
		Sound::master_volume = Sound::Ramp<float>(1.0f);
	}
	void TearDown() override { Sound::playing_samples.clear(); }

	std::vector<Sound::LR> mix() {
		std::vector<Sound::LR> block(Sound::MixSamples);
		// mix_audio takes a length in bytes; the nullptr first argument works for these tests.
		Sound::mix_audio(nullptr, reinterpret_cast<uint8_t *>(block.data()), int(block.size() * sizeof(Sound::LR)));
		return block;
	}
};

// 1500 samples fill the first 1024-frame block and 476 frames of the second; the rest of that
// block is silence, and the sample is then removed and flagged as stopping.
TEST_F(Mixer, OneShotPlaysAcrossTwoBlocksThenIsRemoved) {
	Sound::Sample sample(std::vector<float>(1500, 1.0f));
	auto playing = Sound::play(sample, glm::vec3(0.0f), 1.0f, false);

	auto first = mix();
	for (uint32_t f = 0; f < Sound::MixSamples; ++f) {
		ASSERT_FLOAT_EQ(first[f].l, Sqrt2) << f;
		ASSERT_FLOAT_EQ(first[f].r, Sqrt2) << f;
	}
	EXPECT_EQ(Sound::playing_samples.size(), 1u);

	auto second = mix();
	for (uint32_t f = 0; f < Sound::MixSamples; ++f) {
		float want = f < 476 ? Sqrt2 : 0.0f;
		ASSERT_FLOAT_EQ(second[f].l, want) << f;
		ASSERT_FLOAT_EQ(second[f].r, want) << f;
	}
	EXPECT_TRUE(Sound::playing_samples.empty());
	EXPECT_TRUE(playing->stopping);
}

// A 100-sample loop wraps ten times within 1024 frames, leaving i at 1024 % 100 = 24.
TEST_F(Mixer, ShortLoopWrapsWithinOneBlockAndStays) {
	std::vector<float> data(100);
	for (size_t i = 0; i < data.size(); ++i) data[i] = float(i) / 100.0f;
	Sound::Sample sample(data);
	auto playing = Sound::play(sample, glm::vec3(0.0f), 1.0f, true);

	auto block = mix();
	for (uint32_t f = 0; f < Sound::MixSamples; ++f) {
		ASSERT_FLOAT_EQ(block[f].l, Sqrt2 * data[f % 100]) << f;
	}
	EXPECT_EQ(playing->i, 1024u % 100u);
	EXPECT_EQ(Sound::playing_samples.size(), 1u);
}

TEST_F(Mixer, StopFadesOverOneBlockThenRemoves) {
	Sound::Sample sample(std::vector<float>(10000, 1.0f));
	auto playing = Sound::play(sample, glm::vec3(0.0f), 1.0f, true);
	// Even with a time of 0 the stop fades linearly across one block: frame f gets 1 - f/1024, and
	// the sample is gone after that block.
	playing->stop(0.0f);

	auto block = mix();
	for (uint32_t f = 0; f < Sound::MixSamples; ++f) {
		ASSERT_NEAR(block[f].l, Sqrt2 * (1.0f - float(f) / 1024.0f), 1e-4f) << f;
	}
	EXPECT_TRUE(Sound::playing_samples.empty());
}

TEST_F(Mixer, ShortVolumeRampSettlesWithinOneBlockGliding) {
	Sound::Sample sample(std::vector<float>(10000, 1.0f));
	auto playing = Sound::play(sample, glm::vec3(0.0f), 0.0f, true);
	// 1/60 s is shorter than one block, so the ramp glides linearly across the block: frame 512 is
	// at half of 0.5, and value and ramp have settled by the end.
	playing->set_volume(0.5f, 1.0f / 60.0f);

	auto block = mix();
	EXPECT_FLOAT_EQ(block[0].l, 0.0f);
	EXPECT_NEAR(block[512].l, 0.5f * Sqrt2 * 0.5f, 1e-5f);
	EXPECT_NEAR(block[1023].r, 0.5f * Sqrt2 * 1023.0f / 1024.0f, 1e-5f);
	EXPECT_FLOAT_EQ(playing->volume.value, 0.5f);
	EXPECT_EQ(playing->volume.ramp, 0.0f);

	auto next = mix();
	EXPECT_FLOAT_EQ(next[0].l, 0.5f * Sqrt2);
}

TEST_F(Mixer, PlayWithoutDeviceKeepsNothing) {
	uint32_t const open = Sound::device;
	// With no device, play must still return a handle, already stopping and not queued. The device
	// is restored before the checks so the suite teardown closes the real one.
	Sound::device = 0;
	Sound::Sample sample(std::vector<float>(10, 1.0f));
	auto playing = Sound::play(sample, glm::vec3(0.0f), 1.0f, true);
	Sound::device = open;
	EXPECT_TRUE(Sound::playing_samples.empty());
	EXPECT_TRUE(playing->stopping);
}

// Gains fall as 1/distance beyond one unit: the source 2 ahead gets half, the one 4 to the left a
// quarter. The source half a unit behind gets no boost and pans as centred as one ahead.
TEST(Pan, GainsByPlace) {
	struct Case {
		char const *what;
		glm::vec3 source;
		float left, right;
	} const cases[] = {
		{"on the listener", {0, 0, 0}, Sqrt2, Sqrt2},
		{"2 ahead", {0, 2, 0}, std::cos(float(M_PI) / 4) / 2, std::sin(float(M_PI) / 4) / 2},
		{"1 to the right", {1, 0, 0}, 0.0f, 1.0f},
		{"4 to the left", {-4, 0, 0}, 0.25f, 0.0f},
		{"half behind", {0, -0.5f, 0}, std::cos(float(M_PI) / 4), std::sin(float(M_PI) / 4)},
	};
	for (auto const &c : cases) {
		glm::vec2 g = Sound::pan(glm::vec3(0.0f), glm::vec3(1, 0, 0), c.source);
		EXPECT_NEAR(g.x, c.left, 1e-6f) << c.what;
		EXPECT_NEAR(g.y, c.right, 1e-6f) << c.what;
	}
}

TEST_F(Mixer, ListenerRightOfZeroMeansPlusX) {
	// A zero right vector falls back to +x; any other vector is normalised, so (0,3,0) becomes
	// (0,1,0).
	Sound::set_listener_right(glm::vec3(0.0f), 0.0f);
	EXPECT_EQ(Sound::listener_right.value, glm::vec3(1, 0, 0));
	Sound::set_listener_right(glm::vec3(0, 3, 0), 0.0f);
	EXPECT_EQ(Sound::listener_right.value, glm::vec3(0, 1, 0));
}

// step_direction rotates along the arc and keeps unit length, so a quarter turn over two blocks
// leaves π/4 to go. Opposite vectors still turn halfway, about some perpendicular axis.
TEST(DirectionRamp, TurnsByAngleNotByChord) {
	struct Case {
		char const *what;
		glm::vec3 from, to;
		float blocks; // ramp length in blocks
		float angle_left; // expected angle to target after one block
	} const cases[] = {
		{"quarter turn over two blocks", {1, 0, 0}, {0, 1, 0}, 2.0f, float(M_PI) / 4},
		{"half turn (parallel) over two blocks", {1, 0, 0}, {-1, 0, 0}, 2.0f, float(M_PI) / 2},
		{"half turn about a negative axis", {0, 0, 1}, {0, 0, -1}, 2.0f, float(M_PI) / 2},
		{"settles when under a block", {1, 0, 0}, {0, 0, 1}, 0.5f, 0.0f},
	};
	for (auto const &c : cases) {
		Sound::Ramp<glm::vec3> r(c.from);
		// The ramp length in seconds is the block count times BlockTime.
		r.set(c.to, c.blocks * Sound::BlockTime);
		Sound::step_direction(r, Sound::BlockTime);
		EXPECT_NEAR(glm::length(r.value), 1.0f, 1e-5f) << c.what;
		// The clamp keeps acos in its domain when rounding pushes the dot product slightly past
		// ±1.
		EXPECT_NEAR(std::acos(std::clamp(glm::dot(r.value, c.to), -1.0f, 1.0f)), c.angle_left, 1e-3f) << c.what;
	}
}

// ---- WAV loading ----

void write_wav(std::string const &path, uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, std::vector<uint8_t> const &data) {
	// Writes a 44-byte header with a single 16-byte fmt chunk. The values are written as raw host
	// bytes, and the RIFF size is the file length minus 8, that is 36 plus the data. Format 1 is
	// integer PCM and 3 is IEEE float.
	std::ofstream out(path, std::ios::binary);
	auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<char const *>(&v), 4); };
	auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<char const *>(&v), 2); };
	out.write("RIFF", 4);
	u32(36 + uint32_t(data.size()));
	out.write("WAVEfmt ", 8);
	u32(16);
	u16(format);
	u16(channels);
	u32(rate);
	u32(rate * channels * bits / 8);
	u16(uint16_t(channels * bits / 8));
	u16(bits);
	out.write("data", 4);
	u32(uint32_t(data.size()));
	out.write(reinterpret_cast<char const *>(data.data()), std::streamsize(data.size()));
}

TEST(Sample, StereoShortAt44100IsConvertedToMonoFloat) {
	std::string path = std::string(MAROVANE_TEST_TMP) + "/stereo16.wav";
	std::vector<int16_t> frames;
	// In 16-bit terms 16384 is 0.5 and -8192 is -0.25; 44100 frames is one second, which resamples
	// to about 48000 samples, within 64.
	for (int i = 0; i < 44100; ++i) {
		frames.push_back(16384);  // left
		frames.push_back(-8192); // right
	}
	std::vector<uint8_t> bytes(frames.size() * 2);
	std::memcpy(bytes.data(), frames.data(), bytes.size());
	write_wav(path, 1, 2, 44100, 16, bytes);

	testing::internal::CaptureStdout();
	Sound::Sample sample(path);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("WAV file '" + path + "' didn't load as 48000 Hz, float32, mono; converting.\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Range: "), std::string::npos) << out;
	EXPECT_NEAR(float(sample.data.size()), 48000.0f, 64.0f);
	// Mono is the mean of the two channels: (0.5 - 0.25) / 2.
	EXPECT_NEAR(sample.data[sample.data.size() / 2], 0.125f, 1e-3f);
}

TEST(Sample, FloatMonoAt48000LoadsAsIs) {
	std::string path = std::string(MAROVANE_TEST_TMP) + "/mono48.wav";
	std::vector<float> samples = {0.0f, 0.5f, -0.75f, 0.25f};
	std::vector<uint8_t> bytes(samples.size() * 4);
	std::memcpy(bytes.data(), samples.data(), bytes.size());
	write_wav(path, 3, 1, 48000, 32, bytes);

	testing::internal::CaptureStdout();
	Sound::Sample sample(path);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out.find("converting"), std::string::npos) << out;
	// Nothing needs converting, so the only output is the range line, with the minimum first.
	EXPECT_EQ(out, "Range: -0.75, 0.5\n");
	EXPECT_EQ(sample.data, samples);
}

TEST(Sample, UnreadableFileThrowsWithItsName) {
	std::string path = std::string(MAROVANE_TEST_TMP) + "/no-such.wav";
	try {
		Sound::Sample sample(path);
		FAIL() << "loaded a missing file";
	} catch (std::runtime_error const &e) {
		std::string what = e.what();
		// rfind with a start position of 0 only matches at the very start, so this checks the
		// prefix; SDL's error text follows, closed by a quote.
		EXPECT_EQ(what.rfind("Failed to load WAV file '" + path + "'; SDL says \"", 0), 0u) << what;
		EXPECT_EQ(what.back(), '"');
	}
}

} // namespace
