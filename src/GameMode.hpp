#pragma once

// The match screen. It keeps a copy of the match filled only from the server's "s" messages,
// moves the local diver itself from keyboard and mouse, reports it with a "p" every frame,
// places one scene transform per player, gun and harpoon in the level scene, and draws the
// frame multisampled with the sky box and scores, then resolved and post-processed.
//
// Sections of GameMode.cpp:
//   assets           the level scene, its meshes and sounds, the post-process programs
//   set-up           constructor, setup_player
//   network          on_server_event, send_controls, the "s" reader
//   input and motion handle_event, look rotation, the motion steps of update
//   update           the order of one frame's work
//   drawing          FramebufferTarget, draw, draw_centered_text

#include "Connection.hpp"
#include "GameState.hpp"
#include "Load.hpp"
#include "Mode.hpp"
#include "Scene.hpp"
#include "Skybox.hpp"
#include "Sound.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct GameMode : Mode {
	// teams and names are indexed by player id (the lobby's tables). Ids the tables do not
	// cover are set up without a team or name rather than read past the tables.
	GameMode(Client &client, uint32_t local_id, uint32_t player_count, std::vector<int32_t> const &teams, std::vector<std::string> const &names);
	virtual ~GameMode();

	bool handle_event(SDL_Event const &event, glm::uvec2 const &window_size) override;
	void update(float elapsed) override;
	void draw(glm::uvec2 const &drawable_size) override;

	// Registers one player in the local copy of the match and gives it its scene transforms
	// and drawables. A team other than 0 or 1 gets no diver mesh.
	void setup_player(uint32_t id, int32_t team, std::string const &name);

	void on_server_event(Connection *connection, Connection::Event event);
	// Queues one "p" with the local record's pose and the pending fire and grab requests.
	void send_controls(Connection &connection);

	// inverse(camera_rest_rotation) × quat(pitch, -yaw, 0): the local diver's rotation.
	glm::quat look_rotation() const;

	void draw_centered_text(std::string const &text, float y);

	GameState game; // only player_count, players, harpoons, treasures, scores and the level matrices are used

	// Controls, W, S, A, D held:
	bool forward = false;
	bool backward = false;
	bool strafe_left = false;
	bool strafe_right = false;
	bool fire = false; // a click while the mouse was captured, since the last update
	bool grab = false; // E went down since the last update

	glm::vec3 move_velocity = glm::vec3(0.0f); // smoothed velocity of the local diver
	float move_response = 2.5f;                // per second: how fast move_velocity follows the wanted velocity

	bool mouse_captured = false;
	bool state_received = false; // an "s" has been applied; "p" is sent only from then on

	uint32_t local_id;

	// Per player id; the transforms and their objects belong to the level scene.
	std::unordered_map<uint32_t, Scene::Transform *> player_transforms;
	std::unordered_map<uint32_t, Scene::Transform *> gun_transforms;
	std::unordered_map<uint32_t, Scene::Transform *> harpoon_transforms;

	// Look angles in radians; pitch stays within 0 to pi.
	float yaw = 0.0f;
	float pitch = 0.0f;
	// The camera's rotation under the player at rest (from the level's camera offset).
	glm::quat camera_rest_rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);

	Skybox skybox;

	// One looping swim sound whose volume follows the local speed.
	std::shared_ptr<Sound::PlayingSample> swim_loop;

	Client *client; // not owned; outlives the screen

	// Constants of the controls.
	static constexpr float SwimSpeed = 6.0f;      // wanted speed along each pressed direction
	static constexpr float CarrySpeed = 4.0f;     // the same while the local diver carries a treasure
	static constexpr float SwimVolumeRamp = 1.0f / 60.0f;
	static constexpr float ShootVolume = 0.2f;

private:
	// What reading the stream found for one message at the front of recv_buffer.
	enum class Read { Consumed, Wait, Drop };
	// Looks at the message at the front of size bytes; on Consumed, *used is its length.
	Read read_one(uint8_t const *bytes, size_t size, size_t *used);
	void apply_state(char const *message);
	void drop_connection(Connection &connection, std::string const &reason);
	void move_local_player(float elapsed);
	void place_scene_from_state();
};

// The off-screen colour and depth images of one stage of the frame.
struct FramebufferTarget {
	explicit FramebufferTarget(bool multisample_) : multisample(multisample_) {}

	bool multisample; // two samples, no fixed sample locations; else plain textures read by the post-process
	glm::uvec2 size = glm::uvec2(0); // what the textures were made for
	uint32_t color_tex = 0;
	uint32_t depth_tex = 0;
	uint32_t fb = 0;

	// Re-specifies both textures when size differs from the stored size; keeps every GL name.
	void resize(glm::uvec2 const &new_size);

private:
	void allocate_attachment(uint32_t &tex, uint32_t internal_format, uint32_t format, uint32_t filter, int32_t w, int32_t h) const;
};

// Throws a runtime error naming the status unless the bound framebuffer is complete.
void check_framebuffer_status();

// What loading the level scene finds besides the drawables.
struct LevelSceneMarks {
	Scene::Camera *camera = nullptr; // on the transform named "Camera"
	Scene::Lamp *sun = nullptr;      // on "Sun"; validated, not otherwise used
	Scene::Transform *treasures[2] = {nullptr, nullptr}; // "Treasure1", "Treasure2"; null if absent
	// Meshes of the objects the screen places itself, per player:
	std::string gun_mesh, harpoon_mesh, red_diver_mesh, blue_diver_mesh;
};
// Loads a level scene file into scene with a drawable (from the level meshes, with the level's
// program setup) for every mesh but game markers, "Rope" and the per-player ones; throws on a
// missing or doubled "Camera" or "Sun" and on a "Sun" that is not a sun lamp.
LevelSceneMarks load_level_scene(Scene &scene, std::string const &filename);

// The level as the client draws it; the game screen hangs its players into it.
extern Load<Scene> level_scene;
// The scene camera on the transform named "Camera"; set while level_scene loads.
extern Scene::Camera *level_camera;
