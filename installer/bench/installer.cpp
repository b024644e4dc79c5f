// Init with a catalogue of 100 products, 10 versions each and 3 installers a
// version: decoding and flattening the answer beside nlohmann-json's plain
// parse of the same body, and the whole call against the Python test service
// on 127.0.0.1.

#include "PeerReport.h"
#include "installer/backend/Backend.h"
#include "installer/backend/gqlapi/GraphQL.h"
#include "installer/backend/products/Products.h"
#include "installer/tests/support/Catalogue.h"
#include "Service.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
using namespace velk::installer;

std::string catalogue()
{
    // Generated on first use only; later calls copy the finished text, so building the catalogue
    // stays outside the timed loops.
    static const std::string body = velk::installer::testing::syntheticCatalogue(100, 10).dump();
    return body;
}

void BM_DecodeAndFlatten(benchmark::State& state)
{
    // The copy is made before the loop, so that only decoding and flattening are timed.
    const auto body = catalogue();
    for (auto _ : state)
    {
        const auto reply = decodeGqlReply(200, "200 OK", body);
        auto files = flattenProducts(reply.data, "https://site", "https://content");
        benchmark::DoNotOptimize(files);
        // 300 is 100 products times 3 installers, not the 3000 that 100 x 10 x 3 would give if
        // each version came through.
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
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // service starts.
    std::ofstream(folder / "catalogue.json") << catalogue();
    velk::installer::bench::Service service(folder.string());
    if (!service.running())
        return state.SkipWithError("the Python test service did not start");
    // The address is known only once the service runs, so this file is written after it and before
    // the Backend exists.
    std::ofstream(folder / "local.json") << Json{{"VDBaseUrl", service.url()}}.dump();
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
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_DecodeAndFlatten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
// Real time, because part of the work happens in the service's own process, which this thread's
// CPU time would not count.
BENCHMARK(BM_InitFromService)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second and third texts are the names that the BENCHMARK lines above register; a renamed
// function needs its text changed here too.
const velk::bench::PeerReport peers({
    {"catalogue decoding and flattening vs plain parse", "BM_DecodeAndFlatten", "BM_PlainParse",
     "nlohmann::json::parse of the same 100 x 10 x 3 body"},
});
} // namespace
