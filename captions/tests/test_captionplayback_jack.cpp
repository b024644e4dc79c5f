// The caption editor's play key on a private JACK server with the dummy
// driver, its output captured: after a click on a caption's row, Ctrl+Space
// in the table, the caption text field or the panel plays that caption's span
// from its start, wherever the cursor is, and goes round to its start, and a second Ctrl+Space stops it. The clip's
// samples count their own frame, so the captured values say which frames
// played.
#include "captions/CaptionsEditor.h"
#include "captions/tests/support/CaptionTestSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "document/tests/support/ClipTestSupport.h"
#include "engine/tests/JackTestSupport.h"
#include "waveeditor/ClipEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::jacktest;
using audio::PlaybackState;

constexpr int rate = 48000;
constexpr float unit = 1.0f / float(1 << 20);
// The caption lies at 1.0-1.5 s of a 4 s clip.
constexpr long long begin = 48000, end = 72000;

class CaptionPlaybackOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd");
        server = startJackServer(rate, 256);
        ASSERT_NE(server, nullptr) << "jackd did not start";
        probe = std::make_unique<Probe>(10, rate);
        ASSERT_TRUE(probe->isOk());
        manager = jackDeviceManager();
        io = std::make_unique<audio::AudioIO>(*manager, jackSetup());

        // Frame i holds (i + 1) / 2^20 in both channels: exact in a float.
        const int length = 4 * rate;
        audio::Signal32 samples(2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                samples.getWritePointer(c)[i] = float(i + 1) * unit;
        clip = cliptest::makeClip(samples, rate);
        auto caption = Anchor::create(AnchorType::Caption, begin, end - begin);
        caption->setProperty(Anchor::CaptionId, 1, false);
        caption->setProperty(Anchor::Text, std::string("hello"), false);
        clip->AnchorSupport::addAnchor(caption);

        editor = std::make_unique<ClipEditor>(io.get());
        editor->setSize(800, 300);
        editor->setContent(clip);
        editor->playbackScrollMode = BaseEditor::NoScrolling;
        panel = std::make_unique<CaptionsEditor>(io.get());
        panel->setSize(930, 220);
        panel->attach(editor.get());
        captiontest::pumpUntil([] { return false; }, 100);
        ASSERT_EQ(panel->getNumRows(), 1);
    }
    void TearDown() override
    {
        if (io != nullptr)
            io->stopPlayback();
        if (panel != nullptr)
            panel->attach(nullptr);
        panel.reset();
        editor.reset();
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    // The frames the capture holds, decoded, in order; silence left out.
    std::vector<long long> playedFrames() const
    {
        std::vector<long long> frames;
        const auto& left = probe->getCaptured(0);
        const auto& right = probe->getCaptured(1);
        for (int64_t k = 0; k < probe->getCapturedFrames(); ++k)
        {
            if (left[size_t(k)] == 0.0f)
                continue;
            frames.push_back(std::llround(double(left[size_t(k)]) / double(unit)) - 1);
            if (right[size_t(k)] != left[size_t(k)])
                frames.back() = -1;
        }
        return frames;
    }

    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<audio::AudioIO> io;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<ClipEditor> editor;
    std::unique_ptr<CaptionsEditor> panel;
};

TEST_F(CaptionPlaybackOnJack, CtrlSpacePlaysTheClickedCaptionsSpanRoundAndStops)
{
    ASSERT_TRUE(io->connectSource(clip->createAudioReader(0))) << io->getLastError();
    ASSERT_TRUE(waitFor([&] { return probe->connectEngine(true, false); }, 10000));
    const juce::KeyPress play(juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0);
    // Two and a half rounds of the half-second span.
    const int64_t wanted = 5 * (end - begin) / 2;

    struct Case
    {
        const char* where;
        juce::Component* origin;
    };
    const Case cases[] = {{"table", &panel->getTable()},
                          {"caption text", &panel->getCaptionTextEditor()},
                          {"panel", panel.get()}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.where);
        // A loaded machine can drop a block: such a run is played again.
        int xruns = 0;
        for (int attempt = 1; attempt <= 5; ++attempt)
        {
            // Elsewhere first, with the cursor away from the caption.
            editor->setSelection(Selection::fromTimeRange(0, 0));
            editor->setCursorPosition(150000, false, false);
            panel->cellClicked(0, CaptionsEditor::textColumn, captiontest::mouse(panel->getTable()));
            ASSERT_EQ(editor->getSelection().timeRange, (types::Range<long long>(begin, end)));
            // The cursor moved inside the span: play starts at the caption.
            editor->setCursorPosition(60000, false, false);

            const int before = probe->getXruns();
            probe->startCapture();
            EXPECT_TRUE(panel->keyPressed(play, c.origin));
            ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Playing; }, 10000));
            ASSERT_TRUE(waitFor([&] { return probe->getCapturedFrames() > wanted + rate / 2; }, 30000));
            EXPECT_TRUE(panel->keyPressed(play, c.origin)) << "the second press";
            EXPECT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, 10000))
                << "the second press did not stop playback";
            probe->stopCapture();
            // The periods the device was handed before the stop die away
            // before the next capture starts.
            const int64_t stoppedAt = probe->getFrame();
            ASSERT_TRUE(waitFor([&] { return probe->getFrame() >= stoppedAt + 4 * 256; }, 10000));
            xruns = probe->getXruns() - before;
            if (xruns == 0)
                break;
        }

        const auto frames = playedFrames();
        ASSERT_GT(frames.size(), size_t(wanted)) << "too little played";
        EXPECT_EQ(frames.front(), begin) << "playback did not start at the caption";
        std::set<long long> seen;
        int wraps = 0, breaks = 0;
        for (size_t k = 0; k < frames.size(); ++k)
        {
            seen.insert(frames[k]);
            if (k > 0 && frames[k] != frames[k - 1] + 1)
            {
                if (frames[k - 1] == end - 1 && frames[k] == begin)
                    ++wraps;
                else
                    ++breaks;
            }
        }
        EXPECT_EQ(*seen.begin(), begin) << "a frame before the caption played";
        EXPECT_EQ(*seen.rbegin(), end - 1) << "a frame after the caption played";
        EXPECT_EQ(seen.size(), size_t(end - begin)) << "frames of the caption were skipped";
        EXPECT_GE(wraps, 2) << "playback did not go round the caption";
        EXPECT_EQ(breaks, 0) << "frames out of order, or channels that differ, " << xruns << " xruns";
    }
}
} // namespace
