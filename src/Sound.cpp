/*
 * Mixes mono float samples into a stereo SDL audio stream. The main thread loads Samples, starts
 * playbacks with play, and changes the listener, the master volume and per-playback ramps, each
 * under the device lock. The SDL audio thread calls mix_audio once per block. It advances every
 * ramp by BlockTime, adds each playing sample with panned gains, and drops finished or faded
 * playbacks from the list. If init fails, device stays 0, lock and unlock do nothing, and play
 * never queues anything.
 */
#include "Sound.hpp"

#include <SDL.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace Sound {

uint32_t device = 0;
std::list<std::shared_ptr<PlayingSample>> playing_samples;
Ramp<glm::vec3> listener_position(glm::vec3(0.0f));
Ramp<glm::vec3> listener_right(glm::vec3(1.0f, 0.0f, 0.0f));
Ramp<float> master_volume(1.0f);

// ---- ramps ----

template <typename T>
void Ramp<T>::set(T const &new_value, float new_ramp) {
	// A zero or negative ramp jumps at once. Otherwise the value stays where it is and step closes
	// the gap over the following blocks.
	if (new_ramp <= 0.0f) {
		value = target = new_value;
		ramp = 0.0f;
		return;
	}
	target = new_value;
	ramp = new_ramp;
}

template <typename T>
void Ramp<T>::step(float block_time) {
	if (ramp < block_time) {
		value = target;
		ramp = 0.0f;
		return;
	}
	// Each block covers block_time/ramp of the remaining gap. Example: value 0, target 1, ramp 0.1
	// s and a block of 1024/48000 ≈ 0.0213 s give 0.213 with 0.0787 s left. The block that finds
	// less than a block left lands exactly on target.
	value += (target - value) * (block_time / ramp);
	ramp -= block_time;
}

template struct Ramp<float>;
template struct Ramp<glm::vec3>;

void step_direction(Ramp<glm::vec3> &direction, float block_time) {
	glm::vec3 &value = direction.value;
	glm::vec3 const &target = direction.target;
	float &ramp = direction.ramp;
	if (ramp < block_time) {
		value = target;
		ramp = 0.0f;
		return;
	}
	// Moving along a straight line would shrink the vector when it turns far. Instead the value
	// turns in the plane of value and target: u is perpendicular to target in that plane and
	// points toward value, so the result stays unit length.
	glm::vec3 n = glm::cross(value, target);
	if (n == glm::vec3(0.0f)) {
		// value and target are parallel: turn about any axis perpendicular to target. The axis
		// along target's smallest component by magnitude is never parallel to it (a signed
		// comparison would pick x for (-1, 0, 0) and leave n zero).
		glm::vec3 const m = glm::abs(target);
		glm::vec3 a;
		if (m.x <= m.y && m.x <= m.z) a = glm::vec3(1.0f, 0.0f, 0.0f);
		else if (m.y <= m.z) a = glm::vec3(0.0f, 1.0f, 0.0f);
		else a = glm::vec3(0.0f, 0.0f, 1.0f);
		n = a - target * glm::dot(target, a);
	}
	n = glm::normalize(n);
	glm::vec3 u = glm::cross(target, n);
	float theta = std::acos(std::clamp(glm::dot(value, target), -1.0f, 1.0f));
	// The angle to target shrinks by the same fraction as the ramp. Example: theta 90 degrees,
	// ramp 0.1 s and block 0.0213 s give theta_next ≈ 70.8 degrees.
	float theta_next = theta * (ramp - block_time) / ramp;
	value = target * std::cos(theta_next) + u * std::sin(theta_next);
	ramp -= block_time;
}


// ---- samples ----

Sample::Sample(std::string const &filename) {
	SDL_AudioSpec wav_format;
	uint8_t *wav = nullptr;
	uint32_t wav_length = 0;
	// Passing 1 makes SDL close the file stream itself, whether loading succeeds or not.
	if (!SDL_LoadWAV_RW(SDL_RWFromFile(filename.c_str(), "rb"), 1, &wav_format, &wav, &wav_length)) {
		throw std::runtime_error("Failed to load WAV file '" + filename + "'; SDL says \"" + std::string(SDL_GetError()) + "\"");
	}

	SDL_AudioCVT cvt;
	// Asks for a conversion to mono float32 at SampleRate. A result of 0 means the file is already
	// in that format, and its bytes are used as they are.
	int needed = SDL_BuildAudioCVT(&cvt, wav_format.format, wav_format.channels, wav_format.freq, AUDIO_F32SYS, 1, SampleRate);
	if (needed < 0) {
		SDL_FreeWAV(wav);
		throw std::runtime_error("Failed to convert WAV file '" + filename + "'; SDL says \"" + std::string(SDL_GetError()) + "\"");
	}
	if (needed > 0) {
		std::cout << "WAV file '" << filename << "' didn't load as " << SampleRate << " Hz, float32, mono; converting." << std::endl;
		// SDL converts in place, so the buffer must hold len * len_mult bytes; 16-bit input, for
		// example, doubles in size as float.
		std::vector<uint8_t> buffer(size_t(wav_length) * size_t(cvt.len_mult));
		std::memcpy(buffer.data(), wav, wav_length);
		cvt.buf = buffer.data();
		cvt.len = int(wav_length);
		if (SDL_ConvertAudio(&cvt) != 0) {
			SDL_FreeWAV(wav);
			throw std::runtime_error("Failed to convert WAV file '" + filename + "'; SDL says \"" + std::string(SDL_GetError()) + "\"");
		}
		// len_cvt is the converted length in bytes; dividing drops any trailing partial float.
		data.resize(size_t(cvt.len_cvt) / sizeof(float));
		std::memcpy(data.data(), buffer.data(), data.size() * sizeof(float));
	} else {
		data.resize(wav_length / sizeof(float));
		std::memcpy(data.data(), wav, data.size() * sizeof(float));
	}
	SDL_FreeWAV(wav);

	// min and max start at 0, so the printed range always includes 0. This only reports the peaks
	// and leaves data as it is.
	float min = 0.0f, max = 0.0f;
	for (float s : data) {
		min = std::min(min, s);
		max = std::max(max, s);
	}
	std::cout << "Range: " << min << ", " << max << std::endl;
}

// ---- device ----

void init() {
	if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
		std::cerr << "Failed to initialize SDL audio subsytem:\n" << SDL_GetError() << std::endl;
		return;
	}
	SDL_AudioSpec want;
	SDL_zero(want);
	want.freq = SampleRate;
	want.format = AUDIO_F32SYS;
	want.channels = 2;
	want.samples = MixSamples;
	want.callback = mix_audio;
	// With no obtained spec, SDL converts to the wanted format itself, so mix_audio always
	// receives MixSamples stereo float frames.
	device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
	if (device == 0) {
		std::cerr << "Failed to open audio device:\n" << SDL_GetError() << std::endl;
		return;
	}
	// Devices open paused; unpausing starts the callback on the audio thread.
	SDL_PauseAudioDevice(device, 0);
	std::cout << "Audio output initialized." << std::endl;
}

void lock() {
	if (device) SDL_LockAudioDevice(device);
}

void unlock() {
	if (device) SDL_UnlockAudioDevice(device);
}

std::shared_ptr<PlayingSample> play(Sample const &sample, glm::vec3 const &position, float volume, bool loop) {
	// The playback holds a reference to sample.data, so the Sample must live until the playback
	// has left the list.
	auto playing = std::make_shared<PlayingSample>(sample.data, position, volume, loop);
	// Without a device nothing is ever mixed, so nothing would ever remove it from the list:
	// hand back a playback that is already over instead of keeping it forever.
	if (device == 0) {
		playing->stopping = true;
		return playing;
	}
	lock();
	playing_samples.emplace_back(playing);
	unlock();
	return playing;
}

void PlayingSample::set_volume(float new_volume, float ramp) {
	lock();
	volume.set(new_volume, ramp);
	unlock();
}

void PlayingSample::set_position(glm::vec3 const &new_position, float ramp) {
	lock();
	position.set(new_position, ramp);
	unlock();
}

// A second stop can only shorten the remaining fade. It never lengthens the fade or restarts it.
void PlayingSample::stop(float ramp) {
	lock();
	if (stopping) {
		volume.ramp = std::min(volume.ramp, ramp);
	} else {
		stopping = true;
		volume.target = 0.0f;
		volume.ramp = ramp;
	}
	unlock();
}

void set_listener_position(glm::vec3 const &position, float ramp) {
	lock();
	listener_position.set(position, ramp);
	unlock();
}

void set_listener_right(glm::vec3 const &right, float ramp) {
	// A zero vector has no direction, so this falls back to +x, which is also the starting right.
	glm::vec3 direction = (right == glm::vec3(0.0f)) ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::normalize(right);
	lock();
	listener_right.set(direction, ramp);
	unlock();
}

void set_master_volume(float volume, float ramp) {
	lock();
	master_volume.set(volume, ramp);
	unlock();
}

void stop_all_samples() {
	lock();
	for (auto &playing : playing_samples) {
		playing->stop(1.0f / 60.0f);
	}
	unlock();
}

// ---- mixing ----

glm::vec2 pan(glm::vec3 const &listener, glm::vec3 const &right, glm::vec3 const &source) {
	glm::vec3 d = source - listener;
	float dist = glm::length(d);
	// A source on top of the listener has no side; it plays at full power on both channels.
	if (dist == 0.0f) return glm::vec2(std::sqrt(2.0f));
	// Maps the cosine between right and the direction to the source, -1..1, to an angle 0..pi/2.
	// Taking cos and sin of it gives left and right gains whose squares sum to 1. A source
	// straight to the right gives (0, 1); one straight ahead gives about (0.707, 0.707). Beyond
	// one unit, gains fall as 1/distance.
	float a = ((glm::dot(right, d) / dist + 1.0f) * 0.5f) * 1.5707963f;
	glm::vec2 gains(std::cos(a), std::sin(a));
	if (dist > 1.0f) gains /= dist;
	return gains;
}

void mix_audio(void *, uint8_t *stream_, int len) {
	assert(size_t(len) == MixSamples * sizeof(LR) && "Audio device must use MixSamples frames of two floats.");
	LR *frames = reinterpret_cast<LR *>(stream_);
	std::fill(frames, frames + MixSamples, LR{});

	// Gains are taken before and after this block's ramp step and interpolated across the block,
	// so a change is spread over 1024 frames instead of happening in one jump.
	glm::vec3 const p0 = listener_position.value;
	glm::vec3 const r0 = listener_right.value;
	float const m0 = master_volume.value;
	listener_position.step(BlockTime);
	step_direction(listener_right, BlockTime);
	master_volume.step(BlockTime);
	glm::vec3 const p1 = listener_position.value;
	glm::vec3 const r1 = listener_right.value;
	float const m1 = master_volume.value;

	for (auto it = playing_samples.begin(); it != playing_samples.end();) {
		PlayingSample &s = **it;
		glm::vec2 g0 = pan(p0, r0, s.position.value) * m0 * s.volume.value;
		s.position.step(BlockTime);
		s.volume.step(BlockTime);
		glm::vec2 g1 = pan(p1, r1, s.position.value) * m1 * s.volume.value;

		if (!s.data.empty()) {
			glm::vec2 g = g0;
			// Example: g0 = 0 and g1 = 1 give a step of 1/1024, so the last frame plays at
			// 1023/1024.
			glm::vec2 const dg = (g1 - g0) / float(MixSamples);
			for (uint32_t f = 0; f < MixSamples; ++f) {
				frames[f].l += g.x * s.data[s.i];
				frames[f].r += g.y * s.data[s.i];
				s.i += 1;
				// A one-shot sample stops at its last frame, leaving i equal to its size. A
				// looping one wraps to 0, so it never ends here.
				if (s.i >= s.data.size()) {
					if (!s.loop) break;
					s.i = 0;
				}
				g += dg;
			}
		}

		// An empty sample counts as ended at once. A stopped playback is removed after the block
		// in which its volume ramp runs out; stop(0) still plays that one block, with gains
		// gliding down to zero.
		bool const ended = s.i >= s.data.size();
		bool const faded = s.stopping && s.volume.ramp == 0.0f;
		if (ended || faded) {
			s.stopping = true;
			// stopping is set so that a holder of the shared_ptr can see the playback is over;
			// erasing only drops the list's reference.
			it = playing_samples.erase(it);
		} else {
			++it;
		}
	}
}

} // namespace Sound
