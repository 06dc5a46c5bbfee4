// Cost of one GameState::update on the generated level, by number of players: spread out in
// open water with their harpoons firing straight up whenever they are back (the usual case),
// and all crowded into one spot (the worst case: every pair of bodies touches).
//
// Run: bench_GameState --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "CollisionMeshBuffer.hpp"
#include "GameState.hpp"

#include <benchmark/benchmark.h>

#include <glm/gtc/quaternion.hpp>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string const DistDir = MAROVANE_DIST_DIR;
constexpr float Tick = 0.033f; // a typical update interval of the server

// Looking straight up: forward (local +y) turned onto world +z.
glm::quat const LookUp = glm::angleAxis(0.5f * 3.14159265f, glm::vec3(1.0f, 0.0f, 0.0f));

CollisionMeshBuffer const &level_meshes() {
	static CollisionMeshBuffer const meshes(DistDir + "/test_level_complex.collision");
	return meshes;
}

// The level set-up prints a line per mesh; a benchmark's output should hold only its figures.
std::unique_ptr<GameState> quiet_level() {
	std::ostringstream sink;
	std::streambuf *const old = std::cout.rdbuf(sink.rdbuf());
	auto game = std::make_unique<GameState>(DistDir + "/test_level_complex.scene", level_meshes());
	std::cout.rdbuf(old);
	return game;
}

// Spots where a player touches nothing: a grid over the arena at half its height, kept where
// an update's push-out leaves the player where it was. Grid points are 2.5 units apart, so
// bodies never touch, and nobody is above anyone else's harpoon.
std::vector<glm::vec3> const &open_water() {
	static std::vector<glm::vec3> const spots = [] {
		auto game = quiet_level();
		glm::vec3 const low(game->bounds_min.x(), game->bounds_min.y(), game->bounds_min.z());
		glm::vec3 const high(game->bounds_max.x(), game->bounds_max.y(), game->bounds_max.z());
		std::vector<glm::vec3> candidates;
		float const z = 0.5f * (low.z + high.z);
		for (float y = low.y + 2.0f; y < high.y - 2.0f; y += 2.5f) {
			for (float x = low.x + 2.0f; x < high.x - 2.0f; x += 2.5f) candidates.emplace_back(x, y, z);
		}
		for (int32_t id = 0; id < int32_t(candidates.size()); ++id) {
			game->add_player(id, id % 2, "probe");
			game->players.at(id).position = candidates[size_t(id)];
			game->players.at(id).rotation = LookUp;
		}
		game->update(Tick); // places bodies and harpoons
		game->update(Tick); // pushes whatever the placed bodies touch
		std::vector<glm::vec3> open;
		for (int32_t id = 0; id < int32_t(candidates.size()); ++id) {
			if (game->players.at(id).position == candidates[size_t(id)]) open.push_back(candidates[size_t(id)]);
		}
		return open;
	}();
	return spots;
}

void run_updates(benchmark::State &state, std::vector<glm::vec3> const &positions) {
	auto game = quiet_level();
	for (int32_t id = 0; id < int32_t(positions.size()); ++id) game->add_player(id, id % 2, "bench");
	for (auto _ : state) {
		for (auto &[id, player] : game->players) {
			// The clients report the same pose every frame; a push-out does not accumulate.
			player.position = positions[size_t(id)];
			player.rotation = LookUp;
			player.fire = true;
		}
		game->update(Tick);
	}
	int flying = 0;
	for (auto const &[id, harpoon] : game->harpoons) flying += (harpoon.state != HarpoonState::Held);
	state.counters["harpoons_out"] = benchmark::Counter(double(flying) / double(positions.size()));
	state.counters["open_spots"] = benchmark::Counter(double(open_water().size()));
	state.SetComplexityN(state.range(0));
}

void BM_UpdateSpreadOut(benchmark::State &state) {
	size_t const players = size_t(state.range(0));
	std::vector<glm::vec3> const &open = open_water();
	if (open.size() < players) {
		state.SkipWithError("not enough open water on the level for that many players apart");
		return;
	}
	// Evenly over the open spots, so that players spread over the whole arena.
	std::vector<glm::vec3> positions;
	for (size_t i = 0; i < players; ++i) positions.push_back(open[i * open.size() / players]);
	run_updates(state, positions);
}

void BM_UpdateCrowded(benchmark::State &state) {
	std::vector<glm::vec3> const &open = open_water();
	if (open.empty()) {
		state.SkipWithError("no open water on the level");
		return;
	}
	run_updates(state, std::vector<glm::vec3>(size_t(state.range(0)), open[open.size() / 2]));
}

} // namespace

BENCHMARK(BM_UpdateSpreadOut)->Arg(2)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
BENCHMARK(BM_UpdateCrowded)->Arg(2)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond)->Complexity();

BENCHMARK_MAIN();
