#pragma once

// The movable things of the game: divers, harpoon gun, harpoon, treasure chests, and the
// statue that stands where the level's "Player" object is.

#include "content/Geometry.hpp"

namespace content {

// Diver frames, in a player's own frame (forward +y, up +z, metres-ish world units). The
// offsets of the camera, gun, held harpoon and carried treasure are chosen in Level.cpp;
// the diver is drawn around them.
struct DiverFrame {
	glm::vec3 eye;      // where the first-person camera sits
	glm::vec3 gun;      // origin of the gun, barrel along +y
};

Mesh diver_mesh(glm::u8vec4 team_color, glm::u8vec4 team_dark, DiverFrame const &frame);
// Barrel along +y, the harpoon rests on top of it; origin at the grip.
Mesh gun_mesh();
// Along local +z, tip at +z, 0.5 long centred on the origin (the rules' cylinder).
Mesh harpoon_mesh();
Mesh rope_mesh();
// A chest filling roughly the rules' 0.5 box around its origin, front facing -y.
Mesh chest_mesh(glm::u8vec4 team_color);
// An upright bronze diver inside a capsule of radius 0.2 and 1.6 end to end, centred on the origin.
Mesh statue_mesh();

} // namespace content
