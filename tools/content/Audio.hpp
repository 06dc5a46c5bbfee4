#pragma once

// The game's sounds, synthesised: the music loop, the swimming loop and the harpoon shot,
// and a small WAV writer (WAV is a RIFF file, not one of the game's chunk files).
// The loops are rendered on a circle: every note, echo and filter wraps around the loop's end,
// so the last sample leads into the first exactly as any sample leads into the next.

#include <cstdint>
#include <string>
#include <vector>

namespace content {

enum class SampleFormat {
	Int16,   // PCM, 16-bit signed
	Float32, // IEEE float
};

struct Sound {
	uint32_t rate = 48000;
	uint16_t channels = 1;
	SampleFormat format = SampleFormat::Float32;
	std::vector< float > samples; // interleaved frames, each sample in -1..1
	size_t frames() const { return channels ? samples.size() / channels : 0; }
};

Sound build_music();      // "loop.wav": 44100 Hz, stereo, 16-bit, a seamless loop of 25.6 s
Sound build_swim_loop();  // "sfx/swim.wav": 48000 Hz, mono, float, a seamless loop of 2 s
Sound build_shot();       // "sfx/shoot.wav": 48000 Hz, mono, float, 0.45 s

// The exact bytes of a WAV file holding `sound`.
std::vector< uint8_t > wav_bytes(Sound const &sound);
void write_wav(std::string const &filename, Sound const &sound);

} // namespace content
