/*
 * Runs one networked match on the client. The level scene, its meshes, its sounds and two
 * full-screen post-process programs load through Load, and the constructor hangs one transform per
 * player, gun and harpoon into that shared scene. Each update moves the local diver from held keys
 * and mouse angles, sends its pose once a state has arrived, polls the server, parses framed
 * messages off the receive buffer, and then copies the received state onto the scene transforms.
 * Drawing renders into a two-sample framebuffer, blits it to a plain one, and samples that one's
 * colour and depth in a single full-screen triangle.
 */
#include "GameMode.hpp"

#include "GL.hpp"
#include "Load.hpp"
#include "LobbyMode.hpp"
#include "MenuMode.hpp"
#include "MeshBuffer.hpp"
#include "draw_text.hpp"
#include "gl_compile_program.hpp"
#include "gl_errors.hpp"
#include "messages.hpp"
#include "vertex_color_program.hpp"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>

// ---- assets ----

namespace {

// Filled while the level scene loads; copied into every object the game screen adds.
Scene::Object::ProgramSetup level_program_setup;
Scene::Lamp *sun_lamp = nullptr;
// Null when the level has no transform of that name; every writer below checks before using it.
Scene::Transform *treasure_transforms[2] = {nullptr, nullptr};
// Meshes of the objects the loader leaves out of the scene, so that setup_player can add one
// drawable from each per player.
std::string gun_mesh, harpoon_mesh, red_diver_mesh, blue_diver_mesh;

// The vertex data that every level drawable indexes into by start and count.
Load<MeshBuffer> level_meshes(LoadTagDependent, []() -> MeshBuffer const * {
	return new MeshBuffer(data_file_path("test_level_complex.pnc"));
});

// One vertex array binding the level mesh buffer to the vertex-colour program's attributes; every
// drawable shares it through level_program_setup.
Load<GLuint> level_vao(LoadTagDependent, []() -> GLuint const * {
	return new GLuint(level_meshes->make_vertex_array(vertex_color_program->program));
});

// Full-screen passes draw one triangle whose corners come from the vertex index alone.
Load<GLuint> empty_vao(LoadTagDependent, []() -> GLuint const * {
	// A core-profile draw call needs some vertex array bound even when it reads no attributes, so
	// this one stays empty.
	GLuint vao = 0;
	glGenVertexArrays(1, &vao);
	glBindVertexArray(vao);
	glBindVertexArray(0);
	return new GLuint(vao);
});

// Corners by gl_VertexID: 0 gives (-1,-1), 1 gives (3,-1) and 2 gives (-1,3). This single triangle
// covers the whole clip square, and clipping cuts off the part outside it.
char const *const FullScreenVertexStage =
	"#version 330\n"
	"void main() {\n"
	"\tgl_Position = vec4(4 * (gl_VertexID & 1) - 1,  2 * (gl_VertexID & 2) - 1, 0.0, 1.0);\n"
	"}\n";

// Stunned: a fixed small blur, and the rim keeps its red while green and blue fade.
Load<GLuint> stun_program(LoadTagDependent, []() -> GLuint const * {
	// at is the fragment's offset from the centre as a fraction of the texture size. tint_amt is 0
	// at the centre, so there is no tint there, and about 0.707 in a corner, where green and blue
	// fall to about 0.29. The four taps sit 2 pixels out, 90 degrees apart, along a per-pixel
	// direction taken from two fractional dot products.
	GLuint program = build_program(FullScreenVertexStage,
		"#version 330\n"
		"uniform sampler2D tex;\n"
		"out vec4 fragColor;\n"
		"void main() {\n"
		"\tvec2 at = (gl_FragCoord.xy - 0.5 * textureSize(tex, 0)) / textureSize(tex, 0);\n"
		"\tfloat tint_amt = max(0.0, length(at));\n"
		"\tfloat blur_amt = 2.0;\n"
		"\tvec2 ofs = blur_amt * normalize(vec2(\n"
		"\t\tfract(dot(gl_FragCoord.xy ,vec2(12.9898,78.233))),\n"
		"\t\tfract(dot(gl_FragCoord.xy ,vec2(96.3869,-27.5796)))\n"
		"\t));\n"
		"\tvec4 blur =\n"
		"\t\t+ 0.25 * texture(tex, (gl_FragCoord.xy + vec2(ofs.x,ofs.y)) / textureSize(tex, 0))\n"
		"\t\t+ 0.25 * texture(tex, (gl_FragCoord.xy + vec2(-ofs.y,ofs.x)) / textureSize(tex, 0))\n"
		"\t\t+ 0.25 * texture(tex, (gl_FragCoord.xy + vec2(-ofs.x,-ofs.y)) / textureSize(tex, 0))\n"
		"\t\t+ 0.25 * texture(tex, (gl_FragCoord.xy + vec2(ofs.y,-ofs.x)) / textureSize(tex, 0))\n"
		"\t;\n"
		"\tfloat tint_col = clamp(1.0 - tint_amt, 0.0, 1.0);\n"
		"\tvec4 tint = vec4(1.0, tint_col, tint_col, 1.0);\n"
		"\tfragColor = vec4(blur.rgb * tint.rgb, 1.0);\n"
		"}\n");
	// glUniform affects only the bound program, so the program is bound just long enough to point
	// the tex sampler at unit 0. draw binds the resolved colour there.
	glUseProgram(program);
	glUniform1i(glGetUniformLocation(program, "tex"), 0);
	glUseProgram(0);
	return new GLuint(program);
});

// The underwater look: far geometry blurs, and the corners darken except on the nearest surfaces.
Load<GLuint> depth_blur_program(LoadTagDependent, []() -> GLuint const * {
	// depth is the window-space depth in 0 to 1. The blur radius is 0 up to 0.99 and grows 120
	// pixels per unit beyond it, e.g. 0.995 gives 0.6 px and 1.0 gives 1.2 px. The corner
	// darkening is length(at)*0.6, about 0.42 in a corner (brightness 0.58), and is switched off
	// for depths below 0.58.
	GLuint program = build_program(FullScreenVertexStage,
		"#version 330\n"
		"uniform sampler2D color_tex;\n"
		"uniform sampler2D depth_tex;\n"
		"out vec4 fragColor;\n"
		"void main() {\n"
		" float depth = texelFetch(depth_tex, ivec2(gl_FragCoord.xy), 0).r;\n"
		"\tfloat blur_amt = max((depth - 0.99) * 120, 0);\n"
		"\tvec2 ofs = blur_amt * normalize(vec2(\n"
		"\t\tfract(dot(gl_FragCoord.xy ,vec2(12.9898,78.233))),\n"
		"\t\tfract(dot(gl_FragCoord.xy ,vec2(96.3869,-27.5796)))\n"
		"\t));\n"
		"\tvec4 blur =\n"
		"\t\t+ 0.25 * texture(color_tex, (gl_FragCoord.xy + vec2(ofs.x,ofs.y)) / textureSize(color_tex, 0))\n"
		"\t\t+ 0.25 * texture(color_tex, (gl_FragCoord.xy + vec2(-ofs.y,ofs.x)) / textureSize(color_tex, 0))\n"
		"\t\t+ 0.25 * texture(color_tex, (gl_FragCoord.xy + vec2(-ofs.x,-ofs.y)) / textureSize(color_tex, 0))\n"
		"\t\t+ 0.25 * texture(color_tex, (gl_FragCoord.xy + vec2(ofs.y,-ofs.x)) / textureSize(color_tex, 0))\n"
		"\t;\n"
		"\tvec2 at = (gl_FragCoord.xy - 0.5 * textureSize(color_tex, 0)) / textureSize(color_tex, 0);\n"
		"\tfloat tint_amt = length(at) * 0.6;\n"
		" if (depth < 0.58) tint_amt = 0;\n"
		"\tfloat tint_col = clamp(1.0 - tint_amt, 0.0, 1.0);\n"
		"\tvec4 tint = vec4(tint_col, tint_col, tint_col, 1.0);\n"
		"\tfragColor = vec4(blur.rgb * tint.rgb, 1.0);\n"
		"}\n");
	// Units 0 and 1 match the order in which draw binds the resolved colour and depth textures.
	glUseProgram(program);
	glUniform1i(glGetUniformLocation(program, "color_tex"), 0);
	glUniform1i(glGetUniformLocation(program, "depth_tex"), 1);
	glUseProgram(0);
	return new GLuint(program);
});

// The music and swim loops are started once by the constructor; the shoot sample plays once per
// shot.
Load<Sound::Sample> music_sample(LoadTagDependent, []() -> Sound::Sample const * {
	return new Sound::Sample(data_file_path("loop.wav"));
});

Load<Sound::Sample> shoot_sample(LoadTagDependent, []() -> Sound::Sample const * {
	return new Sound::Sample(data_file_path("sfx/shoot.wav"));
});

Load<Sound::Sample> swim_sample(LoadTagDependent, []() -> Sound::Sample const * {
	return new Sound::Sample(data_file_path("sfx/swim.wav"));
});

// The level's setup goes into slot 0. Start and count are then written into every slot, so
// whichever program slot the scene draws uses this mesh's range.
void add_mesh_object(Scene &scene, Scene::Transform *transform, std::string const &mesh_name) {
	Scene::Object *object = scene.add_object(transform);
	object->programs[0] = level_program_setup;
	MeshBuffer::Mesh const &mesh = level_meshes->find_mesh(mesh_name);
	for (auto &setup : object->programs) {
		setup.start = mesh.start;
		setup.count = mesh.count;
	}
}

} // namespace

// The constructor re-parents this camera's transform under the local diver, so the view follows
// it.
Scene::Camera *level_camera = nullptr;

LevelSceneMarks load_level_scene(Scene &scene, std::string const &filename) {
	LevelSceneMarks marks;
	// Called once per mesh-bearing transform in the file. Returning early leaves that transform in
	// the scene without a drawable.
	scene.load(filename, [&marks](Scene &s, Scene::Transform *t, std::string const &m) {
		std::string const &name = t->name;
		// A substring test, so both "GM_Spawn" and "FloorGM" count as markers.
		if (name.find("GM") != std::string::npos) return; // game markers: rules only
		if (name == "Gun") { marks.gun_mesh = m; return; }
		if (name == "Harpoon") { marks.harpoon_mesh = m; return; }
		if (name == "Player_Red") { marks.red_diver_mesh = m; return; }
		if (name == "Player_Blue") { marks.blue_diver_mesh = m; return; }
		if (name == "Rope") return;
		add_mesh_object(s, t, m);
	});

	// The walk follows the scene's allocation list. Exactly one camera on a transform named
	// "Camera" is accepted: a second one throws, and none throws after the loop.
	for (Scene::Camera *camera = scene.first_camera; camera; camera = camera->alloc_next) {
		if (camera->transform->name != "Camera") continue;
		if (marks.camera) throw std::runtime_error("Multiple 'Camera' objects in scene.");
		marks.camera = camera;
	}
	if (!marks.camera) throw std::runtime_error("No 'Camera' camera in scene.");

	for (Scene::Lamp *lamp = scene.first_lamp; lamp; lamp = lamp->alloc_next) {
		if (lamp->transform->name != "Sun") continue;
		if (marks.sun) throw std::runtime_error("Multiple 'Sun' objects in scene.");
		// The "Sun" lamp must have type 'd'. A lamp of that name with any other type throws even
		// when it is the only one.
		if (lamp->type != 'd') throw std::runtime_error("Lamp 'Sun' is not a sun.");
		marks.sun = lamp;
	}
	if (!marks.sun) throw std::runtime_error("No 'Sun' spotlight in scene.");

	// Missing treasures stay null. If two transforms share a name, the one later in the list wins.
	for (Scene::Transform *t = scene.first_transform; t; t = t->alloc_next) {
		if (t->name == "Treasure1") marks.treasures[0] = t;
		if (t->name == "Treasure2") marks.treasures[1] = t;
	}
	return marks;
}

Load<Scene> level_scene(LoadTagDependent, []() -> Scene const * {
	Scene *scene = new Scene;

	// This must be filled before load_level_scene runs, because add_mesh_object copies it into
	// each drawable as the file loads.
	level_program_setup = Scene::Object::ProgramSetup();
	level_program_setup.program = vertex_color_program->program;
	level_program_setup.vao = *level_vao;
	level_program_setup.object_to_clip_location = vertex_color_program->object_to_clip_location;
	level_program_setup.object_to_light_location = vertex_color_program->object_to_light_location;
	level_program_setup.normal_to_light_location = vertex_color_program->normal_to_light_location;

	// The returned marks are copied into the file-scope globals the game screen reads.
	// level_camera in particular is dereferenced by the constructor, so the screen can only be
	// built after this loader has run.
	LevelSceneMarks const marks = load_level_scene(*scene, data_file_path("test_level_complex.scene"));
	level_camera = marks.camera;
	sun_lamp = marks.sun;
	treasure_transforms[0] = marks.treasures[0];
	treasure_transforms[1] = marks.treasures[1];
	gun_mesh = marks.gun_mesh;
	harpoon_mesh = marks.harpoon_mesh;
	red_diver_mesh = marks.red_diver_mesh;
	blue_diver_mesh = marks.blue_diver_mesh;
	return scene;
});

namespace {

// The level scene is the one asset the game screen grows (it hangs its players into it);
// Load hands out read-only views, so this is the single place that writes through one.
Scene &mutable_level_scene() {
	// The loader above allocates the scene with a plain new Scene, so the object written through
	// this reference was not created const.
	return const_cast<Scene &>(*level_scene);
}

// msaa_target receives the scene and resolve_target is what the post-process samples. Both start
// at size 0, so the first draw with a non-empty drawable allocates them.
FramebufferTarget msaa_target(true);
FramebufferTarget resolve_target(false);

// Little-endian fields of a message, copied out byte for byte (the wire has no alignment).
template <typename T>
T read_at(char const *message, size_t offset) {
	// memcpy copies the bytes in the host's layout whatever their alignment; T must be trivially
	// copyable.
	T value;
	std::memcpy(&value, message + offset, sizeof(T));
	return value;
}

} // namespace

// ---- set-up ----

GameMode::GameMode(Client &client_, uint32_t local_id_, uint32_t player_count, std::vector<int32_t> const &teams, std::vector<std::string> const &names)
	: local_id(local_id_), skybox("textures/underwater_cube_map"), client(&client_) {
	game.player_count = int32_t(player_count);

	// The lobby's tables may trail its newest player count; ids past them are still in the match.
	auto setup_from_tables = [&](uint32_t id) {
		// Both tables must cover the id. With 3 teams, 2 names and id 2, for example, the player
		// gets team -1 and an empty name.
		bool const known = id < teams.size() && id < names.size();
		setup_player(id, known ? teams[id] : -1, known ? names[id] : std::string());
	};
	// The local id is set up even when it is not below player_count, so the .at(local_id) lookups
	// here and in every frame find it.
	setup_from_tables(local_id);
	for (uint32_t i = 0; i < player_count; ++i) {
		if (i != local_id) setup_from_tables(i);
	}

	// One music track and one swim loop per screen, however many players: a copy per player
	// would play in phase and grow louder with every player until it clips.
	Sound::play(*music_sample, glm::vec3(0.0f), 1.0f, true);
	// The swim loop starts silent; move_local_player raises its volume with the local speed.
	swim_loop = Sound::play(*swim_sample, glm::vec3(0.0f), 0.0f, true);

	Scene::Transform *camera_transform = level_camera->transform;
	// The camera now moves with the local diver's transform, offset by the level's
	// camera_to_player matrix.
	camera_transform->attach_to_parent(player_transforms.at(local_id), nullptr);
	camera_transform->set_local_to_parent(game.camera_to_player);
	// look_rotation multiplies by the inverse of this rest rotation, so the diver's rotation is
	// expressed relative to the camera offset.
	camera_rest_rotation = matrix_to_pose(game.camera_to_player).second;

	// The look angles start from the camera's rest rotation that was just applied. The yaw is read
	// with glm::roll and the pitch with glm::pitch.
	glm::quat const q = camera_transform->rotation;
	yaw = glm::roll(q);
	pitch = glm::pitch(q);

	for (int t = 0; t < 2; ++t) {
		// A level without that treasure has nothing to place (the rules leave it at the origin).
		if (treasure_transforms[t]) treasure_transforms[t]->position = game.treasures[t].position;
	}

	// These lighting uniforms are set once and persist in the program. The sun direction
	// normalises (-0.2, 0.2, 1) to about (-0.19, 0.19, 0.96).
	glUseProgram(vertex_color_program->program);
	glUniform3f(vertex_color_program->sun_color_location, 1.0f, 1.0f, 1.0f);
	glm::vec3 const sun_direction = glm::normalize(glm::vec3(-0.2f, 0.2f, 1.0f));
	glUniform3fv(vertex_color_program->sun_direction_location, 1, glm::value_ptr(sun_direction));
	glUniform3f(vertex_color_program->sky_color_location, 0.2f, 0.2f, 0.3f);
	glUniform3f(vertex_color_program->sky_direction_location, 0.0f, 1.0f, 0.0f);
	glUseProgram(0);
}

GameMode::~GameMode() {
}

void GameMode::setup_player(uint32_t id, int32_t team, std::string const &name) {
	// Inserting with operator[] replaces any earlier record for the same id.
	Player player;
	player.team = team;
	player.name = name;
	game.players[int32_t(id)] = player;
	// Until the first state arrives the records keep identity rotations: a zero quaternion
	// would make the drawn transforms singular.
	Harpoon harpoon;
	harpoon.owner = int32_t(id);
	game.harpoons[int32_t(id)] = harpoon;

	Scene &scene = mutable_level_scene();
	// All three transforms have no parent, so place_scene_from_state's poses and matrices are
	// world-space.
	player_transforms[id] = scene.add_transform();
	gun_transforms[id] = scene.add_transform();
	harpoon_transforms[id] = scene.add_transform();

	// The local diver has no body object: the view is from inside it.
	if (id != local_id) {
		// Only teams 0 and 1 have a diver mesh, so a remote player with any other team is
		// invisible apart from its gun and harpoon.
		if (team == 0) add_mesh_object(scene, player_transforms[id], red_diver_mesh);
		if (team == 1) add_mesh_object(scene, player_transforms[id], blue_diver_mesh);
	}
	add_mesh_object(scene, gun_transforms[id], gun_mesh);
	add_mesh_object(scene, harpoon_transforms[id], harpoon_mesh);
}

// ---- network ----

void GameMode::on_server_event(Connection *connection, Connection::Event event) {
	// On close the screen only logs and stays current.
	if (event == Connection::OnClose) {
		std::cerr << "Lost connection to server." << std::endl;
		return;
	}
	if (event != Connection::OnRecv) return;

	std::vector<uint8_t> &buffer = connection->recv_buffer;
	size_t at = 0;
	// Parsing runs until a partial message or the end of the buffer, then erases the consumed
	// prefix once. For example, with one and a half messages buffered, the first is consumed, the
	// second returns Wait, and its half stays for the next receive.
	while (at < buffer.size()) {
		size_t used = 0;
		Read const result = read_one(buffer.data() + at, buffer.size() - at, &used);
		if (result == Read::Wait) break;
		// The buffer is not erased here; drop_connection clears it whole.
		if (result == Read::Drop) {
			uint8_t const type = buffer[at];
			drop_connection(*connection, "unexpected message type " + std::to_string(type) + " from the server in a match");
			return;
		}
		at += used;
	}
	buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(at));
}

GameMode::Read GameMode::read_one(uint8_t const *bytes, size_t size, size_t *used) {
	// The loop guarantees at least one byte, so reading the type byte is in range.
	char const type = char(bytes[0]);

	if (type == StateMessage) {
		// apply_state reads up to 10 + 84·n + 32 bytes, e.g. 210 for two players, and this length
		// is what it may rely on.
		size_t const length = game_state_message_size(game.player_count);
		if (size < length) return Read::Wait;
		*used = length;
		// Only the newest whole state counts: an older one is dropped unread.
		if (size >= 2 * length && bytes[length] == StateMessage) return Read::Consumed;
		apply_state(reinterpret_cast<char const *>(bytes));
		state_received = true;
		return Read::Consumed;
	}

	// The server sends lobby messages to every connection, also during a match (someone joins
	// or readies); they mean nothing here and are skipped by their length.
	if (type == BeginMessage) {
		*used = BeginMessageSize;
		return Read::Consumed;
	}
	if (type == LobbyHeaderMessage) {
		// A header that is still incomplete waits. A complete but invalid one drops the stream. A
		// valid one must be followed directly by a table message, whose size comes from the
		// header's player count; the header and table are then skipped together.
		std::optional<LobbyHeader> const header = read_lobby_header(std::span<uint8_t const>(bytes, size));
		if (!header) return Read::Wait;
		if (!valid(*header)) return Read::Drop;
		if (size < LobbyHeaderMessageSize + 1) return Read::Wait;
		if (bytes[LobbyHeaderMessageSize] != LobbyTableMessage) return Read::Drop;
		size_t const length = LobbyHeaderMessageSize + lobby_table_message_size(header->player_count);
		if (size < length) return Read::Wait;
		*used = length;
		return Read::Consumed;
	}
	// Anything else (a "t" without its "u" included) cannot be framed: the stream is lost.
	return Read::Drop;
}

void GameMode::apply_state(char const *message) {
	// The layout is: byte 1 the local stun flag, bytes 2 and 6 the two scores, then one 84-byte
	// block per player, then two 16-byte treasure blocks. Within a player block: position at 0,
	// velocity at 12, the 16-byte rotation at 24, harpoon state at 40, harpoon position at 44,
	// harpoon velocity at 56 and harpoon rotation at 68, ending at 84.
	uint32_t const n = uint32_t(game.player_count);
	auto local = game.players.find(int32_t(local_id));
	// Only the local diver's stun flag travels in the message; other records keep whatever stunned
	// value they had.
	if (local != game.players.end()) local->second.stunned = message[1] != 0;
	game.scores[0] = read_at<uint32_t>(message, 2);
	game.scores[1] = read_at<uint32_t>(message, 6);

	for (uint32_t i = 0; i < n; ++i) {
		char const *block = message + 10 + 84 * size_t(i);
		auto player = game.players.find(int32_t(i));
		auto harpoon = game.harpoons.find(int32_t(i));
		// Ids without records are skipped, but the block offset is still computed from i, so later
		// players are read from their own bytes.
		if (player == game.players.end() || harpoon == game.harpoons.end()) continue;
		player->second.position = read_at<glm::vec3>(block, 0);
		player->second.velocity = read_at<glm::vec3>(block, 12);
		// The local diver's view belongs to this client's mouse, never to a late echo of it.
		if (i != local_id) player->second.rotation = read_at<glm::quat>(block, 24);
		harpoon->second.state = HarpoonState(read_at<int32_t>(block, 40));
		harpoon->second.position = read_at<glm::vec3>(block, 44);
		harpoon->second.velocity = read_at<glm::vec3>(block, 56);
		harpoon->second.rotation = read_at<glm::quat>(block, 68);
	}
	for (size_t t = 0; t < 2; ++t) {
		char const *block = message + 10 + 84 * size_t(n) + 16 * t;
		game.treasures[t].position = read_at<glm::vec3>(block, 0);
		// holder is a player id. place_scene_from_state compares it with local_id to decide
		// whether the local diver carries this treasure.
		game.treasures[t].holder = read_at<int32_t>(block, 12);
	}
}

void GameMode::drop_connection(Connection &connection, std::string const &reason) {
	std::cerr << "WARNING: " << reason << "; disconnecting." << std::endl;
	std::cerr << "Lost connection to server." << std::endl;
	// The buffer is cleared after closing, so nothing left in it is parsed again.
	connection.close();
	connection.recv_buffer.clear();
}

void GameMode::send_controls(Connection &connection) {
	// at() throws if the local record is missing; the constructor always creates it.
	Player const &local = game.players.at(int32_t(local_id));
	send_player_controls(connection, PlayerControls{local.position, local.velocity, local.rotation, fire, grab});
}

// ---- input and motion ----

glm::quat GameMode::look_rotation() const {
	// glm::quat from a vec3 of Euler angles takes pitch about x, then the negated yaw about y,
	// with no roll.
	return glm::inverse(camera_rest_rotation) * glm::quat(glm::vec3(pitch, -yaw, 0.0f));
}

bool GameMode::handle_event(SDL_Event const &event, glm::uvec2 const &window_size) {
	// Key repeats are ignored so the held flags change only on real presses and releases.
	if (event.type == SDL_KEYDOWN && event.key.repeat) return false;

	// Movement keys and E work whether or not the mouse is captured.
	if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
		bool const down = event.type == SDL_KEYDOWN;
		switch (event.key.keysym.scancode) {
			case SDL_SCANCODE_W: forward = down; return true;
			case SDL_SCANCODE_S: backward = down; return true;
			case SDL_SCANCODE_A: strafe_left = down; return true;
			case SDL_SCANCODE_D: strafe_right = down; return true;
			case SDL_SCANCODE_E: grab = down; return true;
			default: break;
		}
	}

	// Until the mouse is captured, every other event is left unhandled.
	if (!mouse_captured) {
		// The click that captures the mouse does not fire.
		if (event.type != SDL_MOUSEBUTTONDOWN) return false;
		SDL_SetRelativeMouseMode(SDL_TRUE);
		mouse_captured = true;
		return true;
	}

	// Escape releases the mouse and opens the pause menu; shared_from_this requires this screen to
	// be owned by a shared_ptr.
	if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
		SDL_SetRelativeMouseMode(SDL_FALSE);
		mouse_captured = false;
		show_pause_menu(shared_from_this());
		return true;
	}
	if (event.type == SDL_MOUSEBUTTONDOWN) {
		// This stays latched until update has sent it and cleared it.
		fire = true;
		return true;
	}
	if (event.type == SDL_MOUSEMOTION) {
		// Dragging across the full window height turns by fovy radians. With a height of 720, fovy
		// 1.0 and xrel 36, the yaw changes by 0.05. The max with 1 avoids dividing by zero when
		// the window has no height.
		float const height = float(std::max(window_size.y, 1u));
		float const dx = float(event.motion.xrel) / height * level_camera->fovy;
		float const dy = float(event.motion.yrel) / height * level_camera->fovy;
		yaw -= dx;
		pitch = std::min(std::max(pitch - dy, 0.0f), glm::pi<float>());
		// The rotation is written at once, so the attached camera turns in the same frame as the
		// mouse moves.
		player_transforms.at(local_id)->rotation = look_rotation();
		return true;
	}
	return false;
}

void GameMode::move_local_player(float elapsed) {
	Player &local = game.players.at(int32_t(local_id));

	// Columns 0 and 2 of the camera's world matrix are its right and back axes, so W swims where
	// the camera points, including up or down with the pitch.
	glm::mat3 const basis = glm::mat3(level_camera->transform->local_to_world());
	glm::vec3 const right = basis[0];
	glm::vec3 const back = basis[2];

	// While stunned, neither the transform nor move_velocity changes, and local.velocity keeps the
	// value the server sent.
	if (!local.stunned) {
		bool const carrying = game.treasures[0].holder == int32_t(local_id) || game.treasures[1].holder == int32_t(local_id);
		float const speed = carrying ? CarrySpeed : SwimSpeed;
		glm::vec3 wanted = glm::vec3(0.0f);
		if (strafe_right) wanted += speed * right;
		if (strafe_left) wanted -= speed * right;
		if (backward) wanted += speed * back;
		if (forward) wanted -= speed * back;
		// Each frame, move_velocity moves a fraction k toward the wanted velocity. At 60 fps, k =
		// 2.5/60 ≈ 0.042, and about 63% of a new wanted velocity is reached after roughly 23
		// frames, about 0.4 s.
		float const k = move_response * elapsed;
		move_velocity = (1.0f - k) * move_velocity + k * wanted;
		player_transforms.at(local_id)->position += move_velocity * elapsed;
		local.velocity = move_velocity;
	}

	// Full volume is reached at SwimSpeed. For example, a speed of 3 gives 0.5, and a carrier's
	// top speed of 4 gives about 0.67.
	float const volume = std::min(std::max(glm::length(local.velocity) / SwimSpeed, 0.0f), 1.0f);
	if (swim_loop) swim_loop->set_volume(volume, SwimVolumeRamp);

	auto const harpoon = game.harpoons.find(int32_t(local_id));
	// The shot sound plays only if the last received state still shows this player's harpoon as
	// Held.
	if (fire && harpoon != game.harpoons.end() && harpoon->second.state == HarpoonState::Held) {
		Sound::play(*shoot_sample, glm::vec3(0.0f), ShootVolume, false);
	}
}

// ---- update ----

void GameMode::update(float elapsed) {
	for (int t = 0; t < 2; ++t) {
		// Scores are checked before any motion, so the end menu opens on the first frame after a
		// winning state.
		if (game.scores[t] >= GameState::WinningScore) {
			show_end_menu(shared_from_this(), game.scores);
		}
	}

	move_local_player(elapsed);

	Player &local = game.players.at(int32_t(local_id));
	// The local record takes its position from the moved transform and its rotation from the mouse
	// angles, so send_controls reports this frame's pose.
	local.position = player_transforms.at(local_id)->position;
	local.rotation = look_rotation();

	// Nothing is sent before the first state. Fire and grab are cleared whether or not they were
	// sent, so a click before the first state is discarded.
	if (client->connection && state_received) send_controls(client->connection);
	fire = false;
	grab = false;

	// Messages are read after sending, so the placement below uses the newest state.
	client->poll([this](Connection *connection, Connection::Event event) { on_server_event(connection, event); }, 0.01);

	place_scene_from_state();
}

void GameMode::place_scene_from_state() {
	// Players without a transform are skipped.
	for (auto const &[id, p] : game.players) {
		uint32_t const uid = uint32_t(id);
		auto player_transform = player_transforms.find(uid);
		if (player_transform == player_transforms.end()) continue;
		player_transform->second->position = p.position;
		player_transform->second->rotation = p.rotation;

		glm::mat4 const player_to_world = pose_to_matrix(p.position, p.rotation);
		// setup_player creates a harpoon record for every player record, so this lookup finds one.
		Harpoon const &harpoon = game.harpoons.at(id);
		// The local held harpoon follows the local diver at once; every other one sits where the server says.
		if (uid == local_id && harpoon.state == HarpoonState::Held) {
			auto const [position, rotation] = matrix_to_pose(player_to_world * game.harpoon_to_player);
			harpoon_transforms.at(uid)->position = position;
			harpoon_transforms.at(uid)->rotation = rotation;
		} else {
			harpoon_transforms.at(uid)->position = harpoon.position;
			harpoon_transforms.at(uid)->rotation = harpoon.rotation;
		}
		// The gun transform has no parent, so setting its local-to-parent matrix places it in
		// world space.
		gun_transforms.at(uid)->set_local_to_parent(player_to_world * game.gun_to_player);
	}

	Player const &local = game.players.at(int32_t(local_id));
	// Only the local diver's carried treasure uses this offset position; a treasure held by anyone
	// else sits at the server's position.
	glm::vec3 const carried = matrix_to_pose(pose_to_matrix(local.position, local.rotation) * game.treasure_to_player).first;
	for (int t = 0; t < 2; ++t) {
		if (!treasure_transforms[t]) continue;
		treasure_transforms[t]->position = game.treasures[t].holder == int32_t(local_id) ? carried : game.treasures[t].position;
	}
}

// ---- drawing ----

void check_framebuffer_status() {
	GLenum const status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
	// If the status is not complete, this always throws, using the status name when it is one of
	// those listed and the number otherwise.
	if (status == GL_FRAMEBUFFER_COMPLETE) return;
	char const *name = nullptr;
	switch (status) {
		case GL_FRAMEBUFFER_UNDEFINED: name = "GL_FRAMEBUFFER_UNDEFINED"; break;
		case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: name = "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"; break;
		case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: name = "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"; break;
		case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER: name = "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER"; break;
		case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER: name = "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER"; break;
		case GL_FRAMEBUFFER_UNSUPPORTED: name = "GL_FRAMEBUFFER_UNSUPPORTED"; break;
		case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: name = "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE"; break;
		case GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS: name = "GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS"; break;
		default: break;
	}
	if (name) throw std::runtime_error(std::string("Framebuffer status: ") + name);
	throw std::runtime_error("Framebuffer status: " + std::to_string(status) + " (unknown)");
}

// (Re)allocates one attachment texture at the target's size; a multisampled texture takes no
// sampling state, a plain one is read by the post-process with the given filter.
void FramebufferTarget::allocate_attachment(uint32_t &tex, uint32_t internal_format, uint32_t format, uint32_t filter, int32_t w, int32_t h) const {
	// Multisampled textures take 2 samples with varying sample locations and no filter or wrap
	// parameters, so filter is used only for plain textures.
	GLenum const target = multisample ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
	// A zero name means the texture does not exist yet. Later resizes keep the name and re-specify
	// its storage.
	if (tex == 0) glGenTextures(1, &tex);
	glBindTexture(target, tex);
	if (multisample) {
		glTexImage2DMultisample(target, 2, internal_format, w, h, GL_FALSE);
	} else {
		// With no data pointer, format and type only describe absent pixels, which is why the
		// depth texture can be declared with unsigned bytes.
		glTexImage2D(target, 0, GLint(internal_format), w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
		glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(filter));
		glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GLint(filter));
		glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
		glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	}
	glBindTexture(target, 0);
	GL_ERRORS();
}

void FramebufferTarget::resize(glm::uvec2 const &new_size) {
	// An unchanged size returns before any GL call. Because size starts at 0, the first non-empty
	// call allocates.
	if (new_size == size) return;
	size = new_size;
	GLsizei const w = GLsizei(size.x);
	GLsizei const h = GLsizei(size.y);
	GLenum const target = multisample ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;

	GL_ERRORS();
	// The colour is read with nearest filtering and the depth with linear filtering when the
	// post-process samples the plain target.
	allocate_attachment(color_tex, GL_RGBA, GL_RGBA, GL_NEAREST, w, h);
	allocate_attachment(depth_tex, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_LINEAR, w, h);

	if (fb == 0) glGenFramebuffers(1, &fb);
	glBindFramebuffer(GL_FRAMEBUFFER, fb);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, color_tex, 0);
	glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, depth_tex, 0);
	check_framebuffer_status();
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	GL_ERRORS();
}

void GameMode::draw_centered_text(std::string const &text, float y) {
	float const width = text_width(text, 0.06f);
	// x is -width/2, so the text is centred on the screen's vertical axis.
	draw_text(text, glm::vec2(-0.5f * width, y), 0.06f, glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
	draw_text(text, glm::vec2(-0.5f * width, y + 0.01f), 0.06f, glm::vec4(0.0f, 0.0f, 0.0f, 0.5f));
}

void GameMode::draw(glm::uvec2 const &drawable_size) {
	GLsizei const w = GLsizei(drawable_size.x);
	GLsizei const h = GLsizei(drawable_size.y);
	GL_ERRORS();

	glEnable(GL_DEPTH_TEST);
	glEnable(GL_BLEND);
	glBlendEquation(GL_FUNC_ADD);
	glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	GL_ERRORS();

	glUseProgram(vertex_color_program->program);
	// The vertex-colour program is given the camera's world position for its lighting.
	glm::vec3 const view_pos = matrix_to_pose(level_camera->transform->local_to_world()).first;
	glUniform3fv(vertex_color_program->view_pos_location, 1, glm::value_ptr(view_pos));
	glUseProgram(0);
	GL_ERRORS();

	// The max with 1 keeps the aspect finite when the drawable has no height.
	level_camera->aspect = float(w) / float(std::max(h, 1));
	GL_ERRORS();

	msaa_target.resize(drawable_size);
	resolve_target.resize(drawable_size);
	GL_ERRORS();

	glBindFramebuffer(GL_FRAMEBUFFER, msaa_target.fb);
	glViewport(0, 0, w, h);
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	GL_ERRORS();

	level_scene->draw(level_camera, 0);
	GL_ERRORS();

	// Under a menu the sky and the texts are left out: the menu's own items take their place.
	if (Mode::current.get() == this) {
		skybox.draw(*level_camera);
		std::string const scores = "Team 1: " + std::to_string(game.scores[0]) + " * " + "Team 2: " + std::to_string(game.scores[1]);
		draw_centered_text(scores, 0.9f);

		int32_t const team = game.players.at(int32_t(local_id)).team;
		// Team 0 shows as "Team 1". An unreported team of -1 shows as "Team 0" in white.
		std::string const label = "Team " + std::to_string(team + 1);
		float const a = level_camera->aspect;
		// A team the lobby never reported has no colour of its own.
		glm::vec4 const color = (team == 0 || team == 1) ? team_colors[team] : glm::vec4(1.0f);
		draw_text(label, glm::vec2(-0.9f * a, -0.9f), 0.06f, color);
		draw_text(label, glm::vec2(-0.9f * a, -0.89f), 0.06f, glm::vec4(0.0f, 0.0f, 0.0f, 0.5f));
	}
	GL_ERRORS();

	glBindFramebuffer(GL_FRAMEBUFFER, resolve_target.fb);
	glViewport(0, 0, w, h);
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, msaa_target.fb);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve_target.fb);
	// The blit resolves both samples of colour and depth into the plain target; GL_NEAREST is the
	// only filter GL accepts when depth is blitted.
	glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
	GL_ERRORS();

	glActiveTexture(GL_TEXTURE1);
	glBindTexture(GL_TEXTURE_2D, 0);
	glActiveTexture(GL_TEXTURE0);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	GL_ERRORS();

	// The depth texture goes to unit 1 and the colour to unit 0, matching the sampler units set
	// when the programs loaded.
	glActiveTexture(GL_TEXTURE1);
	glBindTexture(GL_TEXTURE_2D, resolve_target.depth_tex);
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_2D, resolve_target.color_tex);
	GL_ERRORS();

	bool const stunned = game.players.at(int32_t(local_id)).stunned;
	// A stunned local diver gets the stun pass, which ignores depth; otherwise the depth blur is
	// used.
	glUseProgram(stunned ? *stun_program : *depth_blur_program);
	glBindVertexArray(*empty_vao);
	// The three vertices form the full-screen triangle of FullScreenVertexStage.
	glDrawArrays(GL_TRIANGLES, 0, 3);
	glUseProgram(0);
	// Only unit 0's binding is cleared; unit 1 keeps the depth texture bound.
	glBindTexture(GL_TEXTURE_2D, 0);
	GL_ERRORS();
}
