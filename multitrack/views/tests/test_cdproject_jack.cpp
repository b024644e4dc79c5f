// The CD project tab playing its selected track on a private JACK server at
// 44.1 kHz (dummy driver), captured by the probe: the capture is the track's
// file as sox reads it, a 48 kHz track arrives as sox's resampler makes it,
// and Play again, Stop or Play over another tab's playback stop and
// disconnect.

#include "Applications/Tessiva/BaseApplication.h"
#include "JackTestSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "Applications/Tessiva/CDTrackImport.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "multitrack/views/CdProjectView.h"
#include "support/CdImageFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace velk
{
namespace
{
using audio::AudioIO;
using audio::PlaybackState;
using namespace jacktest;
using V = CdLayoutDocumentView;

constexpr int rate = 44100;

class CdProjectOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "jackd");
        BaseApplication::errorHook = [this](const juce::String& text) { errors.add(text); };
        server = startJackServer(rate, 256);
        ASSERT_NE(server, nullptr) << "jackd did not start";
        probe = std::make_unique<Probe>(12, rate);
        ASSERT_TRUE(probe->isOk());
        manager = jackDeviceManager();
        io = std::make_unique<AudioIO>(*manager, jackSetup());
        view = std::make_unique<V>("CD Project 1", &formats, io.get());
    }

    void TearDown() override
    {
        BaseApplication::errorHook = nullptr;
        getDocumentParts() = DocumentParts{};
        view.reset();
        if (io != nullptr)
            io->stopPlayback();
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    // A file made by sox ("-n" and the synth arguments) at the rate.
    juce::File make(const std::string& name, int fileRate, const std::string& synth)
    {
        const auto path = folder.file(name);
        const auto command = "sox -n -r " + std::to_string(fileRate) + " -c 2 -b 16 '" + path + "' synth " + synth;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return juce::File(path);
    }

    // The file's frames as sox gives them as 32-bit floats, after the effects.
    std::vector<std::vector<float>> soxFrames(const juce::File& file, const std::string& effects = {})
    {
        const auto raw = folder.file(file.getFileNameWithoutExtension().toStdString() + ".f32");
        const auto command = "sox '" + file.getFullPathName().toStdString() + "' -t raw -e floating-point -b 32 '" + raw
                             + "' " + effects;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(raw, std::ios::binary);
        std::vector<std::vector<float>> channels(2);
        float frame[2];
        while (in.read(reinterpret_cast<char*>(frame), sizeof frame))
            for (int c = 0; c < 2; ++c)
                channels[size_t(c)].push_back(frame[c]);
        return channels;
    }

    bool ticked(int id)
    {
        juce::ApplicationCommandInfo info(id);
        view->getCommandInfo(id, info);
        return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
    }

    // Three tracks in the table; row `row` selected.
    void importAndSelect(const juce::Array<juce::File>& files, int row)
    {
        ASSERT_TRUE(view->importAudioFiles(files, -1));
        view->trackTable.selectRow(row);
    }

    // Plays the selected track with the view's Play command while capturing,
    // until the engine stops at the track's end; again while the server
    // reported xruns (up to five times). `fileLength` is the file's length in
    // its own samples, over which the engine plays. The xruns of the last
    // capture.
    int playCapturing(int64_t fileLength)
    {
        return playCapturing(fileLength, [this] {
            EXPECT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(V::play)));
            EXPECT_TRUE(ticked(V::play));
            EXPECT_FALSE(ticked(V::stop));
        });
    }
    // The same with another way to start.
    int playCapturing(int64_t fileLength, const std::function<void()>& start)
    {
        for (int attempt = 1;; ++attempt)
        {
            const int before = probe->getXruns();
            probe->startCapture();
            start();
            EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing) << errors.joinIntoString("|");
            EXPECT_EQ(io->getPlayStart(), 0);
            EXPECT_EQ(io->getPlaybackRange().start, 0);
            EXPECT_EQ(io->getPlaybackRange().end, fileLength);
            EXPECT_FALSE(io->isLooping());
            if (!waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; },
                         int(fileLength * 1000 / rate) + 8000))
            {
                ADD_FAILURE() << "playback did not stop at the track's end";
                return -1;
            }
            runFor(300);
            probe->stopCapture();
            const int xruns = probe->getXruns() - before;
            if (xruns == 0 || attempt == 5)
                return xruns;
            io->stopPlayback();
        }
    }

    // Opens the device with the reader and connects the probe to its ports.
    void openDevice(std::shared_ptr<audio::BaseAudioReader> reader)
    {
        ASSERT_TRUE(io->connectSource(std::move(reader))) << io->getLastError();
        ASSERT_TRUE(probe->connectEngine(true, false));
        io->disconnectSource();
        runFor(200);
    }

    // The capture is `expected` (within 1e-6, frame by frame), then silence;
    // a period the server dropped or repeated may shift it once per xrun.
    void expectCaptured(const std::vector<std::vector<float>>& reference, int xruns)
    {
        const int64_t frames = probe->getCapturedFrames();
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE("channel " + std::to_string(c));
            const float* captured = probe->getCaptured(c).data();
            const auto& expected = reference[size_t(c)];
            const int64_t length = int64_t(expected.size());
            const int64_t from = firstAbove(captured, frames, 0.0f) - firstAbove(expected.data(), length, 0.0f);
            ASSERT_GE(from, 0) << "nothing was played";
            int64_t at = from, k = 0, mismatches = 0;
            for (; k < length && at < frames; ++k, ++at)
                if (std::abs(captured[at] - expected[size_t(k)]) > 1e-6f)
                    ++mismatches;
            EXPECT_EQ(k, length) << "the capture ends before the track";
            if (xruns == 0)
                EXPECT_EQ(mismatches, 0);
            else
                EXPECT_TRUE(
                    matchStream(captured, frames, from, [&](int64_t i) { return expected[size_t(i)]; }, length).ok);
            EXPECT_EQ(lastAbove(captured, frames, 0.0f), lastAbove(expected.data(), length, 0.0f) + from);
        }
    }

    TempFolder folder;
    files::MediaFileFormatManager formats;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> io;
    std::unique_ptr<V> view;
    juce::StringArray errors;
};

// Row 2 plays from its first sample to its end: the captured stream is the
// file's samples (within 1e-6), unconverted, followed by silence; Stop is
// ticked again afterwards.
TEST_F(CdProjectOnJack, PlayPlaysTheSelectedTrackFromItsStart)
{
    const auto first = make("first.wav", rate, "1 sine 300 vol 0.4");
    const auto second = make("second.wav", rate, "1 sine 500 vol 0.4");
    const auto third = make("third.wav", rate, "1.7 whitenoise vol 0.6");
    ASSERT_NO_FATAL_FAILURE(importAndSelect({first, second, third}, 2));
    EXPECT_TRUE(ticked(V::stop));

    const auto reference = soxFrames(third);
    const int64_t length = int64_t(reference[0].size());
    ASSERT_EQ(length, 74970);
    ASSERT_NO_FATAL_FAILURE(openDevice(view->project->getTracks()[2]->createReader()));

    const int xruns = playCapturing(length);
    ASSERT_GE(xruns, 0);
    EXPECT_FALSE(io->isConvertingOutputRate());
    EXPECT_EQ(io->getPosition(), length);
    expectCaptured(reference, xruns);
    EXPECT_TRUE(waitFor([&] { return ticked(V::stop) && !ticked(V::play); }, 2000));
}

// A 48 kHz track goes through the CD format's converting reader: what the
// 44.1 kHz device plays is sox's very high quality resampling of it.
TEST_F(CdProjectOnJack, A48kHzTrackPlaysConvertedLikeSox)
{
    const auto source = make("source48.wav", 48000, "2 sine 440 sine 3100 fade h 0.05 2 0.05 vol 0.45");
    ASSERT_NO_FATAL_FAILURE(importAndSelect({source}, 0));
    const auto reference = soxFrames(source, "rate -v 44100");
    EXPECT_EQ(view->project->getTracks()[0]->createReader()->getNumOfSourceSamples(), int64_t(reference[0].size()));
    ASSERT_NO_FATAL_FAILURE(openDevice(view->project->getTracks()[0]->createReader()));

    const int xruns = playCapturing(96000);
    ASSERT_GE(xruns, 0);
    EXPECT_EQ(io->getDeviceSampleRate(), double(rate));
    EXPECT_FALSE(io->isConvertingOutputRate());
    const int64_t frames = probe->getCapturedFrames();
    for (int c = 0; c < 2; ++c)
    {
        const float* captured = probe->getCaptured(c).data();
        const PiecewiseSnr snr = piecewiseSnr(reference[size_t(c)], captured, frames);
        EXPECT_GE(snr.snr, 90.0) << "channel " << c << ", " << snr.jumps << " jumps, " << xruns << " xruns";
        EXPECT_LE(snr.jumps, xruns);
    }
}

// What stops playback: Play again and Stop on the tab's own track, and Play
// while another tab's source plays, which starts nothing. Each leaves the
// engine stopped with no source.
TEST_F(CdProjectOnJack, PlayAgainStopAndPlayOverAnotherTabStopAndDisconnect)
{
    const auto track = make("long.wav", rate, "8 sine 440 vol 0.3");
    ASSERT_NO_FATAL_FAILURE(importAndSelect({track}, 0));
    const auto other = make("other.wav", rate, "8 sine 880 vol 0.3");
    struct Case
    {
        const char* name;
        bool otherPlays;
        int command;
    };
    const Case cases[] = {
        {"Play again", false, V::play},
        {"Stop", false, V::stop},
        {"Play over another tab", true, V::play},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.otherPlays)
        {
            auto reader = openWav(other.getFullPathName().toStdString());
            ASSERT_TRUE(io->connectSource(reader));
            io->play(0, types::Range<int64_t>(0, reader->getNumOfSourceSamples()), false);
        }
        else
            ASSERT_TRUE(view->togglePlayback()) << errors.joinIntoString("|");
        ASSERT_TRUE(waitFor([&] { return io->getPosition() > 4096; }, 3000)) << "nothing plays";
        EXPECT_TRUE(ticked(V::play));
        EXPECT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(c.command)));
        EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);
        EXPECT_EQ(io->getSource(), nullptr);
        EXPECT_TRUE(ticked(V::stop));
        EXPECT_FALSE(ticked(V::play));
        runFor(300);
        EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped) << "something started";
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}
// The CD import dialog's Play over a disc image: the selected track's
// sectors of the BIN come out from its first sample; Pause stops and
// disconnects.
TEST_F(CdProjectOnJack, TheImportDialogPlaysAnImageTrackAndPauseStopsIt)
{
    formats.registerDefaultFileFormats();
    installCdImportParts(getDocumentParts());
    const auto cue = cdimage::burnImage(folder.file("disc"), {0.8, 1.3}, formats);
    ASSERT_FALSE(cue.empty());
    const auto bin = cdimage::binBytes(cue);
    ExtractCDAudioComponent dialog(io.get(), juce::StringArray(juce::String(cue)));
    dialog.deviceComboBox.setSelectedId(1, juce::dontSendNotification);
    dialog.showTracksOfSelectedDevice();
    ASSERT_EQ(dialog.getNumRows(), 2);
    dialog.trackTable.selectRow(1);
    const auto& track = dialog.tracks[1];
    const int64_t frames = track.sectors() * 588;
    std::vector<std::vector<float>> reference(2);
    for (int c = 0; c < 2; ++c)
        for (int64_t k = 0; k < frames; ++k)
            reference[size_t(c)].push_back(cdimage::binSample(bin, track.firstSector * 588 + k, c));

    ASSERT_NO_FATAL_FAILURE(openDevice(openWav(make("open.wav", rate, "0.1 sine 100").getFullPathName().toStdString())));
    const int xruns = playCapturing(frames, [&] { getDocumentParts().playCdTrack(dialog, true); });
    ASSERT_GE(xruns, 0);
    expectCaptured(reference, xruns);

    getDocumentParts().playCdTrack(dialog, true);
    ASSERT_TRUE(waitFor([&] { return io->getPosition() > 4096; }, 3000)) << "nothing plays";
    getDocumentParts().playCdTrack(dialog, false);
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);
    EXPECT_EQ(io->getSource(), nullptr);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}
} // namespace
} // namespace velk
