// The neural removal panel on a real processor, in a window on the private X
// server: the layout at two sizes, the bands and their parameters, the
// frequency axis and grid, the live spectra of a sox-made sine, the cursor
// texts of the editor's handles, the about box choice, and how long the
// spectra timer holds the processor's lock while audio runs.
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/removal/BaseRNAUI.h"
#include "ui/widgets/VelkQuavixAboutDialog.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "ui/themes/DarkTheme.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>

using namespace velk;
using namespace velk::audio;
using removaltest::MaskModel;
using removaltest::ModelHome;

namespace
{
constexpr double rate = 48000.0;

// A press without movement: the current and the mouse-down position and time are the same, with
// one click and no drag.
juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> at)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, now, at, now, 1, false);
}

// Differs from the plain processor only in these two answers, which the about box test relies on.
class Partner : public BaseRNAProcessor
{
public:
    using BaseRNAProcessor::BaseRNAProcessor;
    bool isQuavixCollaboration() const override { return true; }
    std::string getName() const override { return "Partner Effect"; }
};

// Each test gets a fresh model folder, theme, processor and panel. The panel works on a raw
// pointer to the processor, so the panel always has to go first, both in TearDown and when open()
// swaps processors.
class RnaPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and the test body is skipped, but TearDown still runs,
        // so it has to cope with members that were never filled.
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        MaskModel m;
        m.fft = 2048;
        m.hop = 1024;
        // The processor looks the model up by name, so the file must be in place before open()
        // constructs it.
        home.install("panel.rna", removaltest::maskModelBytes(m));
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        open(std::make_unique<BaseRNAProcessor>("panel.rna"));
    }
    void TearDown() override
    {
        panel = nullptr;
        processor = nullptr;
        // JUCE keeps only a plain pointer to the default look, and the theme is destroyed after
        // TearDown, so the pointer is cleared while the theme is still alive.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    void open(std::unique_ptr<BaseRNAProcessor> p, double processingRate = rate)
    {
        // Dropped before the processor is replaced, since the old panel still points to the old
        // one.
        panel = nullptr;
        processor = std::move(p);
        // The format is set before the panel exists, so the panel is built on a processor that
        // already knows its rate. A failure here leaves only this function, not the calling test.
        ASSERT_TRUE(processor->setFormat(AudioFormat(2, processingRate), AudioFormat(2, processingRate)));
        processor->initializePresetHandling(processor.get());
        panel = std::make_unique<BaseRNAUI>(processor.get());
        panel->setTopLeftPosition(0, 0);
        panel->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        panel->setVisible(true);
        // Runs the message loop for a moment so that the new window can settle.
        uitest::pump(50);
    }

    // Searches direct children only and returns the first match, or null when no child has the
    // name.
    juce::Component* child(const juce::String& name) const
    {
        for (auto* c : panel->getChildren())
            if (c->getName() == name)
                return c;
        return nullptr;
    }

    // Sets a parameter as a host would and lets the panel follow.
    void set(int index, float value)
    {
        processor->setParameterValueAndNotifyAsGesture(index, value);
        // Delivered at once, so a test can check the panel on its next line without pumping
        // messages.
        panel->deliverPendingChanges();
    }

    EqualizerCurveEditor& editor() const { return panel->getEditor(); }

    testsupport::TemporaryFolder folder {"velk-rnapanel"};
    // Declared after the folder because it uses its path. It keeps the settings of the user
    // running the tests out of the way.
    testsupport::ScopedEnvironmentVariable config {"XDG_CONFIG_HOME", folder.file("config")};
    ModelHome home;
    std::unique_ptr<DarkTheme> theme;
    std::unique_ptr<BaseRNAProcessor> processor;
    std::unique_ptr<BaseRNAUI> panel;
};
} // namespace

TEST_F(RnaPanel, ChildrenFollowTheLayoutTableAtBothSizes)
{
    // Checked before any setSize, so this is the size the panel gives itself.
    EXPECT_EQ(panel->getWidth(), 784);
    EXPECT_EQ(panel->getHeight(), 368);
    for (const auto& [w, h] : {std::pair {784, 368}, std::pair {632, 304}})
    {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        panel->setSize(w, h);
        // The axes hang on the curve editor's edges. At 784 x 368 the editor is {152, 72, 576,
        // 224}: the spectrum axis ends at 104 + 48 = 152, the emphasis axis starts at 784 - 56 =
        // 728 = 152 + 576, and the horizontal axis starts at 368 - 72 = 296 = 72 + 224. The axes
        // run 16 pixels past the editor at both ends.
        const std::map<juce::String, juce::Rectangle<int>> expected = {
            {"header", {0, 0, w, 48}},
            {"spectrumAxis", {104, 56, 48, h - 112}},
            {"horizontalAxis", {136, h - 72, w - 176, 40}},
            {"Maximum Attenuation", {8, h - 96, 104, 84}},
            {"maximumAttenuationLabel", {8, h - 126, 104, 32}},
            {"spectrumCurveEditor", {152, 72, w - 208, h - 144}},
            {"emphasisAxis", {w - 56, 56, 48, h - 112}},
            {"Solo Noise", {w - 192, h - 40, 136, 28}},
            {"Sensitivity", {8, 80, 104, h - 216}},
            {"Low Shelf Enable", {w - 165, 52, 35, 20}},
            {"Peak Enable", {w - 130, 52, 36, 20}},
            {"High Shelf Enable", {w - 94, 52, 36, 20}},
            {"spectrumLabel", {148, 54, w - 360, 16}},
            {"sensitivityLabel", {8, 50, 104, 32}},
        };
        for (const auto& [name, bounds] : expected)
        {
            auto* c = child(name);
            ASSERT_NE(c, nullptr) << name;
            EXPECT_EQ(c->getBounds(), bounds) << name;
        }
    }
    // The controls find their parameters by name.
    EXPECT_EQ(panel->getControlParameterIndex(child("Solo Noise")), BaseRNAProcessor::SoloNoiseIndex);
    EXPECT_EQ(panel->getControlParameterIndex(child("Maximum Attenuation")), BaseRNAProcessor::MaximumAttenuationIndex);
    EXPECT_EQ(panel->getControlParameterIndex(child("Peak Enable")), BaseRNAProcessor::PeakEnableIndex);
}

TEST_F(RnaPanel, BandsFollowTheirEnablesAndResetLeavesTheEnables)
{
    // True only when none of the band curves exists; a single leftover makes it false.
    auto noBandCurves = [&] {
        for (int id : {4096, 4097, 4098, 4099, 4100})
            if (editor().hasCurve(id))
                return false;
        return true;
    };
    // -1 stands for no active band; 0, 1 and 2 are the low shelf, the peak and the high shelf.
    EXPECT_EQ(editor().getActiveBand(), -1);
    EXPECT_TRUE(noBandCurves());
    for (int band = 0; band < 3; ++band)
        EXPECT_FALSE(editor().handles.contains(band)) << band;

    // Turning the peak on brings back that band alone.
    set(BaseRNAProcessor::PeakEnableIndex, 1.0f);
    EXPECT_EQ(editor().getActiveBand(), 1);
    EXPECT_TRUE(editor().handles.contains(1));
    EXPECT_FALSE(editor().handles.contains(0));
    EXPECT_FALSE(editor().handles.contains(2));
    EXPECT_TRUE(editor().hasCurve(4096));
    EXPECT_EQ(editor().getBand(1).colour, juce::Colour(0xFF05FF00u));

    // Off again: no curves, no active band.
    set(BaseRNAProcessor::PeakEnableIndex, 0.0f);
    EXPECT_EQ(editor().getActiveBand(), -1);
    EXPECT_TRUE(noBandCurves());

    // A reported definition is clamped to the parameters' ranges.
    EqualizerCurveEditor::BandDefinition d = editor().getBand(0);
    // All three values end at the top of their ranges. The gain is not in percent: 15 must be
    // scaled up before the clamp to arrive at 100. The band is still off here, so its parameters
    // are written even without a visible handle.
    d.type = 0;
    d.gain = 15.0f;
    d.frequency = 30000.0f;
    d.slope = 200.0f;
    panel->bandDefinitionChanged(&editor(), 0, d);
    EXPECT_EQ(processor->getParameterValue(BaseRNAProcessor::LowShelfEmphasisIndex), 100.0f);
    EXPECT_EQ(processor->getParameterValue(BaseRNAProcessor::LowShelfFrequencyIndex), 20000.0f);
    EXPECT_EQ(processor->getParameterValue(BaseRNAProcessor::LowShelfSlopeIndex), 96.0f);

    // Every band moved and switched on; resetBand(-1) restores the ten values only.
    const int moved[] = {3, 4, 5, 7, 8, 9, 10, 12, 13, 14};
    for (int i : moved)
    {
        float lo = 0, hi = 0;
        // A point away from both ends and the middle: a range of -100 to 100 would give 40.
        processor->getParameterRange(i, lo, hi);
        set(i, lo + 0.7f * (hi - lo));
    }
    for (int i : {2, 6, 11})
        set(i, 1.0f);
    panel->resetBand(&editor(), -1);
    for (int i : moved)
        EXPECT_EQ(processor->getParameterValue(i), processor->getParameterDescription(i).defaultValue) << i;
    for (int i : {2, 6, 11})
        EXPECT_EQ(processor->getParameterValue(i), 1.0f) << i;
}

TEST_F(RnaPanel, FrequencyAxisEndsAtHalfTheRateWithTheLastGridLineBelowIt)
{
    struct Case
    {
        double rate;
        double lastLine;
    };
    // The last line is a round frequency below half the rate: 20000 under 24000, 40000 under
    // 48000, and 20000 under 22050.
    for (const Case c : {Case {48000.0, 20000.0}, Case {96000.0, 40000.0}, Case {44100.0, 20000.0}})
    {
        SCOPED_TRACE(c.rate);
        // SetUp already opened the panel at 48 kHz, so the first case checks the initial state and
        // the others a change of rate on a live panel.
        if (c.rate != rate)
        {
            ASSERT_TRUE(processor->setFormat(AudioFormat(2, c.rate), AudioFormat(2, c.rate)));
            panel->deliverPendingChanges();
        }
        auto* axis = dynamic_cast<Axis*>(child("horizontalAxis"));
        ASSERT_NE(axis, nullptr);
        EXPECT_EQ(axis->getRange().start, 20.0);
        EXPECT_EQ(axis->getRange().end, c.rate / 2.0);
        // Labels along it at every panel width.
        for (int width : {784, 632})
        {
            panel->setSize(width, 368);
            ASSERT_GE(axis->getMarkers().size(), 3u) << width;
            EXPECT_GE(axis->getMarkers().front().text.getDoubleValue(), 20.0) << width;
        }
        ASSERT_FALSE(editor().xGrid.empty());
        // Grid positions are fractions of a logarithmic axis from 20 Hz to half the rate. At 48
        // kHz the last line is at log10(1000) / log10(1200), about 0.974.
        EXPECT_NEAR(editor().xGrid.back(), std::log10(c.lastLine / 20.0) / std::log10(c.rate / 2.0 / 20.0), 1e-6);
        EXPECT_EQ(editor().xGrid.front(), 0.0f);
        // Twenty lines from -1 to 0.9 fit a step of 0.1; the top edge at 1 has no line of its own.
        ASSERT_EQ(editor().yGrid.size(), 20u);
        EXPECT_FLOAT_EQ(editor().yGrid.front(), -1.0f);
        EXPECT_FLOAT_EQ(editor().yGrid.back(), 0.9f);
    }
}

TEST_F(RnaPanel, LiveSpectraAreEmptyBeforeAudioAndPeakAtTheSine)
{
    VELK_NEED_TOOLS("sox");
    // Without any processed audio a refresh must add no curve, rather than a flat one.
    panel->refreshSpectra();
    EXPECT_FALSE(editor().hasCurve(0));
    EXPECT_FALSE(editor().hasCurve(1));

    const auto path = folder.path() / "sine.f32";
    ASSERT_EQ(std::system(("sox -n -t raw -r 48000 -c 2 -b 32 -e floating-point '" + path.string() +
                           "' synth 1 sine 1000 gain -6")
                              .c_str()),
              0);
    // One second of two float channels: 48000 x 2 x 4 = 384000 bytes, so 96000 values and 48000
    // samples per channel.
    std::vector<float> samples(size_t(std::filesystem::file_size(path) / sizeof(float)));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(samples.data()),
                                               std::streamsize(samples.size() * sizeof(float)));
    const int length = int(samples.size() / 2);
    Signal32 x(2, length);
    // The raw file interleaves left and right, while the signal keeps each channel apart.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            x.getWritePointer(c)[i] = samples[size_t(2 * i + c)];
    processor->process(x, false);
    panel->refreshSpectra();
    ASSERT_TRUE(editor().hasCurve(0));
    ASSERT_TRUE(editor().hasCurve(1));
    const Curve input = editor().getCurve(0);
    EXPECT_EQ(input.fillColour, juce::Colour(0x40FFFFFFu));
    EXPECT_EQ(editor().getCurve(1).lineColour, juce::Colour(0xFFEEAC18u));
    juce::Point<float> top(0.0f, -1e9f);
    for (const auto& point : input.points)
        if (point.y > top.y)
            top = point;
    // 1 kHz lies at log10(50) / log10(1200), about 0.552 of the width. The tolerance of 0.01 is
    // about 7 percent in frequency.
    const double expected = std::log10(1000.0 / 20.0) / std::log10(24000.0 / 20.0);
    EXPECT_NEAR(top.x, expected, 0.01);
    // A full-scale sine at -6 dB: its bin near -6 dB on the -100 .. 0 scale.
    EXPECT_NEAR(top.y, 0.94, 0.03);
}

TEST_F(RnaPanel, CursorTextsOfTheHandles)
{
    set(BaseRNAProcessor::PeakFrequencyIndex, 1000.0f);
    set(BaseRNAProcessor::PeakEmphasisIndex, 50.0f);
    set(BaseRNAProcessor::PeakEnableIndex, 1.0f);
    ASSERT_EQ(editor().getActiveBand(), 1);
    struct Case
    {
        int handle;
        const char* text;
    };
    // Handle 1 is the band's own, the other four set its widths and slopes. The note is the
    // nearest semitone: 1000 Hz is 14.2 semitones above A4 at 440 Hz, which rounds to B5.
    for (const Case c : {Case {1, "1000.0 Hz (B5), 50.0%"}, Case {8192, "1.00 oct."}, Case {8193, "1.00 oct."},
                         Case {8194, "120.0 %/oct."}, Case {8195, "120.0 %/oct."}})
    {
        SCOPED_TRACE(c.handle);
        ASSERT_TRUE(editor().handles.contains(c.handle));
        // A copy, so the position stays fixed even if the press updates the editor's handles.
        const auto h = editor().handles[c.handle];
        const auto at = editor().toPixels(h.x, h.y);
        editor().mouseDown(mouseEvent(editor(), at));
        editor().mouseUp(mouseEvent(editor(), at));
        EXPECT_EQ(editor().getFocusedHandleId(), c.handle);
        EXPECT_EQ(editor().cursorInfo, c.text);
    }
    // The presses wrote the same values back.
    EXPECT_EQ(processor->getParameterValue(BaseRNAProcessor::PeakFrequencyIndex), 1000.0f);
    EXPECT_EQ(processor->getParameterValue(BaseRNAProcessor::PeakEmphasisIndex), 50.0f);
}

TEST_F(RnaPanel, OnlyPartnerEffectsTakeOverTheAboutBox)
{
    bool handled = false;
    // Left false, the flag tells the caller that the panel opened no box of its own.
    panel->showCustomAboutWindow(handled);
    EXPECT_FALSE(handled);
    open(std::make_unique<Partner>("panel.rna"));
    handled = false;
    panel->showCustomAboutWindow(handled);
    EXPECT_TRUE(handled);
    // The partner's box opened, titled with the effect's name.
    VelkQuavixAboutDialog* box = nullptr;
    // The dialog is not handed back, so it is looked for among all desktop windows by the type of
    // its content.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* w = dynamic_cast<juce::DialogWindow*>(juce::Desktop::getInstance().getComponent(i)))
            if (auto* b = dynamic_cast<VelkQuavixAboutDialog*>(w->getContentComponent()))
                box = b;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getTitleLabel().getText(), "Partner Effect");
    // Removes the whole dialog window, not just its content, so that it doesn't outlive the theme
    // and the test.
    delete box->getTopLevelComponent();
}

TEST_F(RnaPanel, TheSpectraTimerHoldsTheLockBriefly)
{
    // Audio at its real pace for 10 s beside the panel's 40 ms timer.
    std::atomic<bool> running {true};
    // In microseconds. Only the audio thread writes it, so a separate load and store are enough to
    // keep the maximum.
    std::atomic<double> longestWait {0.0};
    std::thread audio([&] {
        Signal32 block(2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.getWritePointer(c)[i] = 0.3f * std::sin(0.131f * float(i + c));
        auto next = std::chrono::steady_clock::now();
        while (running.load())
        {
            // Taken before the lock, so the difference below is the time spent waiting for it.
            const auto start = std::chrono::steady_clock::now();
            {
                const std::lock_guard<std::recursive_mutex> lock(processor->getProcessingLock());
                const double waited =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
                if (waited > longestWait.load())
                    longestWait.store(waited);
                // Processing runs with the lock held, as the measured contention with the timer
                // depends on it.
                processor->process(block, false);
            }
            // 512 samples at 48 kHz last 10.667 ms. Adding to the previous due time, not to the
            // current time, keeps late wake-ups from slowing the pace.
            next += std::chrono::microseconds(10667);
            std::this_thread::sleep_until(next);
        }
    });
    // The timer needs this thread's message loop; ten seconds leave room for about 250 ticks.
    uitest::pump(10000);
    running = false;
    // Joined before the results are read and before TearDown destroys the processor the thread
    // uses.
    audio.join();
    std::printf("[ LOCK     ] timer's longest hold %.1f us, processing thread's longest wait %.1f us\n",
                panel->getLongestLockHoldMicroseconds(), longestWait.load());
    RecordProperty("longest_hold_us", std::to_string(panel->getLongestLockHoldMicroseconds()));
    RecordProperty("longest_wait_us", std::to_string(longestWait.load()));
    // Above zero shows that the timer really took the lock; otherwise the upper bound would pass
    // without testing anything.
    EXPECT_GT(panel->getLongestLockHoldMicroseconds(), 0.0);
    // Two handle copies; the bound leaves room for a preemption on a loaded machine.
    EXPECT_LT(panel->getLongestLockHoldMicroseconds(), 10000.0);
    // No refreshSpectra call in this test, so the curve can only come from the panel's own
    // updates.
    EXPECT_TRUE(editor().hasCurve(0));
}
