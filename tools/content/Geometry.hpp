#pragma once

// In-memory geometry of the game's content: triangle soups with per-vertex normals and colours,
// and the shape generators the level, the divers and the props are modelled from.
// Everything here is deterministic: no std random engines or distributions (their output
// differs between standard libraries), only the integer hash below.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace content {

struct Vertex {
	glm::vec3 position;
	glm::vec3 normal;
	glm::u8vec4 color;
};

// Three vertices per triangle, counter-clockwise when seen from outside (the front face).
struct Mesh {
	std::vector< Vertex > vertices;

	// Flat-shaded triangle a, b, c (counter-clockwise); degenerate triangles are dropped.
	void triangle(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::u8vec4 color);
	// Triangle with its own vertex normals.
	void triangle(Vertex const &a, Vertex const &b, Vertex const &c);
	// Flat quad a, b, c, d (counter-clockwise).
	void quad(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d, glm::u8vec4 color);
	// Appends other, moved by xf (normals by its inverse transpose).
	void append(Mesh const &other, glm::mat4 const &xf = glm::mat4(1.0f));
	// Recolours every vertex from its position and normal.
	void paint(std::function< glm::u8vec4(glm::vec3 const &position, glm::vec3 const &normal, glm::u8vec4 old) > const &color);
	size_t triangle_count() const { return vertices.size() / 3; }
};

// Deterministic noise.
uint32_t hash32(uint32_t x);
float hash01(uint32_t a, uint32_t b = 0, uint32_t c = 0); // in [0, 1)
float value_noise3(glm::vec3 p, uint32_t seed);             // smooth, in [0, 1)
float fbm3(glm::vec3 p, uint32_t seed, int octaves);         // smooth, roughly [0, 1)

glm::u8vec4 rgb(float r, float g, float b, float a = 1.0f);
glm::u8vec4 rgb_hex(uint32_t hex);
glm::u8vec4 mix_color(glm::u8vec4 a, glm::u8vec4 b, float t);
glm::u8vec4 shade(glm::u8vec4 c, float factor);

glm::mat4 pose(glm::vec3 position, glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3 scale = glm::vec3(1.0f));
glm::quat axis_angle(glm::vec3 axis, float degrees);

// Shapes. All are closed (watertight) unless noted, with outward normals.
Mesh box(glm::vec3 min, glm::vec3 max, glm::u8vec4 color);
// A prism along z from z0 to z1 with a regular polygon cross-section; radius r0 at z0, r1 at z1.
// smooth: side normals per vertex (a cylinder) instead of per face (a faceted column).
Mesh frustum(float r0, float r1, float z0, float z1, int sides, glm::u8vec4 color, bool smooth = true, bool caps = true);
// A sphere (subdivided icosahedron) of radius 1 scaled by `radii`, smooth normals.
Mesh ellipsoid(glm::vec3 radii, int subdivisions, glm::u8vec4 color);
// A lumpy rock: an icosphere displaced by noise, flat shaded, coloured by `color`.
Mesh rock(glm::vec3 radii, uint32_t seed, float roughness, int subdivisions,
	std::function< glm::u8vec4(glm::vec3 const &position, glm::vec3 const &normal) > const &color);
// A half ring standing in the x-z plane over the floor: an arch whose opening runs along y.
// inner/outer radii, depth along y, `segments` around the half circle, with noise on the stones.
Mesh arch(float inner, float outer, float depth, int segments, uint32_t seed,
	std::function< glm::u8vec4(glm::vec3 const &position, glm::vec3 const &normal) > const &color);
// For a closed mesh: its enclosed volume, positive when the faces are counter-clockwise from outside.
float signed_volume(Mesh const &m);
// Turns a closed mesh whose faces all wind the same way so that they face outward.
void make_outward(Mesh &m);
// Two-sided flat ribbon (both windings), for kelp and banners: not closed, never solid.
Mesh ribbon(std::vector< glm::vec3 > const &spine, std::vector< float > const &widths, glm::vec3 side,
	glm::u8vec4 base_color, glm::u8vec4 tip_color);

} // namespace content
