/*
 * Builds the procedural meshes, noise and colour helpers that the content builders use. A Mesh is
 * grown three vertices per triangle, and every triangle pushed through triangle() has passed its
 * degeneracy check. Integer hashes feed value noise and fbm, which displace rock and arch surfaces
 * and drive colour choices. Rocks and ellipsoids start from a shared-index icosphere and are
 * expanded into per-triangle vertices only at the end. make_outward orients closed meshes by the
 * sign of their enclosed volume.
 */
#include "content/Geometry.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <map>
#include <utility>

namespace content {

static constexpr float Pi = 3.14159265358979f;

// Flat shading: the face normal comes from the edge cross product, so a, b, c counter-clockwise
// face along n. A near-zero area appends nothing, and the negated comparison also rejects NaN.
void Mesh::triangle(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::u8vec4 color) {
	glm::vec3 n = glm::cross(b - a, c - a);
	float len = glm::length(n);
	if (!(len > 1e-9f)) return;
	n /= len;
	vertices.push_back(Vertex{a, n, color});
	vertices.push_back(Vertex{b, n, color});
	vertices.push_back(Vertex{c, n, color});
}

// Keeps the caller's per-vertex normals for smooth shading and only uses the cross product to drop
// degenerate triangles.
void Mesh::triangle(Vertex const &a, Vertex const &b, Vertex const &c) {
	glm::vec3 n = glm::cross(b.position - a.position, c.position - a.position);
	if (!(glm::length(n) > 1e-9f)) return;
	vertices.push_back(a);
	vertices.push_back(b);
	vertices.push_back(c);
}

// Splits along the a–c diagonal, so a, b, c, d must run around the quad in one direction.
void Mesh::quad(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d, glm::u8vec4 color) {
	triangle(a, b, c, color);
	triangle(a, c, d, color);
}

// Normals use the inverse transpose of the upper 3x3, so a non-uniform scale keeps them
// perpendicular to the surface; translation never reaches them.
void Mesh::append(Mesh const &other, glm::mat4 const &xf) {
	glm::mat3 normal_xf = glm::transpose(glm::inverse(glm::mat3(xf)));
	bool flips = glm::determinant(glm::mat3(xf)) < 0.0f;
	// Marks where the appended vertices start, so a winding flip touches only them.
	size_t first = vertices.size();
	for (Vertex const &v : other.vertices) {
		vertices.push_back(Vertex{glm::vec3(xf * glm::vec4(v.position, 1.0f)), glm::normalize(normal_xf * v.normal), v.color});
	}
	// A mirroring transform would turn the faces inside out: keep them counter-clockwise.
	if (flips) {
		for (size_t i = first; i + 2 < vertices.size(); i += 3) std::swap(vertices[i + 1], vertices[i + 2]);
	}
}

void Mesh::paint(std::function< glm::u8vec4(glm::vec3 const &, glm::vec3 const &, glm::u8vec4) > const &color) {
	for (Vertex &v : vertices) v.color = color(v.position, v.normal, v.color);
}

// Pure integer mixing with no state, so the same input always gives the same output and the built
// data stays identical between runs.
uint32_t hash32(uint32_t x) {
	x ^= x >> 16;
	x *= 0x7feb352dU;
	x ^= x >> 15;
	x *= 0x846ca68bU;
	x ^= x >> 16;
	return x;
}

// Keeps the top 24 bits of the hash, which a float holds exactly, giving a value in [0, 1).
float hash01(uint32_t a, uint32_t b, uint32_t c) {
	uint32_t h = hash32(a * 0x9E3779B1U ^ hash32(b + 0x632BE5ABU) ^ hash32(c * 0x85EBCA77U + 0x165667B1U));
	return float(h >> 8) / float(1u << 24);
}

// Negative grid coordinates wrap through the uint32 casts, so every cell has its own value.
static float lattice(int x, int y, int z, uint32_t seed) {
	uint32_t h = hash32((uint32_t(x) * 73856093U) ^ (uint32_t(y) * 19349663U) ^ (uint32_t(z) * 83492791U) ^ (seed * 0x9E3779B1U));
	return float(h >> 8) / float(1u << 24);
}

// Smoothstep weights t²(3−2t) make the slope zero at each lattice point, so the trilinear blend of
// the eight corners has no visible creases. The result stays in [0, 1).
float value_noise3(glm::vec3 p, uint32_t seed) {
	glm::vec3 f = glm::floor(p);
	glm::vec3 t = p - f;
	glm::vec3 s = t * t * (3.0f - 2.0f * t);
	// Taken from floor, so negatives are handled: p.x = -0.3 gives x = -1 and t = 0.7.
	int x = int(f.x), y = int(f.y), z = int(f.z);
	float c[2][2][2];
	for (int i = 0; i < 2; ++i)
		for (int j = 0; j < 2; ++j)
			for (int k = 0; k < 2; ++k) c[i][j][k] = lattice(x + i, y + j, z + k, seed);
	auto lerp = [](float a, float b, float u) { return a + (b - a) * u; };
	float x00 = lerp(c[0][0][0], c[1][0][0], s.x), x10 = lerp(c[0][1][0], c[1][1][0], s.x);
	float x01 = lerp(c[0][0][1], c[1][0][1], s.x), x11 = lerp(c[0][1][1], c[1][1][1], s.x);
	return lerp(lerp(x00, x10, s.y), lerp(x01, x11, s.y), s.z);
}

// Each octave halves its amplitude and gets a fresh seed. The frequency grows by 2.03 with an
// offset so octave lattices don't align. Dividing by norm keeps [0, 1): three octaves weigh 0.5,
// 0.25, 0.125 and norm is 0.875.
float fbm3(glm::vec3 p, uint32_t seed, int octaves) {
	float sum = 0.0f, amp = 0.5f, norm = 0.0f;
	for (int o = 0; o < octaves; ++o) {
		sum += amp * value_noise3(p, seed + uint32_t(o) * 1013U);
		norm += amp;
		amp *= 0.5f;
		p = p * 2.03f + glm::vec3(17.1f, 3.7f, 9.3f);
	}
	return sum / norm;
}

// Clamps, scales to 255 and rounds, e.g. 0.5 → 127.5 → 128.
glm::u8vec4 rgb(float r, float g, float b, float a) {
	auto q = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
	return glm::u8vec4(q(r), q(g), q(b), q(a));
}

// Reads 0xRRGGBB, and alpha is always opaque.
glm::u8vec4 rgb_hex(uint32_t hex) {
	return glm::u8vec4(uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex), 255);
}

// All four channels blend, alpha included, with t clamped to [0, 1].
glm::u8vec4 mix_color(glm::u8vec4 a, glm::u8vec4 b, float t) {
	glm::vec4 m = glm::mix(glm::vec4(a), glm::vec4(b), std::clamp(t, 0.0f, 1.0f));
	return glm::u8vec4(glm::clamp(glm::round(m), 0.0f, 255.0f));
}

// Alpha is kept, and a factor above 1 brightens until the channels clamp at 255.
glm::u8vec4 shade(glm::u8vec4 c, float factor) {
	glm::vec3 m = glm::clamp(glm::round(glm::vec3(c) * factor), 0.0f, 255.0f);
	return glm::u8vec4(glm::u8vec3(m), c.a);
}

// Applied to a point, the scale acts first, then the rotation, then the translation.
glm::mat4 pose(glm::vec3 position, glm::quat rotation, glm::vec3 scale) {
	return glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation) * glm::scale(glm::mat4(1.0f), scale);
}

glm::quat axis_angle(glm::vec3 axis, float degrees) {
	return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

// Corner index bits choose hi on x (bit 0), y (bit 1) and z (bit 2), e.g. c[5] = (hi.x, lo.y,
// hi.z). Each quad is ordered so its face points outward.
Mesh box(glm::vec3 lo, glm::vec3 hi, glm::u8vec4 color) {
	Mesh m;
	glm::vec3 c[8];
	for (int i = 0; i < 8; ++i) c[i] = glm::vec3((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
	m.quad(c[0], c[2], c[3], c[1], color); // -z
	m.quad(c[4], c[5], c[7], c[6], color); // +z
	m.quad(c[0], c[1], c[5], c[4], color); // -y
	m.quad(c[2], c[6], c[7], c[3], color); // +y
	m.quad(c[0], c[4], c[6], c[2], color); // -x
	m.quad(c[1], c[3], c[7], c[5], color); // +x
	return m;
}

// A truncated cone along z, from radius r0 at z0 to r1 at z1, split into `sides` wedges.
Mesh frustum(float r0, float r1, float z0, float z1, int sides, glm::u8vec4 color, bool smooth, bool caps) {
	assert(sides >= 3);
	Mesh m;
	// A side normal is the radial direction plus this z part before normalising: r0 = 1, r1 = 0
	// over a height of 1 gives slope 1, a normal 45° up.
	float slope = (r0 - r1) / (z1 - z0); // outward normal tilts up when the top is narrower
	for (int i = 0; i < sides; ++i) {
		float a0 = 2.0f * Pi * float(i) / float(sides), a1 = 2.0f * Pi * float(i + 1) / float(sides);
		glm::vec3 d0(std::cos(a0), std::sin(a0), 0.0f), d1(std::cos(a1), std::sin(a1), 0.0f);
		glm::vec3 b0 = d0 * r0 + glm::vec3(0, 0, z0), b1 = d1 * r0 + glm::vec3(0, 0, z0);
		glm::vec3 t0 = d0 * r1 + glm::vec3(0, 0, z1), t1 = d1 * r1 + glm::vec3(0, 0, z1);
		if (smooth) {
			glm::vec3 n0 = glm::normalize(d0 + glm::vec3(0, 0, slope)), n1 = glm::normalize(d1 + glm::vec3(0, 0, slope));
			if (r0 > 0.0f) m.triangle(Vertex{b0, n0, color}, Vertex{b1, n1, color}, Vertex{t1, n1, color});
			if (r1 > 0.0f) m.triangle(Vertex{b0, n0, color}, Vertex{t1, n1, color}, Vertex{t0, n0, color});
			if (r1 <= 0.0f) m.triangle(Vertex{b0, n0, color}, Vertex{b1, n1, color}, Vertex{t0, glm::vec3(0, 0, 1), color});
		} else {
			m.triangle(b0, b1, t1, color);
			m.triangle(b0, t1, t0, color);
		}
		// Fans from the axis, with the bottom wound b1, b0 so it faces -z and the top wound t0, t1
		// so it faces +z.
		if (caps) {
			m.triangle(glm::vec3(0, 0, z0), b1, b0, color);
			m.triangle(glm::vec3(0, 0, z1), t0, t1, color);
		}
	}
	return m;
}

// Unit icosphere as shared positions and triangles, so that displaced rocks stay watertight.
static void icosphere(int subdivisions, std::vector< glm::vec3 > &positions, std::vector< glm::uvec3 > &triangles) {
	// The golden ratio: the twelve points (±1, ±t, 0) and their cyclic permutations form an
	// icosahedron, normalised onto the unit sphere.
	float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
	positions = {
		{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
		{0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
		{t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1},
	};
	for (auto &p : positions) p = glm::normalize(p);
	triangles = {
		{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11},
		{1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
		{3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8}, {3, 8, 9},
		{4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1},
	};
	// Each pass splits every triangle into four. Keying midpoints by the unordered edge creates
	// each shared midpoint once, so the mesh stays watertight: 20 → 80 → 320 triangles and 12 → 42
	// → 162 positions.
	for (int s = 0; s < subdivisions; ++s) {
		std::map< std::pair< uint32_t, uint32_t >, uint32_t > mid;
		auto midpoint = [&](uint32_t a, uint32_t b) {
			auto key = std::make_pair(std::min(a, b), std::max(a, b));
			auto found = mid.find(key);
			if (found != mid.end()) return found->second;
			positions.push_back(glm::normalize(positions[a] + positions[b]));
			uint32_t index = uint32_t(positions.size() - 1);
			mid.emplace(key, index);
			return index;
		};
		std::vector< glm::uvec3 > next;
		for (auto const &tri : triangles) {
			uint32_t a = midpoint(tri.x, tri.y), b = midpoint(tri.y, tri.z), c = midpoint(tri.z, tri.x);
			next.push_back({tri.x, a, c});
			next.push_back({tri.y, b, a});
			next.push_back({tri.z, c, b});
			next.push_back({a, b, c});
		}
		triangles = std::move(next);
	}
}

// The normal u/radii is the gradient direction of the ellipsoid, e.g. radii (2, 1, 1) at u = (1,
// 0, 0) gives position (2, 0, 0) and normal (1, 0, 0).
Mesh ellipsoid(glm::vec3 radii, int subdivisions, glm::u8vec4 color) {
	std::vector< glm::vec3 > positions;
	std::vector< glm::uvec3 > triangles;
	icosphere(subdivisions, positions, triangles);
	Mesh m;
	for (auto const &tri : triangles) {
		Vertex v[3];
		for (int k = 0; k < 3; ++k) {
			glm::vec3 u = positions[tri[k]];
			v[k] = Vertex{u * radii, glm::normalize(u / radii), color};
		}
		m.triangle(v[0], v[1], v[2]);
	}
	return m;
}

Mesh rock(glm::vec3 radii, uint32_t seed, float roughness, int subdivisions,
	std::function< glm::u8vec4(glm::vec3 const &, glm::vec3 const &) > const &color) {
	std::vector< glm::vec3 > positions;
	std::vector< glm::uvec3 > triangles;
	icosphere(subdivisions, positions, triangles);
	// Displacing the shared positions before the expansion keeps neighbouring faces joined. The
	// radial factor is 1 + roughness·(1.4n + 0.5·ridge), with both noises in [-0.5, 0.5).
	for (auto &p : positions) {
		float n = fbm3(p * 1.7f, seed, 3) - 0.5f;
		float ridge = value_noise3(p * 3.9f, seed + 77u) - 0.5f;
		p = p * (1.0f + roughness * (1.4f * n + 0.5f * ridge));
		p *= radii;
	}
	Mesh m;
	for (auto const &tri : triangles) {
		glm::vec3 a = positions[tri.x], b = positions[tri.y], c = positions[tri.z];
		// Used only to choose the face colour; triangle() computes its own normal.
		glm::vec3 n = glm::normalize(glm::cross(b - a, c - a));
		glm::vec3 center = (a + b + c) / 3.0f;
		m.triangle(a, b, c, color(center, n));
	}
	return m;
}

Mesh arch(float inner, float outer, float depth, int segments, uint32_t seed,
	std::function< glm::u8vec4(glm::vec3 const &, glm::vec3 const &) > const &color) {
	// A rounded cross-section (radial by depth) swept around the half circle from +x over the
	// top to -x; every vertex is pushed in or out by noise so the arch reads as weathered rock.
	// Both feet sink below the floor so the arch stands in the sand.
	int const profile = 10;
	// rc is the centre-line radius of the sweep in the x-z plane, hr the half thickness across it
	// and hd the half depth along y.
	float const rc = 0.5f * (inner + outer), hr = 0.5f * (outer - inner), hd = 0.5f * depth;
	// The exponent 0.6 pushes cos and sin towards ±1, squaring off the cross-section: 0.5 becomes
	// about 0.66.
	auto soft = [](float v) { return std::copysign(std::pow(std::abs(v), 0.6f), v); };
	std::vector< std::vector< glm::vec3 > > rings(size_t(segments) + 1);
	std::vector< glm::vec3 > centers(size_t(segments) + 1);
	for (int i = 0; i <= segments; ++i) {
		float a = Pi * float(i) / float(segments);
		glm::vec3 d(std::cos(a), 0.0f, std::sin(a));
		bool foot = i == 0 || i == segments;
		glm::vec3 sink = foot ? glm::vec3(0.0f, 0.0f, -0.6f) : glm::vec3(0.0f);
		centers[size_t(i)] = d * rc + sink;
		for (int k = 0; k < profile; ++k) {
			float t = 2.0f * Pi * float(k) / float(profile);
			float r = rc + hr * soft(std::cos(t)), y = hd * soft(std::sin(t));
			glm::vec3 p = d * r + glm::vec3(0.0f, y, 0.0f);
			glm::vec3 out = glm::normalize(d * std::cos(t) + glm::vec3(0.0f, std::sin(t), 0.0f));
			// fbm is shifted to [-0.5, 0.5) and doubled, so a bump reaches at most 0.35·hr either
			// way. Feet get none, so their rings stay true for the caps.
			float bump = foot ? 0.0f : 0.35f * hr * (fbm3(p * 0.8f, seed, 3) - 0.5f) * 2.0f;
			rings[size_t(i)].push_back(p + out * bump + sink);
		}
	}
	Mesh m;
	auto face = [&](glm::vec3 a, glm::vec3 b, glm::vec3 c) {
		glm::vec3 n = glm::cross(b - a, c - a);
		if (!(glm::length(n) > 1e-9f)) return;
		m.triangle(a, b, c, color((a + b + c) / 3.0f, glm::normalize(n)));
	};
	for (int i = 0; i < segments; ++i) {
		for (int k = 0; k < profile; ++k) {
			int k1 = (k + 1) % profile;
			glm::vec3 a = rings[size_t(i)][size_t(k)], b = rings[size_t(i + 1)][size_t(k)];
			glm::vec3 c = rings[size_t(i + 1)][size_t(k1)], d = rings[size_t(i)][size_t(k1)];
			face(a, b, c);
			face(a, c, d);
		}
	}
	// The two end caps are wound in opposite orders because they face opposite ways along the
	// sweep.
	for (int k = 0; k < profile; ++k) {
		int k1 = (k + 1) % profile;
		face(centers[0], rings[0][size_t(k)], rings[0][size_t(k1)]);
		face(centers[size_t(segments)], rings[size_t(segments)][size_t(k1)], rings[size_t(segments)][size_t(k)]);
	}
	// The sweep's winding is not worked out face by face: the signed volume decides whether the
	// whole arch is flipped.
	make_outward(m);
	// The colours were picked with the normals before any flip; the lighting of algae on top
	// only needs the sign of z, which a flip would invert, so pick them again.
	for (size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
		glm::vec3 center = (m.vertices[i].position + m.vertices[i + 1].position + m.vertices[i + 2].position) / 3.0f;
		glm::u8vec4 c = color(center, m.vertices[i].normal);
		for (size_t k = 0; k < 3; ++k) m.vertices[i + k].color = c;
	}
	return m;
}

// Sums a·(b×c)/6, the volume of the tetrahedron from the origin to each triangle. For a closed
// mesh it is positive when its faces wind counter-clockwise seen from outside, and the sum is
// accumulated in double.
float signed_volume(Mesh const &m) {
	double v = 0.0;
	for (size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
		v += double(glm::dot(m.vertices[i].position, glm::cross(m.vertices[i + 1].position, m.vertices[i + 2].position)));
	}
	return float(v / 6.0);
}

// Flips all triangles or none: each swap reverses the winding and the normals are negated to
// match.
void make_outward(Mesh &m) {
	if (signed_volume(m) >= 0.0f) return;
	for (size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
		std::swap(m.vertices[i + 1], m.vertices[i + 2]);
		for (size_t k = 0; k < 3; ++k) m.vertices[i + k].normal = -m.vertices[i + k].normal;
	}
}

// Width runs along `side`, and the colour goes from base_color at the first spine point to
// tip_color at the last (five points give t = 0, 0.25, 0.5, 0.75, 1). Each segment is emitted
// front and back with opposite winding and normals, so it shows from both sides; a degenerate
// segment is skipped.
Mesh ribbon(std::vector< glm::vec3 > const &spine, std::vector< float > const &widths, glm::vec3 side,
	glm::u8vec4 base_color, glm::u8vec4 tip_color) {
	assert(spine.size() == widths.size() && spine.size() >= 2);
	Mesh m;
	for (size_t i = 0; i + 1 < spine.size(); ++i) {
		float t0 = float(i) / float(spine.size() - 1), t1 = float(i + 1) / float(spine.size() - 1);
		glm::vec3 a = spine[i] - side * widths[i] * 0.5f, b = spine[i] + side * widths[i] * 0.5f;
		glm::vec3 c = spine[i + 1] + side * widths[i + 1] * 0.5f, d = spine[i + 1] - side * widths[i + 1] * 0.5f;
		glm::u8vec4 c0 = mix_color(base_color, tip_color, t0), c1 = mix_color(base_color, tip_color, t1);
		glm::vec3 n = glm::cross(b - a, d - a);
		if (!(glm::length(n) > 1e-9f)) continue;
		n = glm::normalize(n);
		m.triangle(Vertex{a, n, c0}, Vertex{b, n, c0}, Vertex{c, n, c1});
		m.triangle(Vertex{a, n, c0}, Vertex{c, n, c1}, Vertex{d, n, c1});
		m.triangle(Vertex{a, -n, c0}, Vertex{c, -n, c1}, Vertex{b, -n, c0});
		m.triangle(Vertex{a, -n, c0}, Vertex{d, -n, c1}, Vertex{c, -n, c1});
	}
	return m;
}

} // namespace content
