// Effects, analyses and statistics opened from a clip view of the running
// editor, in windows on a private X server: an analysis without a time
// selection covers the whole clip from its start, statistics asked for twice
// leave the second window alone, the last-settings files are written whole
// beside their old versions, and a processor that can no longer be made is
// reported and changes nothing.
#include "GuiTestSupport.h"
#include "support/ClipEffectsFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/more/VolumeProcessor.h"
#include "meters/AnalysisViewer.h"
#include "meters/StatisticsViewer.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <gtest/gtest.h>

namespace velk
{
namespace
{
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

constexpr long long clipLength = 96000;

class ClipEffectsWindow : public clipeffectstest::ClipEffectsTest
{
protected:
    ClipDocumentView& openTestView()
    {
        auto clip = cliptest::makeClip(cliptest::testSignal(2, clipLength), 48000.0);
        return openView(clip, "take.wav");
    }
    juce::File lastSettings(const juce::String& name) const
    {
        return BaseApplication::getLastSettingsFolder().getChildFile(name);
    }
};

TEST_F(ClipEffectsWindow, AnalysisWithoutTimeSelectionCoversTheClipFromItsStart)
{
    auto& view = openTestView();
    auto& editor = view.getEditor();
    editor.setSelection(Selection());
    editor.setCursorPosition(30000, true, true);
    ASSERT_TRUE(perform(view, 0x1008E)); // "Spectrogram..."
    EXPECT_EQ(editor.getSelection().timeRange, (types::Range<long long>(0, clipLength)));
    EXPECT_TRUE(editor.getSelection().hasTimeRange);
    EXPECT_EQ(editor.getCursorPosition(), 0);
    ASSERT_TRUE(pumpUntil([] { return onDesktop<AnalysisViewer>().size() == 1; }, 15000));
    const auto title = view.getLastAnalysisTitle();
    EXPECT_TRUE(title.startsWith("Spectrogram Analysis (take.wav, ")) << title;
    const auto* window = onDesktop<AnalysisViewer>()[0]->findParentComponentOfClass<FloatingDesktopWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), title);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(ClipEffectsWindow, StatisticsTwiceLeaveTheSecondWindowAlone)
{
    auto& view = openTestView();
    view.getEditor().setSelection(Selection());
    ASSERT_TRUE(perform(view, 0x10051)); // "Show Statistics..."
    ASSERT_TRUE(pumpUntil([&] { return view.getStatisticsViewer() != nullptr; }, 20000));
    EXPECT_EQ(view.getEditor().getSelection().timeRange, (types::Range<long long>(0, clipLength)));
    const auto* first = view.getStatisticsViewer();
    juce::Component::SafePointer<juce::Component> firstWindow(
        first->findParentComponentOfClass<FloatingDesktopWindow>());

    ASSERT_TRUE(perform(view, 0x10051));
    ASSERT_TRUE(pumpUntil([&] { return view.getStatisticsViewer() != first; }, 20000));
    uitest::pump(200);
    const auto shown = onDesktop<StatisticsViewer>();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], view.getStatisticsViewer());
    EXPECT_TRUE(firstWindow == nullptr || !firstWindow->isShowing()) << "the first window stays";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(ClipEffectsWindow, VolumeSettingsAreKeptAndTheNextWindowStartsFromThem)
{
    auto& view = openTestView();
    view.getClip()->smoothSplices = false;
    view.getEditor().setSelection(Selection::fromTimeRange(48000, 72000));
    for (const char* name : {"Volume.last", "Volume.uilast"})
        lastSettings(name).deleteFile();

    ASSERT_TRUE(perform(view, 0x1006C)); // "Volume..."
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<audio::VolumeUI*>(window->getProcessorPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(window->getProcessor()->getParameterValue(0), 0.0f);
    panel->getLevelSlider().setValue(-6.0, juce::sendNotificationSync);
    EXPECT_EQ(window->getProcessor()->getParameterValue(0), -6.0f);

    window->process();
    const auto last = lastSettings("Volume.last");
    ASSERT_TRUE(last.existsAsFile());
    const auto text = last.loadFileAsString();
    EXPECT_TRUE(text.contains("\r\n"));
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n')) << "every line ends in CRLF";
    audio::VolumeProcessor reader;
    reader.importFromPresetFile(last, {}, false);
    EXPECT_EQ(reader.getParameterValue(0), -6.0f);
    ASSERT_TRUE(pumpUntil([&] { return view.getClip()->getUndoNames().size() == 1; }, 20000));

    // Applying closed the window, which kept its panel's settings.
    ASSERT_TRUE(pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000));
    const auto uilast = lastSettings("Volume.uilast");
    ASSERT_TRUE(pumpUntil([&] { return uilast.existsAsFile(); }, 5000));
    const auto document = juce::parseXML(uilast);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getTagName(), "UISETTINGS");
    EXPECT_TRUE(uilast.loadFileAsString().contains("\r\n"));

    // Nothing is left beside the files.
    for (const auto& file : BaseApplication::getLastSettingsFolder().findChildFiles(juce::File::findFiles, false, "*"))
        EXPECT_TRUE(file.getFileName() == "Volume.last" || file.getFileName() == "Volume.uilast")
            << file.getFileName();

    // The next window starts at -6 dB; closing it writes the panel's file again.
    ASSERT_TRUE(uilast.deleteFile());
    ASSERT_TRUE(perform(view, 0x1006C));
    window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getProcessor()->getParameterValue(0), -6.0f);
    closeWindowOf(*window);
    ASSERT_TRUE(pumpUntil([&] { return uilast.existsAsFile(); }, 15000));
    EXPECT_EQ(juce::parseXML(uilast)->getTagName(), "UISETTINGS");
    EXPECT_EQ(view.getClip()->getUndoNames().size(), 1u);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

// A processor of no kind the factory knows, and a plug-in that is no longer
// there: applying reports it and leaves the clip as it was.
class UnknownProcessor : public audio::BaseAudioProcessor
{
public:
    std::string getName() const override { return "Stray"; }
    using audio::BaseAudioProcessor::process;
    audio::Signal32 process(const audio::Signal32&, bool) override { return audio::Signal32(); }
};

TEST_F(ClipEffectsWindow, AProcessorThatCannotBeCopiedIsReportedAndNothingIsApplied)
{
    auto& view = openTestView();
    view.getEditor().setSelection(Selection::fromTimeRange(1000, 2000));
    const auto before = cliptest::readClip(*view.getClip());

    view.applyProcessor(nullptr, std::make_shared<UnknownProcessor>());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("Stray")) << errors[0];

    // A plug-in that the list does not hold (removed meanwhile).
    errors.clear();
    view.showApplyWindow(juce::String("VST3-Gone-1a2b3c4d-5e6f7081"));
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    window->process();
    uitest::pump(300);
    ASSERT_GE(errors.size(), 1);
    EXPECT_TRUE(errors[errors.size() - 1].contains("cannot be applied")) << errors.joinIntoString("\n");

    uitest::pump(300);
    EXPECT_TRUE(view.getClip()->getUndoNames().empty());
    const auto after = cliptest::readClip(*view.getClip());
    ASSERT_EQ(after.getNumOfSamples(), before.getNumOfSamples());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(after.getReadPointer(c), before.getReadPointer(c), sizeof(float) * size_t(clipLength)), 0);
}
} // namespace
} // namespace velk
