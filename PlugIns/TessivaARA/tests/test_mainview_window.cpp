// The host edition's window on the mock host under a private X server: the
// clip view under its menu bar and toolbar, play and stop driving the host's
// transport, the cursor following the host's play-head, the clip following
// the host's selection with its view state, edits announced to the host,
// effect previews through the host, the application object shared by the
// windows and the remembered window size.
// VELK_SCREENSHOT_DIR, when set, receives the pictures.

#include "PlugIns/TessivaARA/ARAMainView.h"
#include "PlugIns/TessivaARA/PlayheadPositionBroadcaster.h"
#include "PlugIns/TessivaARA/TessivaARAApplication.h"
#include "PlugIns/TessivaARA/TessivaAudioProcessor.h"
#include "support/MockHost.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "effects/more/VolumeProcessor.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "waveeditor/ClipDocumentView.h"
#include "workspace/CommandToolbar.h"
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velk::ara::test
{
namespace
{
constexpr int playCommand = 0x10062;
constexpr int stopCommand = 0x10066;

using uitest::keep;
using uitest::whilePumping;

// The host's transport: requests move it; blocks report it to the processor.
class TransportHost : public MockHost, public juce::AudioPlayHead
{
public:
    void requestStartPlayback() override
    {
        MockHost::requestStartPlayback();
        playing = true;
    }
    void requestStopPlayback() override
    {
        MockHost::requestStopPlayback();
        playing = false;
    }
    void requestSetPlaybackPosition(double seconds) override
    {
        MockHost::requestSetPlaybackPosition(seconds);
        frame = secondsToFrames(seconds, rate);
    }
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(frame);
        info.setTimeInSeconds(double(frame) / rate);
        info.setIsPlaying(playing);
        return info;
    }
    // One block of the host's audio thread; the transport moves on while it plays.
    void runBlock(TessivaAudioProcessor& processor, int frames = 512)
    {
        juce::AudioBuffer<float> buffer(2, frames);
        juce::MidiBuffer midi;
        processor.setPlayHead(this);
        processor.processBlock(buffer, midi);
        if (playing)
            frame += frames;
    }
    size_t count(const std::string& request) const
    {
        return size_t(std::count(requests.begin(), requests.end(), request));
    }

    double rate = 48000.0;
    long long frame = 0;
    bool playing = false;
};

class ARAMainViewWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(display.failure, "") << "private X server";
        BaseApplication::errorHook = [this](const juce::String& text) { errors.add(text); };
        sequence = host.controller.createRegionSequence("Track 1");
        first = addClip("first", 1.0, 10.0);
        second = addClip("second", 0.5, 20.0);
        selectRegion(first.region);
    }
    void TearDown() override
    {
        windows.clear();
        editors.clear();
        processors.clear();
        uitest::pump(50);
        BaseApplication::errorHook = nullptr;
        ui::NativeFileChooser::showHook = nullptr;
    }

    struct Placed
    {
        TessivaARAAudioModification* modification = nullptr;
        PlaybackRegion* region = nullptr;
    };
    // A stereo sine at 48 kHz of that many seconds, placed at `at` seconds
    // of the host's timeline.
    Placed addClip(const std::string& id, double seconds, double at)
    {
        auto* source = host.addSource(id, 48000.0, soxSamples(2, 48000.0, (long long)(seconds * 48000), "sine 440"),
                                      true);
        Placed placed;
        placed.modification = host.addModification(*source, id + "-m");
        PlaybackRegion::Properties p;
        p.startInPlaybackTime = at;
        p.durationInPlaybackTime = seconds;
        p.durationInModificationTime = seconds;
        p.name = id;
        placed.region = host.controller.createPlaybackRegion(*placed.modification, sequence, p);
        return placed;
    }
    void selectRegion(PlaybackRegion* region)
    {
        ViewSelection selection;
        selection.playbackRegions = {region};
        editorView.notifySelection(selection);
    }

    // A plug-in instance with its window open on the screen.
    ARAMainView& openWindow(const juce::String& title = "Tessiva ARA")
    {
        processors.push_back(std::make_unique<TessivaAudioProcessor>());
        processors.back()->setEditorView(&editorView);
        processors.back()->setRateAndBufferSizeDetails(48000.0, 512);
        editors.emplace_back(processors.back()->createEditor());
        auto window = std::make_unique<uitest::TestWindow>(title);
        window->setContentNonOwned(editors.back().get(), true);
        window->setTopLeftPosition(20, 20);
        window->setVisible(true);
        windows.push_back(std::move(window));
        uitest::pump(100);
        return *mainView();
    }
    ARAMainView* mainView(size_t index = 0) const
    {
        return dynamic_cast<TessivaAudioProcessorEditor&>(*editors.at(index)).getMainView();
    }
    ClipEditor& clipEditor() const { return mainView()->getDocumentView().getEditor(); }
    // Blocks of the host's audio thread, with the message loop between them.
    void play(int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            host.runBlock(*processors.front());
            uitest::pump(5);
        }
        uitest::pump(3 * PlayheadPositionBroadcaster::intervalMs);
    }
    bool invoke(int command) { return getApp()->commandManager.invokeDirectly(command, false); }

    // Before the host: its document controller starts the application object,
    // which reaches the display.
    struct Display
    {
        std::string failure = uitest::startPrivateDisplay();
    } display;
    testsupport::TemporaryFolder temp;
    juce::StringArray errors;
    TransportHost host;
    EditorView editorView{host.controller};
    RegionSequence* sequence = nullptr;
    Placed first, second;
    std::vector<std::unique_ptr<TessivaAudioProcessor>> processors;
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
    std::vector<std::unique_ptr<uitest::TestWindow>> windows;
};

// The first window is 800 by 400: the menu bar, the toolbar with the logo at
// its end and the clip view of the selected region, named by its source.
// Its size is kept for the next window; the layout gives the menu bar and
// the toolbar what they need first.
TEST_F(ARAMainViewWindow, ShowsTheSelectedClipUnderItsMenuBarAndToolbarAndKeepsItsSize)
{
    VELK_NEED_TOOLS("xdotool", "sox");
    auto& view = openWindow();
    EXPECT_EQ(editors[0]->getWidth(), 800);
    EXPECT_EQ(editors[0]->getHeight(), 400);
    EXPECT_EQ(view.getBounds(), juce::Rectangle<int>(0, 0, 800, 400));
    EXPECT_EQ(view.getMenuBar().getBounds(), juce::Rectangle<int>(0, 0, 800, 24));
    EXPECT_EQ(view.getToolbar().getBounds(), juce::Rectangle<int>(0, 24, 800, 40));
    EXPECT_EQ(view.getDocumentView().getBounds(), juce::Rectangle<int>(0, 64, 800, 336));
    EXPECT_EQ(view.getDocumentView().getName(), "first name");
    EXPECT_EQ(view.getDocumentView().getClip(), first.modification->clip);
    EXPECT_EQ(view.getMenuBar().getModel()->getMenuBarNames()[0], "File");

    // Wide enough for the logo beside the toolbar's items.
    editors[0]->setSize(1200, 400);
    const auto id = whilePumping([] { return uitest::findWindow("Tessiva ARA", 10000); });
    ASSERT_NE(id, "");
    // The logo's bars in their amber, at the toolbar's right end.
    juce::Component* logo = nullptr;
    for (auto* child : view.getToolbar().getChildren())
        if (child->getName() == "logoButton")
            logo = child;
    ASSERT_NE(logo, nullptr);
    EXPECT_TRUE(logo->isVisible());
    const auto logoArea = logo->getBoundsInParent().translated(0, 24);
    EXPECT_GT(logoArea.getRight(), 1100) << "the logo sits at the toolbar's end";
    // Shot once the window shows the new width and has drawn the logo there.
    const auto amberIn = [&](const juce::Image& image) {
        return image.isValid() && image.getWidth() == 1200
               && uitest::countDifferent(image, logoArea, juce::Colour(0xffeeac18), 40)
                      < logoArea.getWidth() * logoArea.getHeight();
    };
    juce::Image shot;
    for (int attempt = 0; attempt < 60 && !amberIn(shot); ++attempt)
    {
        uitest::pump(50);
        shot = whilePumping([id] { return uitest::screenshot(id); });
    }
    keep(shot, "ara-main-view");
    ASSERT_TRUE(shot.isValid());
    ASSERT_EQ(shot.getWidth(), 1200) << "the window never took its new width";
    EXPECT_GT(uitest::countDifferent(shot, logoArea, juce::Colour(0xffeeac18), 40), 0);
    EXPECT_LT(uitest::countDifferent(shot, logoArea, juce::Colour(0xffeeac18), 40), logoArea.getWidth() * logoArea.getHeight());

    struct Case
    {
        int height, menu, toolbar, document;
    };
    for (const auto c : {Case{30, 24, 6, 0}, Case{20, 20, 0, 0}, Case{100, 24, 40, 36}})
    {
        view.setSize(640, c.height);
        EXPECT_EQ(view.getMenuBar().getHeight(), c.menu) << c.height;
        EXPECT_EQ(view.getToolbar().getHeight(), c.toolbar) << c.height;
        EXPECT_EQ(view.getDocumentView().getHeight(), c.document) << c.height;
    }

    editors[0]->setSize(900, 500);
    windows.clear();
    editors.clear();
    openWindow();
    EXPECT_EQ(editors[0]->getWidth(), 900);
    EXPECT_EQ(editors[0]->getHeight(), 500);
    EXPECT_EQ(getApp()->getUserSettings()->getIntValue("ARAWindowWidth"), 900);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}

// Play installs the clip's reader from the cursor and starts the host; the
// host's play-head then moves the cursor (the region starts 10 s into the
// timeline, so 10.5 s is clip frame 24000). Stop stops the host, gives the
// host the clip itself again and leaves the cursor where it was. A cursor
// set while stopped moves the host; while it plays, it does not.
TEST_F(ARAMainViewWindow, PlayAndStopDriveTheHostAndTheCursorFollowsItsPlayhead)
{
    VELK_NEED_TOOLS("sox");
    auto& view = openWindow();
    auto& editor = clipEditor();
    const auto& clip = first.modification->clip;
    EXPECT_EQ(clip->getProperty<int64_t>(audio::AudioClip::HostTimelineOffsetProperty, 1), -480000);
    EXPECT_EQ(clip->getProperty<int64_t>(audio::AudioClip::HostRegionEndProperty, 0), 48000);

    editor.setSelection(Selection());
    host.requests.clear();
    editor.setCursorPosition(12000, true, true);
    ASSERT_EQ(host.requests, std::vector<std::string>{"position " + std::to_string(10.25)});
    EXPECT_EQ(host.frame, 492000);

    ASSERT_TRUE(invoke(playCommand));
    EXPECT_EQ(host.count("start"), 1u);
    ASSERT_NE(clip->hostPlaybackReader.load(), nullptr) << "the host plays the editor's reader";
    play(24); // 12288 frames on from 10.25 s
    EXPECT_TRUE(view.isHostPlaying());
    EXPECT_EQ(editor.getCursorPosition(), 12000 + 23 * 512) << "the cursor follows the last reported block";
    {
        juce::ApplicationCommandInfo info(playCommand);
        view.getDocumentView().getCommandInfo(playCommand, info);
        EXPECT_TRUE(info.flags & juce::ApplicationCommandInfo::isTicked) << "play shows the host playing";
    }
    host.requests.clear();
    editor.setCursorPosition(1000, true, true);
    EXPECT_TRUE(host.requests.empty()) << "a cursor moved while the host plays is not sent";

    ASSERT_TRUE(invoke(stopCommand));
    EXPECT_EQ(host.count("stop"), 1u);
    EXPECT_EQ(clip->hostPlaybackReader.load(), nullptr);
    const long long cursor = editor.getCursorPosition();
    uitest::pump(50);
    EXPECT_FALSE(view.isHostPlaying()) << "the stop leaves the playing state at once";
    EXPECT_EQ(editor.getCursorPosition(), cursor);
    // Stopped, the host's own position still moves the cursor.
    play(2);
    EXPECT_FALSE(view.isHostPlaying());
    EXPECT_EQ(editor.getCursorPosition(), host.frame - 480000);

    // A host at another rate: its frames reach the clip through seconds.
    view.handleMessage(PlayheadPositionChangedMessage(secondsToFrames(10.5, 44100.0), false, 44100.0));
    EXPECT_EQ(editor.getCursorPosition(), 24000);
    view.handleMessage(PlayheadPositionChangedMessage(secondsToFrames(12.0, 44100.0), false, 44100.0));
    EXPECT_EQ(editor.getCursorPosition(), 24000) << "a play-head beyond the clip changes nothing";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}

// F1 over the window opens the help with the desktop's opener: the English
// help when the interface language has none.
TEST_F(ARAMainViewWindow, F1OpensTheHelp)
{
    VELK_NEED_TOOLS("xdotool", "sox");
    const auto bin = temp.path() / "bin";
    std::filesystem::create_directories(bin);
    const juce::File opener((bin / "xdg-open").string());
    const juce::File log((temp.path() / "opened.txt").string());
    ASSERT_TRUE(opener.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.getFullPathName() + "'\n", false,
                                       false, "\n"));
    ASSERT_TRUE(opener.setExecutePermission(true));
    testsupport::ScopedEnvironmentVariable path(
        "PATH", bin.string() + ":" + juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin").toStdString());
    auto& view = openWindow();
    ASSERT_NE(whilePumping([] { return uitest::findWindow("Tessiva ARA", 10000); }), "");
    auto& editor = clipEditor();
    const auto point = editor.localPointToGlobal(editor.getLocalBounds().getCentre());
    whilePumping([point] {
        return uitest::xdotool({"mousemove", std::to_string(point.x), std::to_string(point.y)})
               && uitest::xdotool({"sleep", "0.3"}) && uitest::xdotool({"click", "1"})
               && uitest::xdotool({"sleep", "0.3"}) && uitest::xdotool({"key", "F1"})
               && uitest::xdotool({"sleep", "0.3"});
    });
    for (int i = 0; i < 100 && !log.existsAsFile(); ++i)
        uitest::pump(30);
    ASSERT_TRUE(log.existsAsFile()) << "F1 opened nothing";
    EXPECT_EQ(log.loadFileAsString().trim(), getApp()->getHelpFile("en").getFullPathName());
    (void)view;
}

// A click on the time ruler while the host plays moves the host there.
TEST_F(ARAMainViewWindow, ARulerClickDuringPlaybackMovesTheHost)
{
    VELK_NEED_TOOLS("xdotool", "sox");
    auto& view = openWindow();
    ASSERT_NE(whilePumping([] { return uitest::findWindow("Tessiva ARA", 10000); }), "");
    ASSERT_TRUE(invoke(playCommand));
    play(4);
    ASSERT_TRUE(view.isHostPlaying());
    host.requests.clear();
    auto& ruler = view.getDocumentView().getRuler();
    const auto point = ruler.localPointToGlobal(juce::Point<int>(ruler.getWidth() / 2, ruler.getHeight() / 2));
    whilePumping([point] {
        return uitest::xdotool({"mousemove", std::to_string(point.x), std::to_string(point.y)})
               && uitest::xdotool({"sleep", "0.3"}) && uitest::xdotool({"click", "1"})
               && uitest::xdotool({"sleep", "0.3"});
    });
    uitest::pump(200);
    ASSERT_FALSE(host.requests.empty()) << "the click reached no host request";
    const long long cursor = clipEditor().getCursorPosition();
    EXPECT_EQ(host.requests.back(), "position " + std::to_string(double(cursor + 480000) / 48000.0));
}

// Selecting the other region shows its clip with its own (default) view
// state; the state changed there is kept in its modification, and going
// back restores the first clip's state. Selecting the shown clip's region
// again changes nothing.
TEST_F(ARAMainViewWindow, TheClipFollowsTheHostSelectionWithItsViewState)
{
    VELK_NEED_TOOLS("sox");
    auto& view = openWindow();
    auto& editor = clipEditor();
    editor.setViewTimeRange({4800, 9600});
    Selection part;
    part.hasTimeRange = true;
    part.timeRange = {100, 200};
    editor.setSelection(part);
    EXPECT_EQ(first.modification->visibleRangeStart, 4800);
    EXPECT_EQ(first.modification->visibleRangeEnd, 9600);
    EXPECT_EQ(first.modification->selection.timeRange.getEnd(), 200);

    selectRegion(second.region);
    EXPECT_EQ(view.getDocumentView().getClip(), second.modification->clip);
    EXPECT_EQ(editor.getClip(), second.modification->clip);
    EXPECT_EQ(view.getDocumentView().getName(), "second name");
    EXPECT_EQ(editor.getViewRange().end, 24000) << "the whole of the second clip";
    editor.setViewMode(ClipEditor::Spectrogram);
    EXPECT_EQ(second.modification->viewMode, ClipEditor::Spectrogram);
    EXPECT_EQ(first.modification->viewMode, ClipEditor::Waveform);

    selectRegion(first.region);
    EXPECT_EQ(editor.getClip(), first.modification->clip);
    EXPECT_EQ(editor.getViewRange().start, 4800);
    EXPECT_EQ(editor.getViewRange().end, 9600);
    EXPECT_EQ(editor.getViewMode(), ClipEditor::Waveform);
    EXPECT_EQ(editor.getSelection().timeRange.getStart(), 100);

    editor.setViewTimeRange({0, 2400});
    selectRegion(first.region);
    EXPECT_EQ(editor.getViewRange().end, 2400) << "the shown clip's region changes nothing";

    // A moved region rewrites the clip's timing.
    auto p = first.region->getProperties();
    p.startInPlaybackTime = 2.0;
    first.region->updateProperties(p);
    EXPECT_EQ(first.modification->clip->getProperty<int64_t>(audio::AudioClip::HostTimelineOffsetProperty, 0), -96000);
}

// An edit of the clip tells the host, at its next model update, that the
// modification's samples and its region's changed, and that the document's
// data changed.
TEST_F(ARAMainViewWindow, AnEditIsAnnouncedToTheHost)
{
    VELK_NEED_TOOLS("sox");
    openWindow();
    const auto& clip = first.modification->clip;
    const long long before = clip->getLength();
    auto& editor = clipEditor();
    Selection part;
    part.hasTimeRange = true;
    part.timeRange = {0, 4800};
    editor.setSelection(part);
    ASSERT_TRUE(invoke(0x10018)) << "delete";
    for (int i = 0; i < 100 && clip->getLength() == before; ++i)
        uitest::pump(20);
    ASSERT_EQ(clip->getLength(), before - 4800);
    uitest::pump(100);
    host.requests.clear();
    host.controller.notifyModelUpdates();
    const auto flags = std::to_string(ARAMainView::samplesChangedScope);
    EXPECT_EQ(host.count("modification first-m " + flags), 1u);
    EXPECT_EQ(host.count("region first " + flags), 1u);
    EXPECT_EQ(host.count("document data"), 1u);
}

// An effect's window previews through the host: the effect is the preview
// chain's only member and the host plays it; bypass reaches it; closing the
// window gives the host the clip itself. A hidden window is taken out at once.
TEST_F(ARAMainViewWindow, AnEffectPreviewsThroughTheHost)
{
    VELK_NEED_TOOLS("sox");
    auto& view = openWindow();
    auto effect = std::make_shared<audio::VolumeProcessor>();
    getApp()->showApplyWindow(effect, true);
    auto* window = view.getApplyWindow();
    ASSERT_NE(window, nullptr);
    auto& chain = *view.getChainEditor().chain;

    view.previewProcessor(window, effect, false);
    EXPECT_EQ(host.count("start"), 1u);
    ASSERT_EQ(chain.getNumOfProcessors(), 1);
    EXPECT_EQ(chain.getProcessor(0), effect);
    EXPECT_NE(first.modification->clip->hostPlaybackReader.load(), nullptr);
    view.bypassModeChanged(window, effect, true);
    EXPECT_TRUE(chain.isBypassed(0));
    view.componentClosed(window, effect);
    EXPECT_EQ(chain.getNumOfProcessors(), 0);
    EXPECT_EQ(first.modification->clip->hostPlaybackReader.load(), nullptr);
    EXPECT_TRUE(host.playing) << "the host keeps playing";

    // A second effect replaces the first window; hiding it takes it out.
    getApp()->showApplyWindow(std::make_shared<audio::VolumeProcessor>(), false);
    auto* next = view.getApplyWindow();
    ASSERT_NE(next, nullptr);
    next->setVisible(false);
    EXPECT_EQ(view.getApplyWindow(), nullptr);
    uitest::pump(100);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}

// The view answers its four commands and passes the rest on; the insert
// dialog loads every chosen file, in order, and remembers the last folder.
TEST_F(ARAMainViewWindow, ItsCommandsAndTheInsertDialog)
{
    VELK_NEED_TOOLS("sox");
    auto& view = openWindow();
    juce::Array<juce::CommandID> ids;
    view.getAllCommands(ids);
    EXPECT_EQ(ids, juce::Array<juce::CommandID>({0x10004, 0x1003C, 0x10091, 0x10092}));
    juce::ApplicationCommandInfo info(0x1003C);
    view.getCommandInfo(0x1003C, info);
    EXPECT_EQ(info.shortName, "Preferences...");
    ASSERT_EQ(info.defaultKeypresses.size(), 1);
    EXPECT_EQ(info.defaultKeypresses[0], juce::KeyPress(',', juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ(view.getNextCommandTarget(), &view.getDocumentView());
    EXPECT_FALSE(view.perform(juce::ApplicationCommandTarget::InvocationInfo(playCommand)));

    std::vector<std::string> paths;
    for (const char* name : {"a/one.wav", "b/two.wav", "c/three.wav"})
    {
        const auto path = temp.path() / name;
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 '" + path.string() + "' synth 0.1 sine 220"));
        paths.push_back(path.string());
    }
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode) {
        chooser.results.assign(paths.begin(), paths.end());
        return true;
    };
    const long long before = first.modification->clip->getLength();
    ASSERT_TRUE(invoke(0x10004));
    for (int i = 0; i < 200 && first.modification->clip->getLength() < before + 3 * 4800; ++i)
        uitest::pump(20);
    EXPECT_EQ(first.modification->clip->getLength(), before + 3 * 4800);
    EXPECT_EQ(getApp()->getUserSettings()->getValue("LastAudioOpenFolder"),
              juce::String((temp.path() / "c").string()));
    for (const auto& path : paths)
        EXPECT_TRUE(getApp()->recentFiles.getAllFilenames().contains(juce::String(path))) << path;
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}

// Two windows share one application object. Closing the second hands the
// registration back to the first, and the host closing its document keeps
// the object while a window is open.
TEST_F(ARAMainViewWindow, TwoWindowsShareTheApplicationObject)
{
    VELK_NEED_TOOLS("sox");
    openWindow("Tessiva ARA 1");
    auto* app = getApp();
    openWindow("Tessiva ARA 2");
    EXPECT_EQ(getApp(), app);
    EXPECT_EQ(app->getMainView(), mainView(1));
    windows.pop_back();
    editors.pop_back();
    EXPECT_EQ(app->getMainView(), mainView(0)) << "the first window is still open";
    EXPECT_EQ(app->commandManager.getFirstCommandTarget(0), mainView(0)) << "its commands reach the first window";
    app->onClose();
    EXPECT_EQ(g_araApp, app) << "deleted while a window uses it";
    app->requestQuit();
    EXPECT_TRUE(windows.front()->isVisible());
}
} // namespace
} // namespace velk::ara::test
