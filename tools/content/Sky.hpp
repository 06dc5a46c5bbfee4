#pragma once

// The six faces of the sky box, "textures/underwater_cube_map" + suffix + ".png". Each pixel is
// a function of the world direction it is seen in, so the faces meet without seams: near-black
// water below, the fog colour at the horizon, light shafts above it and the bright rippling
// surface overhead.

#include <glm/glm.hpp>

#include <string>
#include <vector>

namespace content {

constexpr unsigned int SkyFaceSize = 512;

struct SkyFace {
	std::string suffix;                // "_right", "_left", "_top", "_bottom", "_front", "_back"
	unsigned int size = 0;             // width and height in pixels
	std::vector< glm::u8vec4 > pixels; // top row first, as stored in the file
};

// The colour of the water seen along a world direction (z up), in 0..1.
glm::vec3 sky_color(glm::vec3 world_direction);

// The cube-map direction that pixel (column, row) of face `face` (0 = +x ... 5 = -z, OpenGL's
// order; row 0 at the top of the image) samples, and the world direction it is seen in (the
// sky box turns the cube a quarter turn about x, so cube +y is world up).
glm::vec3 cube_direction(int face, float column, float row, unsigned int size);
glm::vec3 world_direction_of_cube(glm::vec3 cube);

std::vector< SkyFace > build_sky_faces(unsigned int size);

} // namespace content
