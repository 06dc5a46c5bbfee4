#include "content/Audio.hpp"

#include "content/Geometry.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace content {

namespace {

constexpr double TwoPi = 6.283185307179586;

double midi_hz(int note) { return 440.0 * std::pow(2.0, double(note - 69) / 12.0); }

// One cycle of a waveform built from harmonics, read with linear interpolation: the pads and
// the bass need millions of samples of the same timbre, far too many for one sin() each.
struct Wavetable {
	static constexpr size_t Size = 4096;
	std::array< float, Size + 1 > table{};
	explicit Wavetable(std::vector< float > const &harmonics) {
		for (size_t i = 0; i <= Size; ++i) {
			double phase = TwoPi * double(i) / double(Size), v = 0.0;
			for (size_t h = 0; h < harmonics.size(); ++h) v += harmonics[h] * std::sin(phase * double(h + 1));
			table[i] = float(v);
		}
	}
	float at(double cycles) const {
		double f = (cycles - std::floor(cycles)) * double(Size);
		size_t i = size_t(f);
		float t = float(f - double(i));
		return table[i] + (table[i + 1] - table[i]) * t;
	}
};

// A stereo bus whose end wraps to its start.
struct LoopBus {
	std::vector< float > left, right;
	explicit LoopBus(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}
	size_t frames() const { return left.size(); }
	// Adds voice(t) for t in [0, duration) seconds from frame `start`, panned (-1 left .. 1 right).
	template< typename Voice >
	void add(double rate, double start_seconds, double duration, float pan, Voice const &voice) {
		size_t const n = frames();
		size_t const start = size_t(std::llround(start_seconds * rate)) % n;
		size_t const count = size_t(duration * rate);
		float const gl = std::cos((pan + 1.0f) * 0.25f * 3.14159265f), gr = std::sin((pan + 1.0f) * 0.25f * 3.14159265f);
		for (size_t j = 0; j < count; ++j) {
			float v = voice(double(j) / rate);
			size_t at = (start + j) % n;
			left[at] += v * gl;
			right[at] += v * gr;
		}
	}
};

// A one-pole low-pass run around the loop twice, so that its state where the loop closes is
// the state it reaches there anyway: the filtered loop stays seamless.
void lowpass_loop(std::vector< float > &x, float coefficient) {
	float y = 0.0f;
	std::vector< float > out(x.size());
	for (int pass = 0; pass < 2; ++pass) {
		for (size_t i = 0; i < x.size(); ++i) {
			y += coefficient * (x[i] - y);
			out[i] = y;
		}
	}
	x = std::move(out);
}

void highpass_loop(std::vector< float > &x, float coefficient) {
	std::vector< float > low = x;
	lowpass_loop(low, coefficient);
	for (size_t i = 0; i < x.size(); ++i) x[i] -= low[i];
}

// Ping-pong echo around the loop: run until the echoes' tails have wrapped and settled.
void echo_loop(LoopBus &bus, size_t delay, float feedback, float wet) {
	size_t const n = bus.frames();
	std::vector< float > dl(n, 0.0f), dr(n, 0.0f);
	for (int pass = 0; pass < 4; ++pass) {
		for (size_t i = 0; i < n; ++i) {
			size_t from = (i + n - delay) % n;
			// Left echoes feed the right line and the other way round.
			dl[i] = bus.right[from] * 0.5f + dr[from] * feedback;
			dr[i] = bus.left[from] * 0.5f + dl[from] * feedback;
		}
	}
	for (size_t i = 0; i < n; ++i) {
		bus.left[i] += wet * dl[i];
		bus.right[i] += wet * dr[i];
	}
}

float envelope(double t, double attack, double hold, double release) {
	if (t < attack) {
		double x = t / attack;
		return float(x * x * (3.0 - 2.0 * x));
	}
	if (t < attack + hold) return 1.0f;
	double x = (t - attack - hold) / release;
	if (x >= 1.0) return 0.0f;
	return float((1.0 - x) * (1.0 - x));
}

float peak_of(std::vector< float > const &samples) {
	float peak = 0.0f;
	for (float s : samples) peak = std::max(peak, std::abs(s));
	return peak;
}

void normalize(std::vector< float > &samples, float target_peak) {
	float peak = peak_of(samples);
	if (peak <= 0.0f) return;
	float gain = target_peak / peak;
	for (float &s : samples) s *= gain;
}

float noise(uint32_t seed, uint32_t i) { return 2.0f * hash01(seed, i) - 1.0f; }

} // namespace

Sound build_music() {
	Sound sound;
	sound.rate = 44100;
	sound.channels = 2;
	sound.format = SampleFormat::Int16;
	double const rate = sound.rate;
	double const beat = 0.8;            // 75 beats per minute
	double const bar = 4.0 * beat;
	int const bars = 8;
	double const length = bar * bars;   // 25.6 s, a whole number of frames at 44100 Hz
	size_t const frames = size_t(std::llround(length * rate));
	LoopBus pads(frames), bass(frames), melody(frames), texture(frames);

	// D minor: Dm9 - Bbmaj7 - Fmaj7 - C(add9), two bars each.
	struct Chord { int root; std::array< int, 4 > voices; };
	std::array< Chord, 4 > const chords = {{
		{38, {62, 65, 69, 64}},
		{34, {62, 65, 69, 57}},
		{41, {60, 65, 69, 64}},
		{36, {60, 64, 67, 62}},
	}};

	Wavetable const pad_wave({1.0f, 0.42f, 0.22f, 0.12f, 0.07f, 0.04f});
	Wavetable const bass_wave({1.0f, 0.35f, 0.12f, 0.05f});
	Wavetable const sine({1.0f});
	for (size_t c = 0; c < chords.size(); ++c) {
		double start = double(c) * 2.0 * bar;
		for (size_t v = 0; v < 4; ++v) {
			double hz = midi_hz(chords[c].voices[v]);
			float pan = -0.6f + 0.4f * float(v);
			// Two slightly detuned copies chorus against each other; the swell breathes with
			// a period that divides the loop, so it too closes seamlessly.
			pads.add(rate, start, 2.0 * bar + 2.4, pan, [&](double t) {
				double swell = 0.85 + 0.15 * sine.at((start + t) / (length / 8.0) + double(v) / TwoPi);
				return float(0.09 * swell * envelope(t, 1.6, 2.0 * bar - 1.6, 2.4) *
					(pad_wave.at(hz * 0.9975 * t + 0.1 * double(v)) + pad_wave.at(hz * 1.0025 * t + 0.37 * double(v))));
			});
		}
		for (int b = 0; b < 2; ++b) {
			double bar_start = start + double(b) * bar;
			int root = chords[c].root;
			auto pluck = [&](int note, double len) {
				double hz = midi_hz(note);
				return [hz, len, &bass_wave](double t) {
					float env = float(std::exp(-t / 0.9)) * envelope(t, 0.012, len - 0.3, 0.3);
					return 0.5f * env * bass_wave.at(hz * t);
				};
			};
			bass.add(rate, bar_start, 2.6, 0.0f, pluck(root, 2.6));
			bass.add(rate, bar_start + 3.0 * beat, 0.75, 0.0f, pluck(root + (b == 0 ? 7 : 12), 0.75));
		}
	}

	// The melody: a slow bell line over the chords, echoed.
	struct Note { double beat; int midi; double len; };
	std::vector< Note > const tune = {
		{0.0, 69, 2.0}, {2.0, 72, 1.0}, {3.0, 74, 2.5}, {5.5, 72, 1.5}, {7.0, 69, 1.0},
		{8.0, 74, 2.0}, {10.0, 77, 1.5}, {11.5, 79, 0.5}, {12.0, 77, 2.0}, {14.0, 74, 2.0},
		{16.0, 72, 1.0}, {17.0, 69, 1.0}, {18.0, 72, 2.0}, {20.0, 77, 4.0},
		{24.0, 79, 1.5}, {25.5, 76, 1.5}, {27.0, 74, 1.0}, {28.0, 72, 2.0}, {30.0, 69, 2.0},
	};
	for (size_t i = 0; i < tune.size(); ++i) {
		double hz = midi_hz(tune[i].midi);
		float pan = 0.25f * float(int(i % 3) - 1);
		double len = tune[i].len * beat + 1.6;
		melody.add(rate, tune[i].beat * beat, len, pan, [hz, len, &sine](double t) {
			double fade = std::min(1.0, (len - t) / 0.3); // reach zero before the note's window ends
			double v = sine.at(hz * t) * std::exp(-t / 1.1)
				+ 0.35 * sine.at(hz * 2.76 * t) * std::exp(-t / 0.35)
				+ 0.15 * sine.at(hz * 5.4 * t) * std::exp(-t / 0.12);
			return float(0.22 * v * fade * std::min(1.0, t / 0.004));
		});
	}
	echo_loop(melody, size_t(std::llround(0.75 * beat * rate)), 0.45f, 0.8f);

	// Bubbles rising past, and a faint bed of moving water.
	for (uint32_t i = 0; i < 22; ++i) {
		double at = length * double(hash01(701u, i));
		double f0 = 500.0 + 900.0 * double(hash01(703u, i));
		float pan = 1.6f * hash01(705u, i) - 0.8f;
		texture.add(rate, at, 0.09, pan, [f0](double t) {
			double phase = TwoPi * (f0 * t + 0.5 * f0 * 8.0 * t * t);
			return float(0.05 * std::sin(phase) * std::exp(-t / 0.025) * std::min(1.0, t / 0.002));
		});
	}
	{
		std::vector< float > bed(frames);
		for (size_t i = 0; i < frames; ++i) bed[i] = noise(709u, uint32_t(i));
		lowpass_loop(bed, 0.02f);
		lowpass_loop(bed, 0.05f);
		for (size_t i = 0; i < frames; ++i) {
			float swell = 0.6f + 0.4f * float(std::sin(TwoPi * double(i) / double(frames) * 2.0));
			texture.left[i] += 0.25f * swell * bed[i];
			texture.right[i] += 0.25f * swell * bed[(i + frames / 3) % frames];
		}
	}

	sound.samples.resize(frames * 2);
	for (size_t i = 0; i < frames; ++i) {
		sound.samples[2 * i] = pads.left[i] + bass.left[i] + melody.left[i] + texture.left[i];
		sound.samples[2 * i + 1] = pads.right[i] + bass.right[i] + melody.right[i] + texture.right[i];
	}
	normalize(sound.samples, 0.8f);
	return sound;
}

Sound build_swim_loop() {
	Sound sound;
	sound.rate = 48000;
	sound.channels = 1;
	sound.format = SampleFormat::Float32;
	double const rate = sound.rate;
	double const length = 2.0; // two strokes
	size_t const frames = size_t(length * rate);

	// The rush of water past the diver: band-limited noise swelling with each fin stroke.
	std::vector< float > water(frames);
	for (size_t i = 0; i < frames; ++i) water[i] = noise(801u, uint32_t(i));
	lowpass_loop(water, 0.12f);
	highpass_loop(water, 0.02f);
	for (size_t i = 0; i < frames; ++i) {
		double phase = double(i) / rate; // seconds
		double stroke = 0.5 - 0.5 * std::cos(TwoPi * phase / 1.0);
		water[i] *= float(0.35 + 0.65 * stroke * stroke);
	}
	// Bubbles from the regulator: quick rising chirps, wrapped around the loop.
	LoopBus bubbles(frames);
	for (uint32_t i = 0; i < 16; ++i) {
		double at = length * double(hash01(803u, i));
		double f0 = 400.0 + 1200.0 * double(hash01(805u, i));
		double decay = 0.012 + 0.02 * double(hash01(807u, i));
		bubbles.add(rate, at, 0.1, 0.0f, [f0, decay](double t) {
			double phase = TwoPi * (f0 * t + 0.5 * f0 * 10.0 * t * t);
			return float(0.5 * std::sin(phase) * std::exp(-t / decay) * std::min(1.0, t / 0.0015));
		});
	}
	sound.samples.resize(frames);
	for (size_t i = 0; i < frames; ++i) {
		// The bus is panned centre: both sides carry the same, scaled by cos(pi/4).
		sound.samples[i] = 1.6f * water[i] + 1.4142f * bubbles.left[i];
	}
	normalize(sound.samples, 0.7f);
	return sound;
}

Sound build_shot() {
	Sound sound;
	sound.rate = 48000;
	sound.channels = 1;
	sound.format = SampleFormat::Float32;
	double const rate = sound.rate;
	double const length = 0.45;
	size_t const frames = size_t(length * rate);
	std::vector< float > hiss(frames);
	for (size_t i = 0; i < frames; ++i) hiss[i] = noise(901u, uint32_t(i));
	// Bright hiss: the difference of two low-passes keeps the middle-high band.
	float y1 = 0.0f, y2 = 0.0f;
	for (size_t i = 0; i < frames; ++i) {
		y1 += 0.55f * (hiss[i] - y1);
		y2 += 0.08f * (hiss[i] - y2);
		hiss[i] = y1 - y2;
	}
	sound.samples.resize(frames);
	double thump_phase = 0.0;
	for (size_t i = 0; i < frames; ++i) {
		double t = double(i) / rate;
		double hz = 42.0 + 110.0 * std::exp(-t / 0.025);
		thump_phase += hz / rate;
		double thump = std::sin(TwoPi * thump_phase) * std::exp(-t / 0.07);
		double hiss_env = std::min(1.0, t / 0.004) * std::exp(-t / 0.085);
		double twang = (std::sin(TwoPi * 310.0 * t) + 0.6 * std::sin(TwoPi * 463.0 * t) + 0.4 * std::sin(TwoPi * 697.0 * t)) * std::exp(-t / 0.12);
		double v = 0.9 * thump + 0.55 * double(hiss[i]) * hiss_env + 0.12 * twang;
		double attack = std::min(1.0, t / 0.0015);
		double tail = std::min(1.0, (length - t) / 0.04); // ends in silence
		sound.samples[i] = float(v * attack * std::max(0.0, tail));
	}
	normalize(sound.samples, 0.8f);
	return sound;
}

std::vector< uint8_t > wav_bytes(Sound const &sound) {
	assert(sound.channels > 0 && sound.samples.size() % sound.channels == 0);
	std::vector< uint8_t > out;
	auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i))); };
	auto u16 = [&](uint16_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
	auto tag = [&](char const *t) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(t[i])); };
	bool const is_float = sound.format == SampleFormat::Float32;
	uint16_t const bytes_per_sample = is_float ? 4 : 2;
	uint32_t const data_size = uint32_t(sound.samples.size() * bytes_per_sample);

	tag("RIFF");
	u32(0); // patched below
	tag("WAVE");
	tag("fmt ");
	u32(is_float ? 18 : 16);
	u16(is_float ? 3 : 1); // IEEE float or PCM
	u16(sound.channels);
	u32(sound.rate);
	u32(sound.rate * sound.channels * bytes_per_sample);
	u16(uint16_t(sound.channels * bytes_per_sample));
	u16(uint16_t(bytes_per_sample * 8));
	if (is_float) {
		u16(0); // no extension bytes
		tag("fact"); // required beside non-PCM formats: the number of frames
		u32(4);
		u32(uint32_t(sound.frames()));
	}
	tag("data");
	u32(data_size);
	for (float s : sound.samples) {
		if (is_float) {
			uint32_t bits;
			std::memcpy(&bits, &s, 4);
			u32(bits);
		} else {
			long q = std::lround(double(std::clamp(s, -1.0f, 1.0f)) * 32767.0);
			u16(uint16_t(int16_t(q)));
		}
	}
	uint32_t riff_size = uint32_t(out.size() - 8);
	for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(riff_size >> (8 * i));
	return out;
}

void write_wav(std::string const &filename, Sound const &sound) {
	std::vector< uint8_t > bytes = wav_bytes(sound);
	std::ofstream out(filename, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast< char const * >(bytes.data()), std::streamsize(bytes.size()));
	if (!out) throw std::runtime_error("Failed to write WAV file '" + filename + "'.");
}

} // namespace content
