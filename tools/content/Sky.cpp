#include "content/Sky.hpp"

#include "content/Geometry.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <future>

namespace content {

namespace {

glm::vec3 const FogColor(0.11f, 0.26f, 0.42f); // the vertex-colour program's fog: the horizon matches it
glm::vec3 const DeepColor(0.004f, 0.02f, 0.035f);
glm::vec3 const UpperColor(0.2f, 0.48f, 0.66f);
glm::vec3 const SurfaceColor(0.55f, 0.82f, 0.92f);
glm::vec3 const SunColor(0.95f, 0.98f, 0.9f);

float smooth(float edge0, float edge1, float x) {
	float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
	return t * t * (3.0f - 2.0f * t);
}

// Caustic-like ripples of the surface, over the plane the direction meets at height 1.
float ripples(glm::vec2 p) {
	float v = 0.0f;
	v += std::sin(p.x * 5.1f + std::sin(p.y * 3.3f) * 1.7f);
	v += std::sin(p.y * 4.7f + std::sin(p.x * 2.9f) * 1.9f);
	v += 0.6f * std::sin((p.x + p.y) * 7.3f + std::sin(p.x * 1.3f - p.y * 2.1f) * 2.3f);
	v = v / 2.6f; // about -1..1
	// Sharp bright filaments where the waves focus the light.
	float f = 1.0f - std::abs(v);
	return std::pow(std::clamp(f, 0.0f, 1.0f), 6.0f);
}

} // namespace

glm::vec3 sky_color(glm::vec3 w) {
	w = glm::normalize(w);
	float e = w.z; // sine of the elevation
	glm::vec3 c;
	if (e <= 0.0f) {
		// Below the horizon the water deepens to near-black.
		c = glm::mix(FogColor, DeepColor, smooth(0.0f, 0.65f, -e));
	} else {
		c = glm::mix(FogColor, UpperColor, smooth(0.0f, 0.55f, e));
		// The bright window onto the surface overhead (about 48 degrees around the zenith).
		float window = smooth(0.55f, 0.8f, e);
		c = glm::mix(c, SurfaceColor, window * 0.8f);
		if (e > 0.3f) {
			glm::vec2 plane(w.x / e, w.y / e);
			c += window * ripples(plane * 1.4f) * glm::vec3(0.35f, 0.38f, 0.32f);
			c += window * 0.12f * (fbm3(glm::vec3(plane * 2.0f, 0.5f), 601u, 3) - 0.5f);
		}
		// The sun's glow, a little off the zenith.
		glm::vec3 sun_dir = glm::normalize(glm::vec3(-0.2f, 0.2f, 1.0f));
		float sun = std::max(0.0f, glm::dot(w, sun_dir));
		c += SunColor * (0.35f * std::pow(sun, 40.0f) + 0.12f * std::pow(sun, 6.0f));
	}
	// Soft shafts of light falling from the surface: streaks by azimuth, strongest a little
	// above the horizon, fading into the depths. The azimuth is sampled on the unit circle so
	// that the pattern has no seam.
	float horizontal = std::sqrt(std::max(0.0f, 1.0f - e * e));
	if (horizontal > 1e-4f) {
		glm::vec2 around(w.x / horizontal, w.y / horizontal);
		float streak = fbm3(glm::vec3(around * 3.5f, 1.7f), 613u, 3);
		float shafts = smooth(0.52f, 0.75f, streak);
		float band = smooth(0.03f, 0.3f, e) * (1.0f - smooth(0.45f, 0.8f, e));
		c += shafts * band * glm::vec3(0.06f, 0.12f, 0.13f);
	}
	return glm::clamp(c, 0.0f, 1.0f);
}

glm::vec3 cube_direction(int face, float column, float row, unsigned int size) {
	float sc = 2.0f * (column + 0.5f) / float(size) - 1.0f;
	float tc = 2.0f * (row + 0.5f) / float(size) - 1.0f;
	switch (face) {
	case 0: return {1.0f, -tc, -sc};
	case 1: return {-1.0f, -tc, sc};
	case 2: return {sc, 1.0f, tc};
	case 3: return {sc, -1.0f, -tc};
	case 4: return {sc, -tc, 1.0f};
	case 5: return {-sc, -tc, -1.0f};
	}
	assert(false && "A cube has six faces.");
	return {0.0f, 0.0f, 1.0f};
}

glm::vec3 world_direction_of_cube(glm::vec3 cube) {
	// A quarter turn about +x: cube +y becomes world +z, cube +z becomes world -y.
	return {cube.x, -cube.z, cube.y};
}

static SkyFace build_face(int f, unsigned int size) {
	char const *const suffixes[6] = {"_right", "_left", "_top", "_bottom", "_front", "_back"};
	SkyFace face;
	face.suffix = suffixes[f];
	face.size = size;
	face.pixels.resize(size_t(size) * size);
	for (unsigned int row = 0; row < size; ++row) {
		for (unsigned int col = 0; col < size; ++col) {
			glm::vec3 w = glm::normalize(world_direction_of_cube(cube_direction(f, float(col), float(row), size)));
			glm::vec3 c = sky_color(w);
			// Dither by direction (not by pixel), so neighbouring faces agree at their edges.
			float dither = (hash01(uint32_t(std::lround(w.x * 4096.0f)) + 7u, uint32_t(std::lround(w.y * 4096.0f)) + 11u,
				uint32_t(std::lround(w.z * 4096.0f)) + 13u) - 0.5f) / 255.0f;
			face.pixels[size_t(row) * size + col] = rgb(c.r + dither, c.g + dither, c.b + dither);
		}
	}
	return face;
}

std::vector< SkyFace > build_sky_faces(unsigned int size) {
	// One thread per face: each pixel depends only on its own direction.
	std::vector< std::future< SkyFace > > pending;
	for (int f = 0; f < 6; ++f) pending.push_back(std::async(std::launch::async, build_face, f, size));
	std::vector< SkyFace > faces;
	for (auto &p : pending) faces.push_back(p.get());
	return faces;
}

} // namespace content
