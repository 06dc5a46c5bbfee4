#include "content/Props.hpp"

#include <cmath>

namespace content {

// Rotation taking +z onto dir (unit).
static glm::quat z_to(glm::vec3 dir) {
	glm::vec3 z(0.0f, 0.0f, 1.0f);
	float d = glm::dot(z, dir);
	if (d > 0.99999f) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
	if (d < -0.99999f) return glm::angleAxis(3.14159265f, glm::vec3(1.0f, 0.0f, 0.0f));
	glm::vec3 axis = glm::normalize(glm::cross(z, dir));
	return glm::angleAxis(std::acos(d), axis);
}

// A tapered round limb from a to b.
static Mesh limb(glm::vec3 a, glm::vec3 b, float ra, float rb, glm::u8vec4 color, int sides = 8) {
	float len = glm::length(b - a);
	Mesh part = frustum(ra, rb, 0.0f, len, sides, color);
	Mesh out;
	out.append(part, pose(a, z_to((b - a) / len)));
	return out;
}

static Mesh blob(glm::vec3 center, glm::vec3 radii, glm::u8vec4 color, int subdivisions = 2) {
	Mesh out;
	out.append(ellipsoid(radii, subdivisions, color), pose(center));
	return out;
}

static Mesh placed_box(glm::vec3 center, glm::vec3 half, glm::u8vec4 color, glm::quat rotation = glm::quat(1, 0, 0, 0)) {
	Mesh out;
	out.append(box(-half, half, color), pose(center, rotation));
	return out;
}

Mesh diver_mesh(glm::u8vec4 team_color, glm::u8vec4 team_dark, DiverFrame const &frame) {
	glm::u8vec4 const suit = rgb(0.07f, 0.08f, 0.10f);
	glm::u8vec4 const tank = rgb(0.95f, 0.78f, 0.12f);
	glm::u8vec4 const metal = rgb(0.75f, 0.78f, 0.8f);
	glm::u8vec4 const glass = rgb(0.55f, 0.85f, 0.95f);
	glm::u8vec4 const skin = rgb(0.85f, 0.62f, 0.5f);

	Mesh m;
	// The diver swims level along +y; the torso sits over the player's collision body.
	float const body_z = 0.7f;
	m.append(blob({0.0f, -0.05f, body_z}, {0.19f, 0.40f, 0.16f}, team_color));
	// A dark belt and shoulder yoke break up the team colour so the shape reads at a distance.
	m.append(blob({0.0f, -0.28f, body_z - 0.01f}, {0.2f, 0.06f, 0.165f}, suit, 1));
	m.append(blob({0.0f, 0.22f, body_z + 0.01f}, {0.2f, 0.1f, 0.15f}, team_dark, 1));
	// Twin air tanks on the back with a valve block.
	for (float x : {-0.075f, 0.075f}) {
		m.append(limb({x, -0.38f, body_z + 0.17f}, {x, 0.16f, body_z + 0.17f}, 0.075f, 0.075f, tank, 10));
		m.append(blob({x, 0.16f, body_z + 0.17f}, {0.075f, 0.04f, 0.075f}, tank, 1));
	}
	m.append(placed_box({0.0f, 0.22f, body_z + 0.17f}, {0.1f, 0.03f, 0.03f}, metal));
	// Head with hood, mask and regulator.
	glm::vec3 head(0.0f, 0.45f, body_z + 0.02f);
	m.append(blob(head, {0.12f, 0.13f, 0.12f}, suit));
	m.append(placed_box(head + glm::vec3(0.0f, 0.1f, 0.03f), {0.095f, 0.035f, 0.05f}, team_dark));
	m.append(placed_box(head + glm::vec3(0.0f, 0.13f, 0.03f), {0.08f, 0.012f, 0.04f}, glass));
	m.append(blob(head + glm::vec3(0.0f, 0.11f, -0.06f), {0.04f, 0.03f, 0.035f}, skin, 1));
	m.append(limb(head + glm::vec3(0.0f, 0.1f, -0.07f), {0.0f, 0.2f, body_z + 0.17f}, 0.015f, 0.015f, suit, 6));
	// Legs with a slight kick, and long fins in the team colour.
	for (int side = -1; side <= 1; side += 2) {
		float x = 0.09f * float(side);
		float kick = 0.05f * float(side);
		glm::vec3 hip(x, -0.38f, body_z - 0.02f);
		glm::vec3 knee(x * 1.1f, -0.72f, body_z + kick);
		glm::vec3 ankle(x * 1.1f, -1.02f, body_z - kick);
		m.append(limb(hip, knee, 0.085f, 0.07f, suit));
		m.append(limb(knee, ankle, 0.07f, 0.05f, suit));
		m.append(placed_box(ankle + glm::vec3(0.0f, -0.2f, 0.0f), {0.09f, 0.22f, 0.012f}, team_color,
			axis_angle({1, 0, 0}, -8.0f * float(side))));
		m.append(placed_box(ankle + glm::vec3(0.0f, -0.03f, 0.0f), {0.06f, 0.07f, 0.04f}, suit));
	}
	// Arms reach down to the gun: right hand on the grip, left hand under the barrel.
	glm::vec3 grip = frame.gun + glm::vec3(0.0f, -0.05f, -0.06f);
	glm::vec3 fore = frame.gun + glm::vec3(0.0f, 0.2f, -0.03f);
	glm::vec3 shoulder_r(0.2f, 0.2f, body_z + 0.02f), shoulder_l(-0.2f, 0.2f, body_z + 0.02f);
	glm::vec3 elbow_r = glm::mix(shoulder_r, grip, 0.5f) + glm::vec3(0.08f, -0.06f, 0.0f);
	glm::vec3 elbow_l = glm::mix(shoulder_l, fore, 0.5f) + glm::vec3(-0.08f, -0.06f, 0.0f);
	m.append(limb(shoulder_r, elbow_r, 0.06f, 0.05f, team_color));
	m.append(limb(elbow_r, grip, 0.05f, 0.04f, suit));
	m.append(limb(shoulder_l, elbow_l, 0.06f, 0.05f, team_color));
	m.append(limb(elbow_l, fore, 0.05f, 0.04f, suit));
	m.append(blob(grip, {0.04f, 0.045f, 0.04f}, suit, 1));
	m.append(blob(fore, {0.04f, 0.045f, 0.04f}, suit, 1));
	return m;
}

Mesh gun_mesh() {
	glm::u8vec4 const body = rgb(0.12f, 0.12f, 0.13f);
	glm::u8vec4 const wood = rgb(0.45f, 0.27f, 0.12f);
	glm::u8vec4 const metal = rgb(0.72f, 0.75f, 0.78f);
	glm::u8vec4 const band = rgb(0.95f, 0.45f, 0.1f);
	Mesh m;
	m.append(placed_box({0.0f, -0.07f, 0.0f}, {0.022f, 0.13f, 0.026f}, wood));     // stock
	m.append(placed_box({0.0f, -0.06f, -0.065f}, {0.018f, 0.025f, 0.05f}, body,      // grip
		axis_angle({1, 0, 0}, -15.0f)));
	m.append(placed_box({0.0f, -0.02f, -0.035f}, {0.006f, 0.03f, 0.012f}, metal));  // trigger guard
	m.append(limb({0.0f, 0.06f, 0.0f}, {0.0f, 0.34f, 0.0f}, 0.016f, 0.016f, body));  // barrel
	m.append(limb({0.0f, 0.32f, 0.0f}, {0.0f, 0.36f, 0.0f}, 0.024f, 0.02f, metal));  // muzzle
	// The rubber bands that power the shot, stretched along the barrel's sides.
	for (float x : {-0.024f, 0.024f}) {
		m.append(limb({x, 0.33f, 0.006f}, {x, 0.02f, 0.03f}, 0.006f, 0.006f, band, 5));
	}
	return m;
}

Mesh harpoon_mesh() {
	glm::u8vec4 const steel = rgb(0.85f, 0.88f, 0.9f);
	glm::u8vec4 const tip = rgb(0.95f, 0.95f, 0.9f);
	Mesh m;
	m.append(frustum(0.008f, 0.008f, -0.25f, 0.19f, 6, steel));
	m.append(frustum(0.016f, 0.0f, 0.19f, 0.25f, 6, tip, false));
	// Two barbs just behind the tip and a notch block at the tail.
	for (float a : {0.0f, 180.0f}) {
		Mesh barb = frustum(0.005f, 0.0f, 0.0f, 0.045f, 4, tip, false);
		Mesh placed;
		placed.append(barb, pose({0.0f, 0.0f, 0.2f}, axis_angle({0, 0, 1}, a) * axis_angle({1, 0, 0}, 155.0f)));
		m.append(placed);
	}
	m.append(box({-0.011f, -0.011f, -0.25f}, {0.011f, 0.011f, -0.22f}, rgb(0.3f, 0.3f, 0.32f)));
	return m;
}

Mesh rope_mesh() {
	return frustum(0.004f, 0.004f, 0.0f, 0.3f, 4, rgb(0.85f, 0.8f, 0.6f));
}

Mesh chest_mesh(glm::u8vec4 team_color) {
	glm::u8vec4 const wood = rgb(0.5f, 0.29f, 0.12f);
	glm::u8vec4 const wood_dark = rgb(0.36f, 0.2f, 0.08f);
	glm::u8vec4 const gold = rgb(1.0f, 0.8f, 0.22f);
	Mesh m;
	m.append(box({-0.27f, -0.19f, -0.25f}, {0.27f, 0.19f, 0.06f}, wood));
	// Lid: a low rounded roof made of a half-octagon prism along x.
	{
		Mesh lid = frustum(0.2f, 0.2f, -0.28f, 0.28f, 8, wood_dark, false);
		Mesh placed;
		placed.append(lid, pose({0.0f, 0.0f, 0.06f}, axis_angle({0, 1, 0}, 90.0f) * axis_angle({0, 0, 1}, 22.5f), {0.75f, 0.97f, 1.0f}));
		// Keep only the upper half: the lower half is hidden inside the chest body.
		Mesh upper;
		for (size_t i = 0; i + 2 < placed.vertices.size(); i += 3) {
			float zc = (placed.vertices[i].position.z + placed.vertices[i + 1].position.z + placed.vertices[i + 2].position.z) / 3.0f;
			if (zc < 0.05f) continue;
			upper.triangle(placed.vertices[i], placed.vertices[i + 1], placed.vertices[i + 2]);
		}
		m.append(upper);
	}
	// Gold bands over body and lid, corner caps, lock plate, and a team-coloured gem on top.
	for (float x : {-0.2f, 0.2f}) {
		m.append(placed_box({x, 0.0f, -0.09f}, {0.025f, 0.2f, 0.165f}, gold));
		m.append(placed_box({x, 0.0f, 0.14f}, {0.025f, 0.15f, 0.1f}, gold));
	}
	for (float x : {-0.27f, 0.27f})
		for (float y : {-0.19f, 0.19f}) m.append(placed_box({x, y, -0.22f}, {0.03f, 0.03f, 0.04f}, gold));
	m.append(placed_box({0.0f, -0.2f, 0.02f}, {0.05f, 0.015f, 0.06f}, gold));
	m.append(placed_box({0.0f, -0.215f, 0.0f}, {0.015f, 0.01f, 0.02f}, rgb(0.1f, 0.08f, 0.05f)));
	m.append(blob({0.0f, 0.0f, 0.225f}, {0.06f, 0.06f, 0.04f}, team_color, 1));
	// A spill of coins on the front edge so the chest reads as treasure from afar.
	for (int i = 0; i < 5; ++i) {
		float x = -0.12f + 0.06f * float(i);
		m.append(placed_box({x, -0.17f, 0.075f + 0.01f * float(i % 2)}, {0.025f, 0.025f, 0.006f}, gold,
			axis_angle({0, 0, 1}, 25.0f * float(i))));
	}
	return m;
}

Mesh statue_mesh() {
	glm::u8vec4 const bronze = rgb(0.42f, 0.52f, 0.38f);
	glm::u8vec4 const bronze_dark = rgb(0.28f, 0.36f, 0.27f);
	glm::u8vec4 const algae = rgb(0.3f, 0.55f, 0.25f);
	Mesh m;
	// Upright, facing +y, from the fins at z = -0.8 to the head at z = +0.8.
	m.append(blob({0.0f, 0.0f, 0.15f}, {0.18f, 0.13f, 0.32f}, bronze));
	m.append(limb({0.0f, -0.12f, -0.1f}, {0.0f, -0.12f, 0.42f}, 0.075f, 0.075f, bronze_dark));
	m.append(blob({0.0f, 0.0f, 0.6f}, {0.11f, 0.11f, 0.12f}, bronze));
	m.append(placed_box({0.0f, 0.1f, 0.62f}, {0.08f, 0.03f, 0.045f}, bronze_dark));
	for (int side = -1; side <= 1; side += 2) {
		float x = 0.08f * float(side);
		m.append(limb({x, 0.0f, -0.1f}, {x, 0.0f, -0.7f}, 0.075f, 0.055f, bronze));
		m.append(placed_box({x, 0.07f, -0.76f}, {0.06f, 0.14f, 0.02f}, bronze_dark));
		m.append(limb({0.19f * float(side), 0.0f, 0.38f}, {0.17f * float(side), 0.06f, 0.02f}, 0.05f, 0.04f, bronze));
	}
	// Algae patches on the shoulders and head.
	m.append(blob({0.1f, 0.02f, 0.42f}, {0.07f, 0.06f, 0.03f}, algae, 1));
	m.append(blob({-0.03f, -0.02f, 0.7f}, {0.07f, 0.07f, 0.03f}, algae, 1));
	return m;
}

} // namespace content
