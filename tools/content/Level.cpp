#include "content/Level.hpp"

#include "content/Props.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>

// Layout (x runs from the red base to the blue base, z is up, the sand is at z = 0):
//
//   y=+20  ~~~~~~~~~~~~~~~~~~~ rock wall, kelp forest along it ~~~~~~~~~~~~~~~~~~~~~~~~~~~
//          north lane: sunken wreck (hull, fallen mast), pillars, coral heads
//   y=  0  gate [RED BASE x=-28] - west tunnel x=-15 - CENTRAL ARCH x=0 - east tunnel x=+15 - [BLUE BASE x=+28] gate
//          south lane: diver statue on its plinth, boulder field, coral garden, pillars
//   y=-20  ~~~~~~~~~~~~~~~~~~~ rock wall ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~
//
// Each base: the chest on a pedestal in a ring of four bannered pillars on a tiled platform, the
// spawn point 5.5 behind it facing the other base, a rock gate in the end wall behind that.
// The middle lane runs low through both tunnels and the arch; the north and south lanes and the
// open water above (the ceiling is 10 over the arena box) are the other routes.
//
// The arena box ("GM_Bounds") is 72 x 40 and 12 tall; its floor plane sits 0.75 above the sand
// so that a diver's eye, which swings around the player's origin as it looks up and down, stays
// above the sand near the bottom. Everything a diver can bump into is a "CL" object at the root of the
// hierarchy (the server places those by their own transform only).

namespace content {

namespace {

constexpr float Pi = 3.14159265358979f;

// Arena.
constexpr float ArenaHalfX = 36.0f;
constexpr float ArenaHalfY = 20.0f;
constexpr float ArenaFloor = 0.75f;
constexpr float ArenaTop = 12.75f;
constexpr float BaseX = 28.0f;          // treasure homes at (-BaseX, 0) and (+BaseX, 0)
constexpr float TreasureZ = 1.6f;       // chest centre height at home
constexpr float PedestalTop = 1.3f;     // just below the chest's box (half size 0.25)
constexpr float SpawnBehind = 5.5f;     // spawn point this far behind the treasure, clear of the pillar ring
constexpr float SpawnZ = 2.4f;

// The player's frame (forward +y, z up). The body capsule of the rules hangs 0.85 to 1 above
// the origin and does not turn with the player, while everything below turns with it: the eye
// stays within 0.59 of the origin, which keeps it outside the capsule for every yaw and pitch,
// and the carried chest is held far enough ahead to clear the capsule in every orientation.
constexpr glm::vec3 EyeOffset(0.0f, 0.25f, 0.42f);
constexpr glm::vec3 GunOffset(0.17f, 0.62f, 0.24f);
constexpr glm::vec3 HarpoonOnGun(0.0f, 0.3f, 0.032f);
constexpr glm::vec3 CarryOffset(0.0f, 1.9f, 0.0f);

glm::u8vec4 const TeamRed = rgb(0.92f, 0.1f, 0.08f);
glm::u8vec4 const TeamRedDark = rgb(0.45f, 0.04f, 0.04f);
glm::u8vec4 const TeamBlue = rgb(0.1f, 0.28f, 0.98f);
glm::u8vec4 const TeamBlueDark = rgb(0.04f, 0.1f, 0.45f);

glm::u8vec4 const Sand = rgb(0.86f, 0.78f, 0.58f);
glm::u8vec4 const SandDark = rgb(0.7f, 0.62f, 0.45f);
glm::u8vec4 const RockBase = rgb(0.46f, 0.44f, 0.42f);
glm::u8vec4 const RockDark = rgb(0.28f, 0.29f, 0.31f);
glm::u8vec4 const Algae = rgb(0.26f, 0.46f, 0.2f);
glm::u8vec4 const Stone = rgb(0.62f, 0.6f, 0.55f);
glm::u8vec4 const StoneDark = rgb(0.45f, 0.43f, 0.4f);

float sand_height(float x, float y) {
	// Gentle ripples everywhere, low dunes in the lanes, and a berm rising into the walls.
	float ripple = 0.05f * std::sin(x * 1.9f + 0.6f * std::sin(y * 0.7f)) + 0.04f * (fbm3({x * 0.5f, y * 0.5f, 0.0f}, 5u, 2) - 0.5f);
	float dunes = 0.5f * (fbm3({x * 0.09f, y * 0.12f, 1.3f}, 9u, 3) - 0.35f);
	// No dunes near the bases, so a sinking chest always ends up on open sand.
	float from_base = std::min(std::hypot(x + BaseX, y), std::hypot(x - BaseX, y));
	dunes *= std::clamp((from_base - 5.0f) / 5.0f, 0.0f, 1.0f);
	float edge = std::max((std::abs(x) - (ArenaHalfX - 4.0f)) / 6.0f, (std::abs(y) - (ArenaHalfY - 3.0f)) / 5.0f);
	float berm = edge > 0.0f ? std::min(3.0f * edge * edge, 3.0f) : 0.0f;
	return std::max(ripple + std::max(dunes, 0.0f) + berm, -0.1f);
}

glm::u8vec4 rock_color(glm::vec3 const &p, glm::vec3 const &n, uint32_t seed) {
	// Grey-brown stone with a slow change of tint across the rock.
	float v = fbm3(p * 0.9f, seed, 3);
	float tint = fbm3(p * 0.35f + glm::vec3(3.1f), seed + 5u, 2);
	glm::u8vec4 c = mix_color(RockDark, RockBase, v * 1.5f - 0.2f);
	c = mix_color(c, rgb(0.4f, 0.33f, 0.3f), std::clamp(tint * 1.6f - 0.6f, 0.0f, 0.6f));
	// Algae and silt settle on the upward faces.
	float up = std::clamp((n.z - 0.35f) / 0.5f, 0.0f, 1.0f);
	if (up > 0.0f) c = mix_color(c, fbm3(p * 1.3f, seed + 9u, 2) < 0.5f ? Algae : SandDark, up * 0.65f);
	// Now and then a single face of bright encrusting sponge or pale barnacles.
	uint32_t face = hash32(uint32_t(std::lround(p.x * 97.0f)) ^ hash32(uint32_t(std::lround(p.y * 89.0f)) ^ hash32(uint32_t(std::lround(p.z * 83.0f)) + seed)));
	float pick = float(face >> 8) / float(1u << 24);
	if (pick > 0.985f) c = rgb(0.95f, 0.42f, 0.25f);
	else if (pick > 0.97f) c = rgb(0.78f, 0.3f, 0.55f);
	else if (pick < 0.02f) c = rgb(0.75f, 0.72f, 0.62f);
	return c;
}

Mesh sand_floor() {
	Mesh m;
	float const step = 1.5f;
	int const nx = 56, ny = 36; // covers x in [-42, 42], y in [-27, 27]
	float const x0 = -42.0f, y0 = -27.0f;
	auto at = [&](int i, int j) {
		float x = x0 + step * float(i), y = y0 + step * float(j);
		return glm::vec3(x, y, sand_height(x, y));
	};
	for (int j = 0; j < ny; ++j) {
		for (int i = 0; i < nx; ++i) {
			glm::vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
			float shade_v = fbm3({a.x * 0.3f, a.y * 0.3f, 4.0f}, 17u, 2);
			glm::u8vec4 col = mix_color(SandDark, Sand, 0.35f + shade_v);
			if ((i + j) % 2) {
				m.triangle(a, b, c, col);
				m.triangle(a, c, d, shade(col, 0.97f));
			} else {
				m.triangle(a, b, d, col);
				m.triangle(b, c, d, shade(col, 0.97f));
			}
		}
	}
	return m;
}

Mesh base_platform(glm::u8vec4 team, glm::u8vec4 team_dark) {
	Mesh m = frustum(3.5f, 3.2f, -0.3f, 0.35f, 8, Stone, false);
	m.append(frustum(2.6f, 2.5f, 0.3f, 0.39f, 8, team, false));
	m.append(frustum(2.1f, 2.0f, 0.34f, 0.42f, 8, StoneDark, false));
	// Team-coloured tiles pointing at the treasure from the platform's rim.
	for (int k = 0; k < 8; ++k) {
		Mesh tile = box({-0.18f, -0.5f, 0.3f}, {0.18f, 0.5f, 0.41f}, team_dark);
		Mesh placed;
		placed.append(tile, pose(glm::vec3(0.0f), axis_angle({0, 0, 1}, 45.0f * float(k) + 22.5f) * glm::quat(1, 0, 0, 0)) *
			pose({0.0f, 2.95f, 0.0f}));
		m.append(placed);
	}
	return m;
}

Mesh pedestal(glm::u8vec4 team) {
	Mesh m = frustum(0.42f, 0.32f, 0.3f, PedestalTop - 0.12f, 6, Stone, false);
	m.append(frustum(0.45f, 0.45f, PedestalTop - 0.14f, PedestalTop, 6, StoneDark, false));
	m.append(frustum(0.47f, 0.47f, 0.6f, 0.7f, 6, team, false));
	return m;
}

Mesh base_pillar(glm::u8vec4 team) {
	Mesh m = frustum(0.55f, 0.42f, -0.3f, 4.8f, 6, Stone, false);
	m.append(frustum(0.6f, 0.6f, 4.8f, 5.1f, 6, StoneDark, false));
	m.append(frustum(0.5f, 0.48f, 3.7f, 4.2f, 6, team, false));
	m.append(frustum(0.62f, 0.6f, -0.3f, 0.3f, 6, StoneDark, false));
	return m;
}

Mesh banner(glm::u8vec4 team, glm::u8vec4 team_dark) {
	std::vector< glm::vec3 > spine;
	std::vector< float > widths;
	for (int i = 0; i <= 8; ++i) {
		float t = float(i) / 8.0f;
		spine.push_back({0.55f + 0.06f * std::sin(t * 5.0f), 0.0f, 4.6f - 2.6f * t});
		widths.push_back(0.75f - 0.25f * t);
	}
	return ribbon(spine, widths, {0.0f, 1.0f, 0.0f}, team, team_dark);
}

Mesh plinth() {
	Mesh m = box({-0.9f, -0.9f, -0.3f}, {0.9f, 0.9f, 0.4f}, StoneDark);
	m.append(box({-0.65f, -0.65f, 0.4f}, {0.65f, 0.65f, 1.0f}, Stone));
	m.append(box({-0.75f, -0.75f, 0.95f}, {0.75f, 0.75f, 1.05f}, StoneDark));
	return m;
}

// A ship's hull lying on its keel: stations along y from stern (-) to bow (+), closed by a deck.
Mesh wreck() {
	glm::u8vec4 const wood = rgb(0.36f, 0.25f, 0.15f);
	glm::u8vec4 const wood_light = rgb(0.5f, 0.36f, 0.22f);
	Mesh m;
	int const stations = 12, profile = 8;
	float const length = 10.0f, depth = 1.6f, deck = 1.2f;
	std::vector< std::vector< glm::vec3 > > rings;
	for (int s = 0; s <= stations; ++s) {
		float t = float(s) / float(stations);
		float y = -length * 0.5f + length * t;
		float w = 1.7f * std::pow(std::max(0.0f, 1.0f - std::pow(std::max(0.0f, (t - 0.25f) / 0.75f), 2.0f)), 0.6f);
		w = std::max(w, 0.02f);
		if (t < 0.25f) w = 1.7f * (0.8f + 0.2f * t / 0.25f);
		std::vector< glm::vec3 > ring;
		for (int k = 0; k <= profile; ++k) {
			float a = Pi * float(k) / float(profile);
			ring.push_back({w * std::cos(a), y, deck - depth * std::sin(a) * (0.6f + 0.4f * (1.0f - t))});
		}
		rings.push_back(ring);
	}
	for (int s = 0; s < stations; ++s) {
		for (int k = 0; k < profile; ++k) {
			glm::u8vec4 c = (k + s) % 3 == 0 ? wood_light : wood;
			m.quad(rings[s][k], rings[s][k + 1], rings[s + 1][k + 1], rings[s + 1][k], c);
		}
		// Deck between the two gunwales.
		m.quad(rings[s][profile], rings[s][0], rings[s + 1][0], rings[s + 1][profile], wood_light);
	}
	for (int k = 0; k < profile; ++k) { // flat stern
		m.triangle(glm::vec3(0.0f, rings[0][0].y, deck), rings[0][k + 1], rings[0][k], wood);
		m.triangle(glm::vec3(0.0f, rings[stations][0].y, deck), rings[stations][k], rings[stations][k + 1], wood);
	}
	make_outward(m);
	// A cabin with a broken roof line and a stump of the main mast.
	m.append(box({-0.9f, -4.2f, deck - 0.05f}, {0.9f, -2.2f, deck + 1.1f}, wood));
	m.append(box({-1.0f, -4.3f, deck + 1.05f}, {1.0f, -2.1f, deck + 1.2f}, wood_light));
	m.append(frustum(0.22f, 0.18f, deck - 0.1f, deck + 2.2f, 8, wood_light));
	m.paint([](glm::vec3 const &p, glm::vec3 const &n, glm::u8vec4 old) {
		// Growth on the upper surfaces, barnacles near the keel.
		if (n.z > 0.6f && fbm3(p * 1.7f, 41u, 2) > 0.55f) return mix_color(old, Algae, 0.6f);
		if (p.z < 0.2f && hash01(7u, uint32_t(std::floor(p.y * 4.0f + 50.0f))) > 0.6f) return mix_color(old, rgb(0.75f, 0.72f, 0.65f), 0.5f);
		return old;
	});
	return m;
}

Mesh mast() {
	glm::u8vec4 const wood = rgb(0.45f, 0.32f, 0.19f);
	Mesh m = frustum(0.2f, 0.14f, 0.0f, 7.0f, 8, wood);
	m.append(box({-1.6f, -0.08f, 5.0f}, {1.6f, 0.08f, 5.2f}, wood)); // yard arm
	return m;
}

Mesh kelp(uint32_t seed, float height, int fronds) {
	Mesh m;
	for (int f = 0; f < fronds; ++f) {
		float a = 2.0f * Pi * hash01(seed, uint32_t(f), 1);
		glm::vec3 base(0.25f * std::cos(a), 0.25f * std::sin(a), -0.1f);
		float h = height * (0.6f + 0.4f * hash01(seed, uint32_t(f), 2));
		float phase = 6.0f * hash01(seed, uint32_t(f), 3);
		std::vector< glm::vec3 > spine;
		std::vector< float > widths;
		int const n = 10;
		for (int i = 0; i <= n; ++i) {
			float t = float(i) / float(n);
			spine.push_back(base + glm::vec3(0.35f * std::sin(t * 4.0f + phase) * t, 0.25f * std::cos(t * 3.0f + phase) * t, h * t));
			widths.push_back(0.12f + 0.22f * std::sin(t * Pi) + 0.02f);
		}
		glm::vec3 side(std::cos(a + 1.2f), std::sin(a + 1.2f), 0.0f);
		m.append(ribbon(spine, widths, side, rgb(0.18f, 0.36f, 0.1f), rgb(0.58f, 0.72f, 0.2f)));
	}
	return m;
}

Mesh coral_head(uint32_t seed, glm::u8vec4 a, glm::u8vec4 b) {
	return rock({0.9f, 0.85f, 0.6f}, seed, 0.22f, 3, [=](glm::vec3 const &p, glm::vec3 const &) {
		// Brain-coral grooves: alternating bands of the two colours along a warped field.
		float v = std::sin(12.0f * fbm3(p * 1.5f, seed + 9u, 3) + p.z * 3.0f);
		return v > 0.0f ? a : b;
	});
}

Mesh coral_branch(uint32_t seed, glm::u8vec4 color) {
	Mesh m;
	// A staghorn tuft: tapered twigs splitting upward.
	struct Twig { glm::vec3 from; glm::vec3 dir; float len; float r; int depth; };
	std::vector< Twig > todo = {{{0, 0, -0.1f}, {0, 0, 1}, 0.5f, 0.07f, 0}};
	uint32_t n = 0;
	while (!todo.empty()) {
		Twig t = todo.back();
		todo.pop_back();
		glm::vec3 to = t.from + t.dir * t.len;
		glm::vec3 z(0, 0, 1);
		glm::vec3 axis = glm::cross(z, t.dir);
		glm::quat q = glm::length(axis) < 1e-5f ? glm::quat(1, 0, 0, 0) : glm::angleAxis(std::acos(std::clamp(glm::dot(z, t.dir), -1.0f, 1.0f)), glm::normalize(axis));
		Mesh seg = frustum(t.r, t.r * 0.7f, 0.0f, t.len, 6, shade(color, 0.85f + 0.1f * float(t.depth)));
		m.append(seg, pose(t.from, q));
		if (t.depth < 3) {
			for (int k = 0; k < 2; ++k) {
				++n;
				float yaw = 2.0f * Pi * hash01(seed, n, 1);
				float tilt = 0.35f + 0.4f * hash01(seed, n, 2);
				glm::vec3 d = glm::normalize(t.dir + glm::vec3(std::cos(yaw) * tilt, std::sin(yaw) * tilt, 0.0f));
				todo.push_back({to, d, t.len * 0.8f, t.r * 0.7f, t.depth + 1});
			}
		} else {
			m.append(ellipsoid(glm::vec3(t.r * 0.9f), 1, rgb(1.0f, 0.95f, 0.8f)), pose(to));
		}
	}
	return m;
}

Mesh sea_fan(uint32_t seed, glm::u8vec4 color) {
	// A flat fan on a short stalk, two-sided like the kelp.
	Mesh m;
	glm::vec3 base(0.0f, 0.0f, -0.05f);
	int const spokes = 9;
	for (int i = 0; i < spokes; ++i) {
		float a0 = Pi * (0.15f + 0.7f * float(i) / float(spokes));
		float a1 = Pi * (0.15f + 0.7f * float(i + 1) / float(spokes));
		float r0 = 1.1f + 0.25f * hash01(seed, uint32_t(i)), r1 = 1.1f + 0.25f * hash01(seed, uint32_t(i + 1));
		glm::vec3 p0(std::cos(a0) * r0, 0.03f * float(i % 2), std::sin(a0) * r0 + 0.1f);
		glm::vec3 p1(std::cos(a1) * r1, 0.03f * float((i + 1) % 2), std::sin(a1) * r1 + 0.1f);
		glm::u8vec4 c = shade(color, 0.85f + 0.3f * hash01(seed, uint32_t(i), 7));
		m.triangle(base, p1, p0, c);
		m.triangle(base, p0, p1, c);
	}
	return m;
}

Mesh starfish(glm::u8vec4 color) {
	Mesh m;
	glm::vec3 top(0.0f, 0.0f, 0.08f);
	for (int i = 0; i < 10; ++i) {
		float a0 = 2.0f * Pi * float(i) / 10.0f, a1 = 2.0f * Pi * float(i + 1) / 10.0f;
		float r0 = (i % 2) ? 0.1f : 0.3f, r1 = ((i + 1) % 2) ? 0.1f : 0.3f;
		glm::vec3 p0(r0 * std::cos(a0), r0 * std::sin(a0), 0.0f), p1(r1 * std::cos(a1), r1 * std::sin(a1), 0.0f);
		m.triangle(top, p0, p1, color);
		m.triangle(glm::vec3(0.0f), p1, p0, shade(color, 0.7f));
	}
	return m;
}

Mesh shell() {
	Mesh m = ellipsoid({0.22f, 0.16f, 0.07f}, 2, rgb(0.98f, 0.85f, 0.8f));
	m.paint([](glm::vec3 const &p, glm::vec3 const &, glm::u8vec4 old) {
		return std::sin(std::atan2(p.y + 0.2f, p.x) * 14.0f) > 0.3f ? rgb(0.92f, 0.55f, 0.5f) : old;
	});
	return m;
}

Mesh urchin() {
	Mesh m = ellipsoid(glm::vec3(0.18f), 1, rgb(0.25f, 0.08f, 0.3f));
	for (int i = 0; i < 24; ++i) {
		float u = hash01(91u, uint32_t(i), 1), v = hash01(91u, uint32_t(i), 2);
		float a = 2.0f * Pi * u, z = 0.2f + 0.8f * v;
		glm::vec3 d = glm::normalize(glm::vec3(std::cos(a) * std::sqrt(std::max(0.0f, 1.0f - z * z)), std::sin(a) * std::sqrt(std::max(0.0f, 1.0f - z * z)), std::abs(z)));
		glm::vec3 axis = glm::cross(glm::vec3(0, 0, 1), d);
		glm::quat q = glm::length(axis) < 1e-5f ? glm::quat(1, 0, 0, 0) : glm::angleAxis(std::acos(std::clamp(d.z, -1.0f, 1.0f)), glm::normalize(axis));
		m.append(frustum(0.025f, 0.0f, 0.1f, 0.42f, 4, rgb(0.18f, 0.05f, 0.22f), false), pose(glm::vec3(0.0f), q));
	}
	return m;
}

Mesh pebbles(uint32_t seed) {
	Mesh m;
	for (int i = 0; i < 6; ++i) {
		float a = 2.0f * Pi * hash01(seed, uint32_t(i), 1), r = 0.6f * hash01(seed, uint32_t(i), 2);
		float s = 0.08f + 0.12f * hash01(seed, uint32_t(i), 3);
		Mesh p = rock({s * 1.3f, s, s * 0.7f}, seed + uint32_t(i), 0.3f, 1, [&](glm::vec3 const &q, glm::vec3 const &n) {
			return shade(rock_color(q * 5.0f, n, seed), 1.2f);
		});
		m.append(p, pose({r * std::cos(a), r * std::sin(a), 0.0f}));
	}
	return m;
}

glm::quat yaw_deg(float degrees) { return axis_angle({0, 0, 1}, degrees); }

} // namespace

int32_t Level::add_node(Node node) {
	assert((node.parent == NoParent || (node.parent >= 0 && size_t(node.parent) < nodes.size())) && "A parent comes before its children.");
	nodes.push_back(std::move(node));
	return int32_t(nodes.size() - 1);
}

void Level::add_mesh(std::string name, Mesh mesh, bool closed) {
	if (find_mesh(name)) throw std::logic_error("Mesh '" + name + "' added twice.");
	meshes.push_back(NamedMesh{std::move(name), std::move(mesh), closed});
}

Level::NamedMesh const *Level::find_mesh(std::string const &name) const {
	for (auto const &list : {&meshes, &marker_meshes}) {
		for (auto const &m : *list)
			if (m.name == name) return &m;
	}
	return nullptr;
}

bool is_collision_object(std::string const &node_name) {
	return node_name != "Player" && node_name.find("CL") != std::string::npos;
}

Level build_level() {
	Level level;
	auto solid = [&](std::string name, std::string mesh, glm::vec3 position, glm::quat rotation = glm::quat(1, 0, 0, 0), glm::vec3 scale = glm::vec3(1.0f)) {
		assert(is_collision_object(name));
		return level.add_node({std::move(name), Level::NoParent, position, rotation, scale, std::move(mesh)});
	};
	auto decor = [&](std::string name, std::string mesh, glm::vec3 position, glm::quat rotation = glm::quat(1, 0, 0, 0), glm::vec3 scale = glm::vec3(1.0f)) {
		assert(!is_collision_object(name) && "Decoration must not carry the collision tag.");
		return level.add_node({std::move(name), Level::NoParent, position, rotation, scale, std::move(mesh)});
	};

	// ---- meshes ----
	level.add_mesh("Sand_Floor", sand_floor(), false);
	level.add_mesh("Rock_Boulder", rock({1.3f, 1.0f, 0.85f}, 11u, 0.35f, 2, [](glm::vec3 const &p, glm::vec3 const &n) { return rock_color(p, n, 11u); }));
	level.add_mesh("Rock_Wall", rock({5.0f, 4.0f, 3.4f}, 23u, 0.3f, 2, [](glm::vec3 const &p, glm::vec3 const &n) { return rock_color(p * 0.5f, n, 23u); }));
	level.add_mesh("Rock_Pillar", rock({1.1f, 1.0f, 4.6f}, 37u, 0.22f, 3, [](glm::vec3 const &p, glm::vec3 const &n) { return rock_color(p, n, 37u); }));
	level.add_mesh("Rock_Arch", arch(3.0f, 4.6f, 3.0f, 18, 45u, [](glm::vec3 const &p, glm::vec3 const &n) { return rock_color(p, n, 45u); }));
	level.add_mesh("Coral_Head_Pink", coral_head(51u, rgb(1.0f, 0.42f, 0.62f), rgb(0.8f, 0.25f, 0.45f)));
	level.add_mesh("Coral_Head_Orange", coral_head(53u, rgb(1.0f, 0.6f, 0.2f), rgb(0.85f, 0.4f, 0.12f)));
	level.add_mesh("Base_Platform_Red", base_platform(TeamRed, TeamRedDark));
	level.add_mesh("Base_Platform_Blue", base_platform(TeamBlue, TeamBlueDark));
	level.add_mesh("Pedestal_Red", pedestal(TeamRed));
	level.add_mesh("Pedestal_Blue", pedestal(TeamBlue));
	level.add_mesh("Base_Pillar_Red", base_pillar(TeamRed));
	level.add_mesh("Base_Pillar_Blue", base_pillar(TeamBlue));
	level.add_mesh("Banner_Red", banner(TeamRed, TeamRedDark), false);
	level.add_mesh("Banner_Blue", banner(TeamBlue, TeamBlueDark), false);
	level.add_mesh("Plinth", plinth());
	level.add_mesh("Wreck", wreck());
	level.add_mesh("Wreck_Mast", mast());
	level.add_mesh("Kelp_Tall", kelp(61u, 7.0f, 5), false);
	level.add_mesh("Kelp_Short", kelp(67u, 3.5f, 4), false);
	level.add_mesh("Coral_Branch_Yellow", coral_branch(71u, rgb(1.0f, 0.85f, 0.25f)), true);
	level.add_mesh("Coral_Branch_Purple", coral_branch(73u, rgb(0.7f, 0.35f, 0.95f)), true);
	level.add_mesh("Sea_Fan_Red", sea_fan(79u, rgb(0.95f, 0.2f, 0.3f)), false);
	level.add_mesh("Sea_Fan_Violet", sea_fan(83u, rgb(0.6f, 0.3f, 0.95f)), false);
	level.add_mesh("Starfish", starfish(rgb(1.0f, 0.5f, 0.15f)));
	level.add_mesh("Shell", shell());
	level.add_mesh("Urchin", urchin());
	level.add_mesh("Pebbles", pebbles(97u));

	DiverFrame frame{EyeOffset, GunOffset};
	level.add_mesh("Player_Red", diver_mesh(TeamRed, TeamRedDark, frame));
	level.add_mesh("Player_Blue", diver_mesh(TeamBlue, TeamBlueDark, frame));
	level.add_mesh("Gun", gun_mesh());
	level.add_mesh("Harpoon", harpoon_mesh());
	level.add_mesh("Rope", rope_mesh());
	level.add_mesh("Chest_Red", chest_mesh(TeamRed));
	level.add_mesh("Chest_Blue", chest_mesh(TeamBlue));
	level.add_mesh("Diver_Statue", statue_mesh());

	level.marker_meshes.push_back({"GM_Bounds", box({-ArenaHalfX, -ArenaHalfY, ArenaFloor}, {ArenaHalfX, ArenaHalfY, ArenaTop}, rgb(1, 1, 1)), true});
	level.marker_meshes.push_back({"GM_Marker", box(glm::vec3(-0.2f), glm::vec3(0.2f), rgb(1, 1, 1)), true});

	// ---- the sun and the arena ----
	int32_t sun = level.add_node({"Sun", Level::NoParent, {0.0f, 0.0f, 30.0f}, axis_angle({1, 0, 0}, -11.3f) * axis_angle({0, 1, 0}, -11.3f), glm::vec3(1.0f), ""});
	level.lamps.push_back({sun, 'd', glm::u8vec3(255, 250, 235), 1.0f});
	level.add_node({"GM_Bounds", Level::NoParent, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f), "GM_Bounds"});
	solid("CL_Floor", "Sand_Floor", glm::vec3(0.0f));

	// ---- the two bases, mirror images across x = 0 ----
	for (int team = 0; team < 2; ++team) {
		float side = team == 0 ? -1.0f : 1.0f;
		std::string const colour = team == 0 ? "Red" : "Blue";
		glm::vec3 home(side * BaseX, 0.0f, TreasureZ);
		solid("CL_Base_" + colour + "_Platform", "Base_Platform_" + colour, {home.x, 0.0f, 0.0f});
		solid("CL_Base_" + colour + "_Pedestal", "Pedestal_" + colour, {home.x, 0.0f, 0.0f});
		for (int k = 0; k < 4; ++k) {
			float a = 45.0f + 90.0f * float(k);
			glm::vec3 at = glm::vec3(home.x, 0.0f, 0.0f) + 4.6f * glm::vec3(std::cos(glm::radians(a)), std::sin(glm::radians(a)), 0.0f);
			std::string n = std::to_string(k + 1);
			solid("CL_Base_" + colour + "_Pillar_" + n, "Base_Pillar_" + colour, at, yaw_deg(a));
			decor("Base_" + colour + "_Banner_" + n, "Banner_" + colour, at, yaw_deg(a));
		}
		// Treasure: the chest faces the middle of the arena.
		decor(team == 0 ? "Treasure1" : "Treasure2", "Chest_" + colour, home, yaw_deg(team == 0 ? 90.0f : -90.0f));
		// Spawn behind the treasure, facing the enemy base (a player's forward is its +y).
		level.add_node({team == 0 ? "GM_Spawn_Team1" : "GM_Spawn_Team2", Level::NoParent,
			{home.x + side * SpawnBehind, 0.0f, SpawnZ}, yaw_deg(team == 0 ? -90.0f : 90.0f), glm::vec3(1.0f), "GM_Marker"});
		// A rock gate behind the spawn and the base's own reef in the team's colours.
		solid("CL_Base_" + colour + "_Gate", "Rock_Arch", {side * 37.0f, 0.0f, 0.0f}, yaw_deg(90.0f), {1.1f, 1.2f, 1.15f});
		decor("Base_" + colour + "_Fan_1", team == 0 ? "Sea_Fan_Red" : "Sea_Fan_Violet", {home.x + side * 2.5f, 5.2f, 0.0f}, yaw_deg(team == 0 ? 20.0f : -20.0f), glm::vec3(team == 0 ? 1.2f : 0.9f));
		decor("Base_" + colour + "_Fan_2", team == 0 ? "Sea_Fan_Red" : "Sea_Fan_Violet", {home.x + side * 1.5f, -5.4f, 0.0f}, yaw_deg(160.0f), glm::vec3(1.1f));
		decor("Base_" + colour + "_Branch_1", team == 0 ? "Coral_Branch_Yellow" : "Coral_Branch_Purple", {home.x - side * 2.2f, 4.0f, 0.2f}, yaw_deg(30.0f), glm::vec3(1.4f));
		decor("Base_" + colour + "_Branch_2", team == 0 ? "Coral_Branch_Yellow" : "Coral_Branch_Purple", {home.x - side * 2.6f, -4.2f, 0.2f}, yaw_deg(110.0f), glm::vec3(1.2f));
		decor("Base_" + colour + "_Starfish", "Starfish", {home.x - side * 1.2f, 2.2f, 0.42f}, yaw_deg(17.0f * float(team + 1)));
	}

	// ---- the middle: three lanes ----
	// Centre lane: west tunnel, the great arch, east tunnel (same arch mesh, different scales).
	solid("CL_Arch_Center", "Rock_Arch", {0.0f, 0.0f, 0.0f}, yaw_deg(90.0f), {1.5f, 1.6f, 1.5f});
	solid("CL_Tunnel_West", "Rock_Arch", {-15.0f, 0.5f, 0.0f}, yaw_deg(90.0f), {1.0f, 2.2f, 1.0f});
	solid("CL_Tunnel_East", "Rock_Arch", {15.0f, -0.5f, 0.0f}, yaw_deg(90.0f), {1.0f, 2.2f, 1.0f});

	// North lane: the wreck lies across it, its fallen mast makes a low bridge.
	solid("CL_Wreck", "Wreck", {-3.0f, 11.0f, -0.35f}, yaw_deg(62.0f) * axis_angle({0, 1, 0}, 14.0f));
	solid("CL_Wreck_Mast", "Wreck_Mast", {3.5f, 9.5f, 0.15f}, yaw_deg(-20.0f) * axis_angle({1, 0, 0}, 84.0f));

	// South lane: the statue of the first diver on its plinth, among boulders and coral.
	solid("CL_Statue_Plinth", "Plinth", {0.0f, -10.0f, 0.0f}, yaw_deg(0.0f));
	{
		int32_t player = level.add_node({"Player", Level::NoParent, {0.0f, -10.0f, 1.06f + 0.8f}, yaw_deg(0.0f), glm::vec3(1.0f), "Diver_Statue"});
		int32_t camera = level.add_node({"Camera", player, EyeOffset, axis_angle({1, 0, 0}, 90.0f), glm::vec3(1.0f), ""});
		level.cameras.push_back({camera, 70.0f, 0.05f});
		int32_t gun = level.add_node({"Gun", player, GunOffset, glm::quat(1, 0, 0, 0), glm::vec3(1.0f), "Gun"});
		level.add_node({"Harpoon", gun, HarpoonOnGun, axis_angle({1, 0, 0}, -90.0f), glm::vec3(1.0f), "Harpoon"});
		level.add_node({"Rope", gun, {0.0f, 0.05f, 0.02f}, axis_angle({1, 0, 0}, -90.0f), glm::vec3(1.0f), "Rope"});
		level.add_node({"GM_Treasure_Offset", player, CarryOffset, glm::quat(1, 0, 0, 0), glm::vec3(1.0f), ""});
	}
	// The team divers' meshes, referenced by name only; the client never draws these two objects.
	level.add_node({"Player_Red", Level::NoParent, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f), "Player_Red"});
	level.add_node({"Player_Blue", Level::NoParent, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f), "Player_Blue"});

	// Pillars: tall cover that breaks the long sight lines between the lanes.
	struct Placed { glm::vec3 at; float yaw; glm::vec3 scale; };
	Placed const pillars[] = {
		{{-13.0f, -8.0f, 3.0f}, 10.0f, {1.0f, 1.0f, 1.0f}},
		{{-11.0f, 8.5f, 2.6f}, 70.0f, {0.8f, 0.9f, 0.85f}},
		{{12.0f, 9.0f, 3.2f}, 130.0f, {1.1f, 1.0f, 1.05f}},
		{{11.0f, -8.5f, 2.5f}, 200.0f, {0.85f, 0.8f, 0.8f}},
		{{-6.0f, -15.0f, 2.2f}, 40.0f, {0.9f, 1.2f, 0.75f}},
		{{7.0f, 15.0f, 2.8f}, 300.0f, {1.2f, 1.0f, 0.9f}},
		{{-21.0f, 12.0f, 2.0f}, 150.0f, {0.7f, 0.7f, 0.7f}},
		{{21.0f, -12.0f, 2.0f}, 330.0f, {0.7f, 0.75f, 0.7f}},
	};
	for (size_t i = 0; i < std::size(pillars); ++i) {
		solid("CL_Pillar_" + std::to_string(i + 1), "Rock_Pillar", pillars[i].at, yaw_deg(pillars[i].yaw), pillars[i].scale);
	}
	// Boulders: low cover to duck behind.
	Placed const boulders[] = {
		{{-19.0f, -5.0f, 0.2f}, 0.0f, {1.2f, 1.0f, 1.0f}},
		{{-20.0f, 6.0f, 0.1f}, 50.0f, {1.0f, 1.3f, 0.9f}},
		{{-7.0f, 5.0f, 0.0f}, 120.0f, {0.8f, 0.8f, 0.8f}},
		{{-8.0f, -5.5f, 0.2f}, 200.0f, {1.4f, 1.1f, 1.2f}},
		{{6.5f, -5.0f, 0.1f}, 33.0f, {0.9f, 0.9f, 0.9f}},
		{{8.0f, 5.5f, 0.2f}, 80.0f, {1.3f, 1.2f, 1.1f}},
		{{19.0f, 5.0f, 0.2f}, 260.0f, {1.2f, 1.0f, 1.0f}},
		{{20.0f, -6.0f, 0.1f}, 300.0f, {1.0f, 1.3f, 0.9f}},
		{{-3.5f, -13.0f, 0.0f}, 15.0f, {0.7f, 0.6f, 0.6f}},
		{{4.0f, -14.5f, 0.1f}, 95.0f, {1.1f, 0.9f, 0.8f}},
		{{-14.0f, 15.5f, 0.1f}, 170.0f, {1.5f, 1.2f, 1.2f}},
		{{15.0f, 15.0f, 0.0f}, 240.0f, {1.3f, 1.3f, 1.0f}},
		{{-16.0f, -15.0f, 0.1f}, 20.0f, {1.4f, 1.1f, 1.0f}},
		{{16.0f, -15.5f, 0.1f}, 140.0f, {1.2f, 1.2f, 1.1f}},
	};
	for (size_t i = 0; i < std::size(boulders); ++i) {
		solid("CL_Rock_" + std::to_string(i + 1), "Rock_Boulder", boulders[i].at, yaw_deg(boulders[i].yaw), boulders[i].scale);
	}
	// Coral heads: bright landmarks (pink in the west half, orange in the east).
	Placed const corals[] = {
		{{-10.0f, -11.5f, 0.1f}, 0.0f, {1.0f, 1.0f, 1.0f}},
		{{-17.0f, 2.5f, 0.0f}, 40.0f, {0.8f, 0.8f, 0.9f}},
		{{-4.0f, 16.0f, 0.1f}, 80.0f, {1.3f, 1.1f, 1.2f}},
		{{-23.0f, -9.0f, 0.1f}, 15.0f, {1.1f, 1.0f, 1.0f}},
		{{10.0f, 12.0f, 0.1f}, 120.0f, {1.0f, 1.0f, 1.0f}},
		{{17.0f, -2.5f, 0.0f}, 160.0f, {0.8f, 0.9f, 0.8f}},
		{{4.0f, -17.0f, 0.1f}, 200.0f, {1.2f, 1.2f, 1.1f}},
		{{23.0f, 9.0f, 0.1f}, 250.0f, {1.1f, 1.0f, 1.0f}},
	};
	for (size_t i = 0; i < std::size(corals); ++i) {
		solid("CL_Coral_" + std::to_string(i + 1), corals[i].at.x < 0.0f ? "Coral_Head_Pink" : "Coral_Head_Orange",
			corals[i].at, yaw_deg(corals[i].yaw), corals[i].scale);
	}

	// ---- the wall of rock around the arena (just outside the arena planes) ----
	int wall = 0;
	for (int i = 0; i <= 10; ++i) {
		float x = -ArenaHalfX + 7.2f * float(i);
		for (float side : {-1.0f, 1.0f}) {
			float s = 0.8f + 0.4f * hash01(201u, uint32_t(i), side > 0 ? 1u : 2u);
			solid("CL_Wall_" + std::to_string(++wall), "Rock_Wall", {x, side * (ArenaHalfY + 3.5f), 1.0f},
				yaw_deg(37.0f * float(i) + (side > 0 ? 90.0f : 0.0f)), {s * 1.1f, s, s * (1.0f + 0.3f * hash01(203u, uint32_t(i)))});
		}
	}
	for (int i = 0; i <= 5; ++i) {
		float y = -ArenaHalfY + 8.0f * float(i);
		for (float side : {-1.0f, 1.0f}) {
			if (std::abs(y) < 3.0f) continue; // the base gates stand there
			float s = 0.8f + 0.4f * hash01(207u, uint32_t(i), side > 0 ? 1u : 2u);
			solid("CL_Wall_" + std::to_string(++wall), "Rock_Wall", {side * (ArenaHalfX + 4.0f), y, 1.0f},
				yaw_deg(53.0f * float(i)), {s, s * 1.1f, s * (1.0f + 0.3f * hash01(209u, uint32_t(i)))});
		}
	}

	// ---- decoration without collision ----
	int kelp_n = 0;
	auto kelp_at = [&](glm::vec3 at, bool tall, float yaw, float s) {
		decor("Kelp_" + std::to_string(++kelp_n), tall ? "Kelp_Tall" : "Kelp_Short", at, yaw_deg(yaw), glm::vec3(s));
	};
	for (int i = 0; i < 18; ++i) {
		float x = -30.0f + 60.0f * hash01(301u, uint32_t(i));
		float side = (i % 2) ? 1.0f : -1.0f;
		float y = side * (15.5f + 2.5f * hash01(303u, uint32_t(i)));
		kelp_at({x, y, sand_height(x, y) - 0.1f}, i % 3 != 0, 360.0f * hash01(305u, uint32_t(i)), 0.8f + 0.4f * hash01(307u, uint32_t(i)));
	}
	glm::vec3 const kelp_patches[] = {{-20.0f, -2.0f, 0}, {-9.0f, 12.0f, 0}, {9.0f, -12.0f, 0}, {20.0f, 2.0f, 0}, {-2.0f, 6.5f, 0}, {2.5f, -6.0f, 0}};
	for (size_t p = 0; p < std::size(kelp_patches); ++p) {
		for (int k = 0; k < 3; ++k) {
			float a = 2.0f * Pi * hash01(311u, uint32_t(p), uint32_t(k));
			glm::vec3 at = kelp_patches[p] + glm::vec3(1.3f * std::cos(a), 1.3f * std::sin(a), 0.0f);
			at.z = sand_height(at.x, at.y) - 0.1f;
			kelp_at(at, k == 0, 360.0f * hash01(313u, uint32_t(p), uint32_t(k)), 0.7f + 0.3f * hash01(317u, uint32_t(p), uint32_t(k)));
		}
	}
	struct Scatter { char const *mesh; int count; uint32_t seed; float scale; };
	Scatter const scatter[] = {
		{"Shell", 14, 401u, 1.0f}, {"Starfish", 10, 403u, 1.0f}, {"Urchin", 8, 405u, 1.0f}, {"Pebbles", 12, 407u, 1.2f},
		{"Coral_Branch_Yellow", 6, 409u, 1.0f}, {"Coral_Branch_Purple", 6, 411u, 1.0f}, {"Sea_Fan_Violet", 5, 413u, 1.0f}, {"Sea_Fan_Red", 4, 415u, 0.9f},
	};
	for (auto const &s : scatter) {
		for (int i = 0; i < s.count; ++i) {
			float x = -32.0f + 64.0f * hash01(s.seed, uint32_t(i), 1);
			float y = -17.0f + 34.0f * hash01(s.seed, uint32_t(i), 2);
			// Keep the bases' platforms clear.
			if (std::hypot(std::abs(x) - BaseX, y) < 4.0f) x += x < 0.0f ? 6.0f : -6.0f;
			decor(std::string(s.mesh) + "_" + std::to_string(i + 1), s.mesh, {x, y, sand_height(x, y)},
				yaw_deg(360.0f * hash01(s.seed, uint32_t(i), 3)), glm::vec3(s.scale * (0.7f + 0.6f * hash01(s.seed, uint32_t(i), 4))));
		}
	}
	return level;
}

} // namespace content
