// The main window's processing chain, holding Volume at -6 dB, rendered from
// a clip view into a new file and applied to the view's selection, judged
// against sox's vol: the render covers the selection or, with none, the whole
// clip, also while the panel has the chain switched off, and leaves the clip
// alone; applying, from the view's command or the panel's apply button,
// replaces the selection in one undo step and switches the panel's chain off;
// an empty selection is not applied, an empty clip is not rendered, and a
// cancelled save panel writes nothing.
#include "GuiTestSupport.h"
#include "support/ClipEffectsFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "waveeditor/ClipViewParts.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/VolumeProcessor.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;
using soxclips::run;

constexpr long long clipLength = 48000;

class ChainRenderWindow : public clipeffectstest::ClipEffectsTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "soxi", "ffmpeg");
        // As the program does, before the chain panel's factory is made.
        velk::registerBuiltInEffects();
        velk::audio::registerMoreEffects();
        clipeffectstest::ClipEffectsTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(clip, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return view->getEditor().getContentLength() == clipLength; }, 30000));
        panel = application->getProcessingChainEditor();
        ASSERT_NE(panel, nullptr) << "the main window shows no processing chain";
        auto volume = std::make_shared<audio::VolumeProcessor>();
        volume->setFormat(panel->chain->getInputFormat(), panel->chain->getOutputFormat());
        volume->setParameterValue(audio::VolumeProcessor::VolumeLevel, -6.0, nullptr, true);
        ASSERT_EQ(volume->getParameterValue(audio::VolumeProcessor::VolumeLevel), -6.0f);
        panel->chain->addProcessor(-1, volume);
    }

    void TearDown() override
    {
        if (panel != nullptr)
            while (panel->chain->getNumOfProcessors() > 0)
                panel->chain->removeProcessor(0);
        clipeffectstest::ClipEffectsTest::TearDown();
    }

    // A second of two tones in each channel, 48 kHz, 32-bit floats.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        input = scratch.file("tones.wav");
        if (!run("sox -D -R -n -r 48000 -c 2 -b 32 -e floating-point " + soxclips::quoted(input) +
                 " synth 1 sine 440 sine 1250 synth 1 sine mix 3100 vol 0.8 2>/dev/null"))
            return nullptr;
        return soxclips::openClip(input, formats);
    }

    // The save panel answered with the path under the WAV type.
    void answerSavePanel(const std::string& path, int* shown = nullptr)
    {
        int wavType = -1, type = 0;
        for (const auto& format : application->formats.getFileFormats())
            if (format->canSave())
            {
                if (wavType < 0 && format->getFileFilter().supportsExtension("wav"))
                    wavType = type;
                ++type;
            }
        ASSERT_GE(wavType, 0);
        ui::NativeFileChooser::showHook = [path, wavType, shown](ui::NativeFileChooser& chooser,
                                                                ui::FileChooserMode mode) {
            EXPECT_EQ(mode, ui::FileChooserMode::saveFile);
            if (shown != nullptr)
                ++*shown;
            if (path.empty())
                return false;
            chooser.selectedFilterIndex = wavType;
            chooser.results.push_back(path);
            return true;
        };
    }

    bool idle() const { return view->getClip()->getRunningTasks().empty(); }

    // What sox makes of the clip's file: the frames from begin to end at
    // -6 dB alone (whole false) or within the untouched rest (whole true).
    std::string soxReference(long long begin, long long end, bool whole, const std::string& stem)
    {
        const auto part = [&](const std::string& name, const std::string& effects) {
            const std::string file = scratch.file(stem + "-" + name + ".wav");
            EXPECT_TRUE(run("sox -D " + soxclips::quoted(input) + " -b 32 -e floating-point " + soxclips::quoted(file) + " " + effects))
                << effects;
            return file;
        };
        const std::string mid =
            part("mid", "trim " + std::to_string(begin) + "s " + std::to_string(end - begin) + "s vol -6dB");
        if (!whole)
            return mid;
        const std::string head = part("head", "trim 0s " + std::to_string(begin) + "s");
        const std::string tail = part("tail", "trim " + std::to_string(end) + "s");
        const std::string all = scratch.file(stem + "-all.wav");
        EXPECT_TRUE(run("sox -D " + soxclips::quoted(head) + " " + soxclips::quoted(mid) + " " + soxclips::quoted(tail) + " " + soxclips::quoted(all)));
        return all;
    }

    // The largest difference of two files' samples, as ffmpeg decodes them;
    // infinite when their lengths differ.
    double largestDifference(const std::string& ours, const std::string& theirs)
    {
        const auto a = soxclips::decodeF32(ours, scratch);
        const auto b = soxclips::decodeF32(theirs, scratch);
        EXPECT_EQ(a.size(), b.size());
        if (a.size() != b.size() || a.empty())
            return INFINITY;
        double largest = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            largest = std::max(largest, std::abs(double(a[i]) - b[i]));
        return largest;
    }

    // What soxi says of the file with the option.
    static std::string soxi(const std::string& option, const std::string& file)
    {
        const std::string out = file + ".soxi";
        if (!run("soxi " + option + " " + soxclips::quoted(file) + " > " + soxclips::quoted(out)))
            return "soxi failed";
        return juce::File(out).loadFileAsString().trim().toStdString();
    }

    DockableChainEditor* panel = nullptr;
    testsupport::TemporaryFolder scratch{"velk-chainrender"};
    std::string input;
};

TEST_F(ChainRenderWindow, RenderToNewFileCoversTheSelectionOrTheWholeClipWhateverThePanelSwitch)
{
    struct Case
    {
        long long begin, end; // equal: nothing selected
        bool chainEnabled;
    };
    const Case cases[] = {
        {0, 0, false},
        {0, 0, true},
        {12000, 30000, true},
        {12000, 30000, false},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "selection " << c.begin << "-" << c.end << ", chain enabled "
                                        << c.chainEnabled);
        panel->setBypassState(!c.chainEnabled);
        view->getEditor().setSelection(c.begin == c.end ? Selection() : Selection::fromTimeRange(c.begin, c.end));
        const std::string target = scratch.file("rendered-" + std::to_string(index++) + ".wav");
        answerSavePanel(target);
        ASSERT_TRUE(perform(*view, 0x100AE)); // "Render to New File..."
        ASSERT_TRUE(pumpUntil([&] { return idle() && std::filesystem::exists(target); }, 30000)) << "nothing rendered";
        uitest::pump(100);
        ASSERT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");

        const bool whole = c.begin == c.end;
        const long long begin = whole ? 0 : c.begin, end = whole ? clipLength : c.end;
        EXPECT_EQ(soxi("-s", target), std::to_string(end - begin));
        // Within one step of the file's depth.
        const int bits = std::atoi(soxi("-b", target).c_str());
        ASSERT_GE(bits, 16);
        EXPECT_LE(largestDifference(target, soxReference(begin, end, false, "render")), std::ldexp(1.0, 1 - bits));
        EXPECT_EQ(panel->getEnableButton().getToggleState(), c.chainEnabled) << "the render moved the switch";
    }
    EXPECT_TRUE(view->getClip()->getUndoNames().empty()) << "rendering changed the clip";
    EXPECT_FALSE(view->isContentModified());
}

TEST_F(ChainRenderWindow, ApplyToSelectionProcessesItInOneStepAndSwitchesTheChainOff)
{
    auto& editor = view->getEditor();
    view->getClip()->smoothSplices = false; // sox splices hard
    // Nothing selected: nothing happens, and the panel keeps its switch.
    panel->setBypassState(false);
    editor.setSelection(Selection());
    ASSERT_TRUE(perform(*view, 0x100E7)); // "Apply to Selection"
    uitest::pump(500);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(view->getClip()->getUndoNames().empty());
    EXPECT_TRUE(panel->getEnableButton().getToggleState());

    editor.setSelection(Selection::fromTimeRange(9000, 21000));
    ASSERT_TRUE(perform(*view, 0x100E7));
    ASSERT_TRUE(pumpUntil([&] { return idle() && view->getClip()->getUndoNames().size() == 1; }, 30000));
    uitest::pump(200);
    ASSERT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    EXPECT_FALSE(panel->getEnableButton().getToggleState()) << "the chain is still switched on";
    EXPECT_EQ(view->getClip()->getLength(), clipLength);

    const std::string saved = scratch.file("applied.wav");
    ASSERT_TRUE(soxclips::writeWav(*view->getClip(), saved, formats));
    EXPECT_LE(largestDifference(saved, soxReference(9000, 21000, true, "apply")), 1.0 / (1 << 24));

    // The chain switched off is applied all the same, here from the panel's
    // apply button, whose command reaches the view through the command
    // manager.
    editor.setSelection(Selection::fromTimeRange(30000, 36000));
    editor.grabKeyboardFocus();
    panel->getApplyButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return idle() && view->getClip()->getUndoNames().size() == 2; }, 30000));
    uitest::pump(200);
    ASSERT_TRUE(soxclips::writeWav(*view->getClip(), saved, formats));
    const auto once = soxclips::decodeF32(saved, scratch);
    const auto dry = soxclips::decodeF32(input, scratch);
    ASSERT_EQ(once.size(), dry.size());
    const double gain = std::pow(10.0, -6.0 / 20.0);
    double largest = 0.0;
    for (size_t i = 2 * 30000; i < 2 * 36000; ++i)
        largest = std::max(largest, std::abs(double(once[i]) - gain * dry[i]));
    EXPECT_LE(largest, 1e-6);
}

TEST_F(ChainRenderWindow, NothingIsRenderedFromAnEmptyClipOrACancelledPanel)
{
    // A cancelled panel: no file, no message.
    int shown = 0;
    answerSavePanel("", &shown);
    ASSERT_TRUE(perform(*view, 0x100AE));
    uitest::pump(300);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    EXPECT_TRUE(idle());

    // A new clip without a format or audio is refused before the panel.
    auto& empty = openView(std::make_shared<audio::AudioClip>(), "Untitled");
    shown = 0;
    answerSavePanel(scratch.file("never.wav"), &shown);
    ASSERT_TRUE(perform(empty, 0x100AE));
    uitest::pump(300);
    EXPECT_EQ(shown, 0) << "the save panel was shown";
    EXPECT_EQ(errors, juce::StringArray("Unable to render empty clip"));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("never.wav")));
}
} // namespace
} // namespace velk
