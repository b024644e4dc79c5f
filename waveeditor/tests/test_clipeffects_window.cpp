// Effects, analyses and statistics opened from a clip view of the running
// editor, in windows on a private X server: an analysis without a time
// selection covers the whole clip from its start, statistics asked for twice
// leave the second window alone, the last-settings files are written whole
// beside their old versions and the next window starts from them, a known
// LV2 plug-in applied to the selection matches lv2apply, and a processor that
// can no longer be made (an unknown kind, a plug-in removed meanwhile) is
// reported and changes nothing.
#include "GuiTestSupport.h"
#include "support/ClipEffectsFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/more/VolumeProcessor.h"
#include "Applications/Tessiva/ShellFiles.h"
#include "engine/HostedPluginFormats.h"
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
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        return cliptest::makeClip(cliptest::testSignal(2, clipLength), 48000.0);
    }
    // The view of the test clip, once its editor shows all of it.
    ClipDocumentView& openTestView()
    {
        pumpUntil([&] { return view->getEditor().getContentLength() == clipLength; }, 5000);
        return *view;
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

// A built-in effect with presets, one whose name holds a character file
// names refuse, and a processor without presets.
class NamedSettingsProcessor : public audio::BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    explicit NamedSettingsProcessor(std::string n) : name(std::move(n)) { initializePresetHandling(this); }
    std::string getName() const override { return name; }
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override
    {
        list.emplace_back(9000, "Zoom");
    }
    std::string name;
};

class PlainProcessor : public audio::BaseAudioProcessor
{
public:
    std::string getName() const override { return "Plain"; }
};

class EmptyPanel : public audio::ProcessorUI
{
public:
    explicit EmptyPanel(audio::BaseAudioProcessor* p) : ProcessorUI(p) {}
    void updateParameterControls() override {}
    void getPersistentProperties(std::vector<std::pair<int, std::string>>&) override {}
};

TEST_F(ClipEffectsWindow, LastSettingsFilesAreNamedAfterTheEffectAndHoldItsPreferences)
{
    const auto folder = BaseApplication::getLastSettingsFolder();
    struct Case
    {
        const char* name;
        const char* expectedFile; // empty: no settings file
    };
    for (const Case c : {Case{"Volume", "Volume.last"}, Case{"Taskel:Dialogue", "TaskelDialogue.last"}})
    {
        NamedSettingsProcessor processor(c.name);
        const auto written = ClipDocumentView::writeLastSettings(processor);
        EXPECT_EQ(written, folder.getChildFile(c.expectedFile)) << c.name;
        EXPECT_TRUE(written.existsAsFile()) << c.name;
        EXPECT_EQ(processor.getCurrentPresetName(), written.getFileNameWithoutExtension());
    }
    PlainProcessor plain;
    EXPECT_EQ(ClipDocumentView::writeLastSettings(plain), juce::File());
    EXPECT_FALSE(folder.getChildFile("Plain.last").exists());

    // A panel that lists nothing: an empty element, then the processor's own
    // preferences.
    NamedSettingsProcessor processor("Prefs");
    processor.setProperty(9000, Variant(3), false);
    EmptyPanel panel(&processor);
    const auto file = ClipDocumentView::writePanelSettings(&panel, processor);
    ASSERT_TRUE(file.existsAsFile());
    const auto root = juce::parseXML(file);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getTagName(), "UISETTINGS");
    ASSERT_EQ(root->getNumChildElements(), 1);
    const auto* preferences = root->getChildByName("PROCESSORPREFERENCES");
    ASSERT_NE(preferences, nullptr);
    ASSERT_NE(preferences->getChildByName("Zoom"), nullptr);
    EXPECT_EQ(preferences->getChildByName("Zoom")->getIntAttribute("Id"), 9000);
    EXPECT_EQ(preferences->getChildByName("Zoom")->getStringAttribute("Value"), "3");
    // Not a panel of an effect: no file.
    juce::Component other;
    EXPECT_EQ(ClipDocumentView::writePanelSettings(&other, processor), juce::File());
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
    const juce::String gone("VST3-Gone-1a2b3c4d-5e6f7081");
    // Its state cannot be saved, so an older settings file goes too.
    const auto stale = shellfiles::lastSettingsFile(BaseApplication::getLastSettingsFolder(), gone, ".last");
    ASSERT_TRUE(stale.replaceWithText("old state"));
    view.showApplyWindow(gone);
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    window->process();
    uitest::pump(300);
    EXPECT_FALSE(stale.exists());
    ASSERT_GE(errors.size(), 1);
    EXPECT_TRUE(errors[errors.size() - 1].contains("cannot be applied")) << errors.joinIntoString("\n");

    uitest::pump(300);
    EXPECT_TRUE(view.getClip()->getUndoNames().empty());
    const auto after = cliptest::readClip(*view.getClip());
    ASSERT_EQ(after.getNumOfSamples(), before.getNumOfSamples());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(after.getReadPointer(c), before.getReadPointer(c), sizeof(float) * size_t(clipLength)), 0);
}
// A plug-in from the list of known plug-ins, applied to the selection, gives
// what lv2apply renders of that range; one removed from the list before
// "Process" is reported and applies nothing.
TEST_F(ClipEffectsWindow, AKnownPlugInAppliedToTheSelectionMatchesLv2apply)
{
    VELK_NEED_TOOLS("lv2apply", "sox", "ffmpeg");
    const char* const uri = "http://lsp-plug.in/plugins/lv2/compressor_mono";
    testsupport::TemporaryFolder scratch("velk-clipeffects");
    const auto file = [&](const char* name) { return scratch.file(name); };
    using soxclips::run;
    const auto q = [](const std::string& path) { return soxclips::quoted(path); };
    ASSERT_TRUE(run("sox -R -n -r 48000 -c 1 -b 32 -e floating-point " + q(file("in.wav")) +
                    " synth 3 pinknoise tremolo 3 90 vol 0.7 2>/dev/null"));

    juce::AudioPluginFormat* lv2 = nullptr;
    for (auto* format : application->pluginFormats.getFormats())
        if (format->getName() == audio::hosting::lv2FormatName)
            lv2 = format;
    ASSERT_NE(lv2, nullptr) << "the editor hosts LV2 plug-ins";
    juce::OwnedArray<juce::PluginDescription> types;
    lv2->findAllTypesForFile(types, uri);
    ASSERT_FALSE(types.isEmpty()) << "lsp-plugins-lv2's mono compressor";
    application->knownPlugins.addType(*types[0]);

    auto& view = openView(soxclips::openClip(file("in.wav"), formats), "in.wav");
    view.getClip()->smoothSplices = false;
    view.updateCommandStatus();
    int index = -1;
    const auto known = application->knownPlugins.getTypes();
    for (int i = 0; i < known.size(); ++i)
        if (known[i].isDuplicateOf(*types[0]))
            index = i;
    ASSERT_GE(index, 0);
    juce::ApplicationCommandInfo info(ClipViewCommands::pluginCommandBase + index);
    view.getCommandInfo(info.commandID, info);
    EXPECT_TRUE(info.shortName.endsWith("(LV2)")) << info.shortName;

    view.getEditor().setSelection(Selection::fromTimeRange(48000, 96000));
    ASSERT_TRUE(perform(view, ClipViewCommands::pluginCommandBase + index));
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    window->process();
    ASSERT_TRUE(pumpUntil([&] { return view.getClip()->getUndoNames().size() == 1; }, 30000));
    uitest::pump(300);
    ASSERT_TRUE(soxclips::writeWav(*view.getClip(), file("saved.wav"), formats));
    // The plug-in's state is kept under its identifier, made a file name.
    const auto kept = shellfiles::lastSettingsFile(BaseApplication::getLastSettingsFolder(),
                                                   types[0]->createIdentifierString(), ".last");
    EXPECT_TRUE(kept.existsAsFile()) << kept.getFullPathName();
    EXPECT_GT(kept.getSize(), 0);
    EXPECT_FALSE(kept.getFileName().containsAnyOf("/:")) << kept.getFileName();

    ASSERT_TRUE(run("sox -D " + q(file("in.wav")) + " " + q(file("head.wav")) + " trim 0 48000s"));
    ASSERT_TRUE(run("sox -D " + q(file("in.wav")) + " " + q(file("range.wav")) + " trim 48000s 48000s"));
    ASSERT_TRUE(run("sox -D " + q(file("in.wav")) + " " + q(file("tail.wav")) + " trim 96000s"));
    ASSERT_TRUE(run("lv2apply -i " + q(file("range.wav")) + " -o " + q(file("rendered.wav")) + " " + uri +
                    " >/dev/null 2>&1"));
    ASSERT_TRUE(run("sox -D " + q(file("head.wav")) + " " + q(file("rendered.wav")) + " " + q(file("tail.wav")) + " " +
                    q(file("reference.wav"))));
    const auto ours = soxclips::decodeF32(file("saved.wav"), scratch);
    const auto theirs = soxclips::decodeF32(file("reference.wav"), scratch);
    const auto original = soxclips::decodeF32(file("in.wav"), scratch);
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(ours.size(), original.size());
    double largest = 0.0, changed = 0.0;
    for (size_t i = 0; i < ours.size(); ++i)
    {
        largest = std::max(largest, std::abs(double(ours[i]) - theirs[i]));
        changed = std::max(changed, std::abs(double(ours[i]) - original[i]));
    }
    EXPECT_LT(largest, 1e-5);
    EXPECT_GT(changed, 1e-3) << "the compressor works on this file";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");

    // Removed from the list while its window is open: "Process" reports it.
    ASSERT_TRUE(perform(view, ClipViewCommands::pluginCommandBase + index));
    window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    application->knownPlugins.removeType(*types[0]);
    window->process();
    uitest::pump(300);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("cannot be applied")) << errors[0];
    EXPECT_EQ(view.getClip()->getUndoNames().size(), 1u) << "nothing more was applied";
}
} // namespace
} // namespace velk
