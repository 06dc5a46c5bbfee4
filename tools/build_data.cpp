// The data builder: makes every data file of the game from the sources in tools/content and
// tools/data, into the directory given on its command line (the build's dist directory).
// Output is byte-for-byte the same on every run: no clocks, no random devices, and the meshes
// and names are written in a fixed order.
//
//   build_data <output directory> <directory of the name lists>

#include "content/Audio.hpp"
#include "content/Glyphs.hpp"
#include "content/Level.hpp"
#include "content/Sky.hpp"

#include "load_save_png.hpp"
#include "write_collision_mesh.hpp"
#include "write_mesh_buffer.hpp"
#include "write_scene.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>

namespace fs = std::filesystem;

namespace {

void write_level_scene(content::Level const &level, std::string const &filename) {
	SceneFileData data;
	for (auto const &node : level.nodes) {
		uint32_t parent = node.parent == content::Level::NoParent ? Scene::NoParent : uint32_t(node.parent);
		data.add_transform(node.name, parent, node.position, node.rotation, node.scale);
	}
	for (size_t i = 0; i < level.nodes.size(); ++i) {
		if (!level.nodes[i].mesh.empty()) data.add_mesh(uint32_t(i), level.nodes[i].mesh);
	}
	for (auto const &camera : level.cameras) data.add_camera(uint32_t(camera.node), camera.fov_degrees, camera.near);
	for (auto const &lamp : level.lamps) {
		data.add_lamp(uint32_t(lamp.node), lamp.kind, {lamp.color.r, lamp.color.g, lamp.color.b}, lamp.energy);
	}
	write_scene(filename, data);
}

void write_level_meshes(content::Level const &level, std::string const &filename) {
	MeshBufferWriter< MeshBufferFile::VertexPNC > writer;
	for (auto const &named : level.meshes) {
		std::vector< MeshBufferFile::VertexPNC > vertices;
		vertices.reserve(named.mesh.vertices.size());
		for (auto const &v : named.mesh.vertices) vertices.push_back({v.position, v.normal, v.color});
		writer.add_mesh(named.name, vertices);
	}
	writer.save(filename);
}

// Every mesh that a "CL" object or the arena bounds names, once, in the order first named.
void write_level_collision(content::Level const &level, std::string const &filename) {
	CollisionMeshWriter writer;
	std::set< std::string > written;
	for (auto const &node : level.nodes) {
		if (node.mesh.empty()) continue;
		if (!content::is_collision_object(node.name) && node.name != "GM_Bounds") continue;
		if (!written.insert(node.mesh).second) continue;
		content::Level::NamedMesh const *named = level.find_mesh(node.mesh);
		if (!named) throw std::runtime_error("Level object '" + node.name + "' names mesh '" + node.mesh + "', which was never made.");
		// Weld equal corners so that the triangle mesh is connected (better contacts along edges).
		std::vector< glm::vec3 > positions;
		std::vector< glm::uvec3 > triangles;
		std::map< std::tuple< float, float, float >, uint32_t > welded;
		auto index_of = [&](glm::vec3 const &p) {
			auto [it, inserted] = welded.emplace(std::make_tuple(p.x, p.y, p.z), uint32_t(positions.size()));
			if (inserted) positions.push_back(p);
			return it->second;
		};
		auto const &vs = named->mesh.vertices;
		for (size_t i = 0; i + 2 < vs.size(); i += 3) {
			triangles.push_back({index_of(vs[i].position), index_of(vs[i + 1].position), index_of(vs[i + 2].position)});
		}
		writer.add_mesh(node.mesh, positions, triangles);
	}
	writer.save(filename);
}

void write_glyphs(std::string const &filename) {
	MeshBufferWriter< MeshBufferFile::VertexP > writer;
	for (auto const &glyph : content::build_glyphs()) {
		std::vector< MeshBufferFile::VertexP > vertices;
		for (auto const &p : glyph.triangles) vertices.push_back({glm::vec3(p, 0.0f)});
		writer.add_mesh(std::string(1, glyph.character), vertices);
	}
	writer.save(filename);
}

void write_sky(std::string const &base) {
	std::vector< content::SkyFace > const faces = content::build_sky_faces(content::SkyFaceSize);
	// Each face is encoded on its own thread; the bytes do not depend on the order.
	std::vector< std::future< std::string > > encoded;
	for (auto const &face : faces) {
		encoded.push_back(std::async(std::launch::async, [&face]() {
			std::ostringstream bytes;
			save_png(bytes, face.size, face.size, face.pixels.data(), TopRowFirst);
			return bytes.str();
		}));
	}
	for (size_t i = 0; i < faces.size(); ++i) {
		std::string const filename = base + faces[i].suffix + ".png";
		std::string const bytes = encoded[i].get();
		// save_png reports problems only on standard error; a stream without a PNG signature means it failed.
		if (bytes.size() < 8 || bytes.compare(1, 3, "PNG") != 0) throw std::runtime_error("Failed to encode sky face '" + filename + "'.");
		std::ofstream out(filename, std::ios::binary | std::ios::trunc);
		out << bytes;
		if (!out) throw std::runtime_error("Failed to write '" + filename + "'.");
	}
}

void copy_names(fs::path const &from_dir, fs::path const &to_dir, std::string const &name) {
	std::ifstream in(from_dir / name, std::ios::binary);
	if (!in) throw std::runtime_error("Failed to open name list '" + (from_dir / name).string() + "'.");
	std::ostringstream text;
	text << in.rdbuf();
	std::ofstream out(to_dir / name, std::ios::binary | std::ios::trunc);
	out << text.str();
	if (!out) throw std::runtime_error("Failed to write '" + (to_dir / name).string() + "'.");
}

} // namespace

int main(int argc, char **argv) {
	if (argc != 3) {
		std::cerr << "Usage:\n\t./build_data <output directory> <directory of the name lists>" << std::endl;
		return 1;
	}
	try {
		auto const start = std::chrono::steady_clock::now();
		fs::path const out = argv[1];
		fs::create_directories(out / "textures");
		fs::create_directories(out / "sfx");

		// The sounds and the sky take most of the time and share nothing: make them side by side.
		auto sounds = std::async(std::launch::async, [&out]() {
			content::write_wav((out / "loop.wav").string(), content::build_music());
			content::write_wav((out / "sfx" / "swim.wav").string(), content::build_swim_loop());
			content::write_wav((out / "sfx" / "shoot.wav").string(), content::build_shot());
		});
		content::Level const level = content::build_level();
		write_level_scene(level, (out / "test_level_complex.scene").string());
		write_level_meshes(level, (out / "test_level_complex.pnc").string());
		write_level_collision(level, (out / "test_level_complex.collision").string());
		write_glyphs((out / "menu.p").string());
		write_sky((out / "textures" / "underwater_cube_map").string());
		sounds.get();
		copy_names(argv[2], out, "names_first.txt");
		copy_names(argv[2], out, "names_second.txt");

		double const seconds = std::chrono::duration< double >(std::chrono::steady_clock::now() - start).count();
		std::cout << "Built the game's data files in '" << out.string() << "' (" << seconds << " s)." << std::endl;
	} catch (std::exception const &e) {
		std::cerr << "build_data: " << e.what() << std::endl;
		return 1;
	}
	return 0;
}
