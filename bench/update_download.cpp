// The update banner's download of a 100 MB installer from a loopback server,
// beside `curl -o` fetching the same file from the same server in the same
// run. The banner is on screen (a private X server), and its paints per second
// are counted while the download runs.
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "workspace/UpdateNotifier.h"
#include "workspace/tests/support/UpdateTestSupport.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>

namespace
{
// 100 times 1,048,576 is 104,857,600 bytes. It has to stay a multiple of the 1 MiB block that Site
// writes, since Site writes whole blocks, and both benchmarks take it as the size of one download.
constexpr long long fileBytes = 100LL << 20;

// Owns the folder, the cache setting, the server and the reason for a failed start. Members go in
// reverse order, so the server and the environment guard end before the folder they depend on,
// which is why temp is declared first.
struct Site
{
    velk::testsupport::TemporaryFolder temp{"velk-bench-update"};
    std::unique_ptr<velk::testsupport::ScopedEnvironmentVariable> cache;
    std::unique_ptr<velk::updatetest::Server> server;
    std::string error;

    Site()
    {
        // Set before any banner exists, so that code following the XDG rule looks for its cache in
        // the temporary folder and not in the user's own.
        cache = std::make_unique<velk::testsupport::ScopedEnvironmentVariable>("XDG_CACHE_HOME", temp.file("cache"));
        std::filesystem::create_directories(temp / "site/updates");
        {
            // The stream lives in its own block: it is flushed and closed before the server
            // starts, so the whole installer is on disk by then.
            std::ofstream out(temp / "site/Tessiva-7.3.deb", std::ios::binary);
            std::string block(1 << 20, 'u');
            for (long long i = 0; i < fileBytes; i += (long long)block.size())
                out.write(block.data(), std::streamsize(block.size()));
        }
        // The feed holds the server's address, so it can be written only once the server is up. A
        // failed start leaves just the error text, on which both benchmarks skip.
        server = std::make_unique<velk::updatetest::Server>(temp / "site");
        if (!server->ok())
            error = "the loopback server did not start";
        else
            velk::updatetest::writeText(temp / "site/updates/tessiva_7.xml",
                                        velk::updatetest::feed({{"7.3", server->base() + "/Tessiva-7.3.deb"}}));
    }
};

std::unique_ptr<Site> theSite;
// Filled by main before the benchmarks run. When it isn't empty, site() puts it in place of the
// site's own error, so the curl run is skipped along with the banner's.
std::string displayError;

Site& site()
{
    // Built on the first call, from within a benchmark, so a run whose filter picks neither
    // benchmark writes no 100 MB file and starts no server.
    if (theSite == nullptr)
    {
        theSite = std::make_unique<Site>();
        if (!displayError.empty())
            theSite->error = displayError;
    }
    return *theSite;
}

// The banner listens to itself and turns its callbacks into flags that pumpUntil can poll. The
// flag done is raised by a dismissal or by the question whether to install.
class CountingBanner : public velk::UpdateNotificationComponent, public velk::UpdateNotificationComponent::Listener
{
public:
    using UpdateNotificationComponent::UpdateNotificationComponent;
    int paints = 0;
    bool offered = false, done = false;
    void paint(juce::Graphics& g) override
    {
        ++paints;
        UpdateNotificationComponent::paint(g);
    }
    void updateAvailable(UpdateNotificationComponent*) override { offered = true; }
    void updateNotificationDismissed(UpdateNotificationComponent*) override { done = true; }

protected:
    bool askToInstall() override
    {
        // The question ends the timed wait, and the answer false keeps the benchmark from going on
        // to an install.
        done = true;
        return false;
    }
    void tellUser(const juce::String&) override {}
};

// Runs the message loop in slices of 2 ms and tests the condition between them, so an end can be
// noticed about 2 ms late. A condition that already holds returns at once; otherwise the wait ends
// after 60 seconds at the latest. Call it on the message thread.
void pumpUntil(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
}

void BM_UpdateBannerDownload(benchmark::State& state)
{
    auto& s = site();
    if (!s.error.empty())
    {
        state.SkipWithError(s.error.c_str());
        return;
    }
    juce::PropertiesFile::Options o;
    juce::PropertiesFile settings(juce::File(s.temp.file("settings.xml")), o);
    // Must come before the feed address is built from these settings, so that the address leads to
    // the loopback server.
    settings.setValue(velk::UpdateNotificationComponent::serverSetting, juce::String(s.server->base()));
    double paints = 0, seconds = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Each start deletes the previous run's download.
        auto banner = std::make_unique<CountingBanner>(
            velk::UpdateNotificationComponent::feedAddressFromSettings(settings, "Tessiva", "7.2.1"), "Tessiva",
            "7.2.1", settings);
        // Added before loadUpdates, so the offer can't arrive while nobody listens.
        banner->addListener(banner.get());
        banner->setBounds(0, 0, 1024, 28);
        banner->addToDesktop(0);
        banner->setVisible(true);
        banner->loadUpdates(velk::UpdateNotificationComponent::feedAddressFromSettings(settings, "Tessiva", "7.2.1"));
        pumpUntil([&] { return banner->offered; });
        pumpUntil([&] { return banner->paints > 0; });
        // Paints made while the window came up are dropped; the rate covers the download alone.
        banner->paints = 0;
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        // The click is handed straight to the banner, without moving the display's pointer.
        banner->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0,
                                           banner.get(), banner.get(), juce::Time::getCurrentTime(), {},
                                           juce::Time::getCurrentTime(), 1, false));
        pumpUntil([&] { return banner->done; });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        paints += banner->paints;

        state.PauseTiming();
        banner.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
    // All paints over all seconds, not a mean of the runs' rates: 90 paints in 1.5 s give 60.
    // Without a finished run it stays 0 instead of dividing by zero.
    state.counters["paints_per_s"] = seconds > 0 ? paints / seconds : 0;
}

void BM_CurlDownload(benchmark::State& state)
{
    auto& s = site();
    if (!s.error.empty() || velk::uitest::findProgram("curl").empty())
    {
        state.SkipWithError(s.error.empty() ? "curl is not installed" : s.error.c_str());
        return;
    }
    const std::string out = s.temp.file("curl.out");
    // With -f an HTTP error becomes a failing exit code; without it curl would save the error page
    // and the run would pass as a download.
    for (auto _ : state)
        if (!velk::updatetest::runTool({"curl", "-s", "-f", "-o", out, s.server->base() + "/Tessiva-7.3.deb"}))
            state.SkipWithError("curl failed");
    state.SetBytesProcessed(state.iterations() * fileBytes);
}
} // namespace

// Wall time, because much of the work is done outside the benchmark's thread, whose CPU time would
// leave it out.
BENCHMARK(BM_UpdateBannerDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// JUCE is set up after the private display and shut down before the program's
// statics go (curl, loaded at run time, is among them).
int main(int argc, char** argv)
{
    displayError = velk::uitest::startPrivateDisplay();
    juce::ScopedJuceInitialiser_GUI juce;
    const int status = velk::bench::runBenchmarks(argc, argv);
    // Done by hand while JUCE is still up; left to the statics, the site would go after it.
    theSite.reset();
    return status;
}

namespace
{
// The second and third strings have to match the names of the functions registered above.
const velk::bench::PeerReport peers({
    {"update download of 100 MB vs curl", "BM_UpdateBannerDownload", "BM_CurlDownload",
     "curl -s -f -o from the same loopback server, wall time (a subprocess)"},
});
} // namespace
