#pragma once

// The cleaning wizard on a private JACK server (dummy driver at the clip's
// 44.1 kHz): the engine, a probe client whose outputs feed the engine's
// inputs and play a "record" given as samples, temporary audio in a folder
// of the test's own, and errors collected instead of shown.

#include "core/tests/support/ExternalTools.h"
#include "document/TemporarySegmentManager.h"
#include "engine/AudioIO.h"
#include "engine/tests/JackTestSupport.h"
#include "engine/ui/EngineAlerts.h"
#include "formats/MediaFileFormatManager.h"
#include "recording/RecorderComponent.h"
#include "wizards/CleaningWizard.h"
#include "wizards/tests/support/WizardTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace velk::wizardtest
{
class CleaningOnJack : public ::testing::Test
{
protected:
    static constexpr int rate = 44100;

    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        server = jacktest::startJackServer(rate, 256);
        ASSERT_NE(server, nullptr) << "jackd did not start";
        probe = std::make_unique<jacktest::Probe>(1, rate);
        ASSERT_TRUE(probe->isOk());
        manager = jacktest::jackDeviceManager();
        engine = std::make_unique<audio::AudioIO>(*manager, jacktest::jackSetup());
        engine->setErrorReporter([](const std::string&, const std::string&) {});
        audio::TemporarySegmentManager::setTemporaryFolder(files::File(folder.path().string()));
        audio::warningAlertHook = [this](const juce::String&, const juce::String& message) {
            errors.push_back(message.toStdString());
        };
        formats.registerDefaultFileFormats();
        probe->setFeeding(true);
    }

    void TearDown() override
    {
        wizard.reset();
        audio::warningAlertHook = nullptr;
        engine.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    void makeWizard()
    {
        wizards::CleaningWizard::Settings settings;
        settings.destination = juce::File(folder.path().string());
        wizard = std::make_unique<wizards::CleaningWizard>(formats, std::make_unique<EffectsFactory>(), settings,
                                                           nullptr, nullptr, engine.get(), nullptr);
        wizard->setSize(1000, 700);
    }

    recording::RecorderComponent* recorder() const
    {
        return dynamic_cast<recording::RecorderComponent*>(findNamed(*wizard->getCurrentPage(), "recorder"));
    }

    // The record (the file's first channel) is played from the probe's next
    // period on, silence before and after it; that frame.
    int64_t play(std::vector<float> samples)
    {
        const int64_t from = probe->getFrame() + 2048;
        auto record = std::make_shared<const std::vector<float>>(std::move(samples));
        probe->setGenerator([record, from](int64_t frame, float* left, float* right, int n) {
            for (int i = 0; i < n; ++i)
            {
                const int64_t at = frame + i - from;
                const float v = at >= 0 && at < int64_t(record->size()) ? (*record)[size_t(at)] : 0.0f;
                left[i] = v;
                right[i] = v;
            }
        });
        return from;
    }

    // The probe feeds the engine's inputs once the engine's device runs.
    bool connectProbe()
    {
        const bool ok = jacktest::waitFor([&] { return probe->connectEngine(false, true); }, 10000);
        jacktest::runFor(100);
        return ok;
    }

    bool waitForState(audio::RecordingState state, int milliseconds = 20000)
    {
        return jacktest::waitFor([&] { return engine->getRecordingState() == state; }, milliseconds);
    }

    // Waits (running the message loop) until the clip has no task left.
    bool waitUntilIdle(int milliseconds = 60000)
    {
        return jacktest::waitFor([&] { return !wizard->getSession().isBusy(); }, milliseconds);
    }

    // A sine of `seconds` at `amplitude`, with short fades.
    static std::vector<float> tone(double seconds, double frequency, float amplitude)
    {
        const size_t n = size_t(seconds * rate);
        std::vector<float> out(n);
        const size_t fade = 441;
        for (size_t k = 0; k < n; ++k)
        {
            const double gain = std::min({1.0, double(k) / fade, double(n - k) / fade});
            out[k] = float(amplitude * gain * std::sin(2.0 * M_PI * frequency * double(k) / rate));
        }
        return out;
    }

    // The largest magnitude of the clip's first channel over [from, to).
    float peak(long long from, long long to) const
    {
        auto reader = wizard->getSession().getClip()->createAudioReader(0);
        reader->setPosition(from);
        audio::Signal32 block(2, int(to - from));
        reader->read(block);
        float p = 0.0f;
        for (int k = 0; k < block.getNumOfSamples(); ++k)
            p = std::max(p, std::fabs(block.getReadPointer(0)[k]));
        return p;
    }

    std::vector<long long> splitPositions() const
    {
        std::vector<long long> out;
        for (const auto& track : wizard->getSession().getTracks())
            out.push_back(track.range.start);
        return out;
    }

    std::vector<std::string> undoNames() const
    {
        const auto names = wizard->getSession().getClip()->getUndoNames();
        return {names.begin(), names.end()};
    }

    jacktest::TempFolder folder;
    std::unique_ptr<jacktest::JackServer> server;
    std::unique_ptr<jacktest::Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<audio::AudioIO> engine;
    files::MediaFileFormatManager formats;
    std::unique_ptr<wizards::CleaningWizard> wizard;
    std::vector<std::string> errors;
};
} // namespace velk::wizardtest
