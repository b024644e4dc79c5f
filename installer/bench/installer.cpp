// Init with a catalogue of 100 products, 10 versions each and 3 installers a
// version: decoding and flattening the answer beside nlohmann-json's plain
// parse of the same body, and the whole call against the Python test service
// on 127.0.0.1.

#include "PeerReport.h"
#include "installer/backend/Backend.h"
#include "installer/backend/gqlapi/GraphQL.h"
#include "installer/backend/products/Products.h"
#include "installer/tests/support/Catalogue.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using namespace velk::installer;

std::string catalogue()
{
    static const std::string body = velk::installer::testing::syntheticCatalogue(100, 10).dump();
    return body;
}

void BM_DecodeAndFlatten(benchmark::State& state)
{
    const auto body = catalogue();
    for (auto _ : state)
    {
        const auto reply = decodeGqlReply(200, "200 OK", body);
        auto files = flattenProducts(reply.data, "https://site", "https://content");
        benchmark::DoNotOptimize(files);
        if (files.size() != 300)
            state.SkipWithError("the catalogue did not flatten to 300 records");
    }
    state.counters["bytes"] = double(body.size());
}

void BM_PlainParse(benchmark::State& state)
{
    const auto body = catalogue();
    for (auto _ : state)
    {
        auto parsed = Json::parse(body);
        benchmark::DoNotOptimize(parsed);
    }
}

// The whole Init, the catalogue asked for each time (a log-in clears it).
void BM_InitFromService(benchmark::State& state)
{
    const auto folder = std::filesystem::temp_directory_path() / ("velk-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "catalogue.json") << catalogue();
    int out[2];
    if (::pipe(out) != 0)
        return state.SkipWithError("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = std::string(VELK_SOURCE_DIR) + "/installer/tests/support/server.py";
    std::string fixtures = folder.string();
    char python[] = "/usr/bin/python3";
    char* argv[] = {python, script.data(), fixtures.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, python, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[16] = {};
    for (size_t i = 0; spawned == 0 && i + 1 < sizeof line && ::read(out[0], line + i, 1) == 1 && line[i] != '\n';)
        ++i;
    ::close(out[0]);
    if (spawned != 0 || std::atoi(line) <= 0)
        return state.SkipWithError("the Python test service did not start");
    std::ofstream(folder / "local.json") << Json{{"VDBaseUrl", "http://127.0.0.1:" + std::to_string(std::atoi(line))}}.dump();
    ::setenv("VELK_INSTALLER_LOCAL_CONFIG", (folder / "local.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    Backend backend(false);
    backend.startup(std::make_shared<Events>(), "1.0.0", "", "");
    for (auto _ : state)
    {
        (void)backend.logout(); // clears the cached catalogue
        const auto data = backend.init();
        if (!data.files.downloads || data.files.downloads->size() != 300)
            state.SkipWithError("Init did not deliver the 300 records");
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_DecodeAndFlatten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitFromService)->Unit(benchmark::kMillisecond)->UseRealTime();

const velk::bench::PeerReport peers({
    {"catalogue decoding and flattening vs plain parse", "BM_DecodeAndFlatten", "BM_PlainParse",
     "nlohmann::json::parse of the same 100 x 10 x 3 body"},
});
} // namespace
