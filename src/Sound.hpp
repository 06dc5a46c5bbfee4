#pragma once

// Sound effects and music: WAV samples converted to the mixer's format, and one SDL audio
// device whose callback mixes every playing sample with gains from a listener and a master
// volume. Every change of volume, position or direction is a ramp advanced once per mixing
// block, and within a block the gains glide per frame, so nothing clicks.

#include <glm/glm.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Sound {

constexpr uint32_t SampleRate = 48000;
constexpr uint32_t MixSamples = 1024; // frames per mixing block (the device's buffer size)
constexpr float BlockTime = float(MixSamples) / float(SampleRate); // how far every ramp moves per block

// One output frame, left then right.
struct LR {
	float l = 0.0f;
	float r = 0.0f;
};
static_assert(sizeof(LR) == 8, "The device expects interleaved float pairs.");

template <typename T>
struct Ramp {
	Ramp() = default;
	Ramp(T const &v) : value(v), target(v) {}
	T value = T(0);
	T target = T(0);
	float ramp = 0.0f; // seconds left to reach target; 0 when settled

	// Jump when ramp <= 0, otherwise glide from where the value is now.
	void set(T const &new_value, float new_ramp);
	// Linear approach (floats and positions).
	void step(float block_time);
};

// Rotation of a unit vector toward a unit target (the listener's right direction).
void step_direction(Ramp<glm::vec3> &direction, float block_time);

// A sound loaded from a WAV file: mono 32-bit float at SampleRate.
struct Sample {
	explicit Sample(std::string const &filename);
	explicit Sample(std::vector<float> data_) : data(std::move(data_)) {}
	std::vector<float> data;
};

// One playback of a sample; the Sample must outlive it.
struct PlayingSample {
	PlayingSample(std::vector<float> const &data_, glm::vec3 const &position_, float volume_, bool loop_)
		: data(data_), loop(loop_), position(position_), volume(volume_) {}

	std::vector<float> const &data;
	uint32_t i = 0; // next sample to play
	bool loop = false;
	bool stopping = false; // stop requested, or playback finished
	Ramp<glm::vec3> position;
	Ramp<float> volume;

	void set_volume(float new_volume, float ramp);
	void set_position(glm::vec3 const &new_position, float ramp);
	void stop(float ramp);
};

// Process-wide mixer state; the main thread touches it only between lock() and unlock().
extern uint32_t device; // SDL_AudioDeviceID; 0 while no device is open
extern std::list<std::shared_ptr<PlayingSample>> playing_samples; // oldest first
extern Ramp<glm::vec3> listener_position;
extern Ramp<glm::vec3> listener_right;
extern Ramp<float> master_volume;

void init();
void lock();
void unlock();

std::shared_ptr<PlayingSample> play(Sample const &sample, glm::vec3 const &position = glm::vec3(0.0f), float volume = 1.0f, bool loop = false);

void set_listener_position(glm::vec3 const &position, float ramp);
void set_listener_right(glm::vec3 const &right, float ramp);
void set_master_volume(float volume, float ramp);
void stop_all_samples();

// Gains (left, right) of a source at `source` heard by a listener at `listener` whose right is `right`.
glm::vec2 pan(glm::vec3 const &listener, glm::vec3 const &right, glm::vec3 const &source);

// The device callback: fills exactly one block of MixSamples LR frames.
void mix_audio(void *userdata, uint8_t *stream, int len);

} // namespace Sound
