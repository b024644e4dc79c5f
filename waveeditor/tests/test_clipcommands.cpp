// The command target of the clip view without a window: the list of
// commands, their names and flags, and what each command does to the
// editor, the clip and its undo list, the clipboard and the view. The
// keyboard main road is judged by ffmpeg against files sox builds.
#include "support/ClipEditorTestSupport.h"
#include "support/SoxClipFiles.h"

#include "Applications/Tessiva/ShellCommands.h"
#include "document/ClipEdits.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/VolumeCurveProcessor.h"
#include "waveeditor/ClipViewParts.h"
#include "waveeditor/ClipViewCommands.h"
#include "waveeditor/SelectionFile.h"
#include "workspace/NativeFileChooser.h"
#include "workspace/base/CommandSet.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
using namespace velk;
using namespace velk::clipeditortest;
using soxclips::quoted;
using soxclips::run;
using Info = juce::ApplicationCommandInfo;
using Range = types::Range<long long>;

// Drives ClipViewCommands against a real ClipEditor: a test looks up a command id by name,
// performs it and checks the editor, the clip, its undo list or the clipboard. Work that a command
// hands to the view ends in a recording host, whose strings the tests compare. The fixture owns
// the command set, clipboard, plug-in list and host that the command object works with. Clip
// changes reach the editor through posted notifications, so settle has to run between an edit and
// a check that depends on the editor having seen it.
struct TestHost : ClipViewCommands::Host
{
    // One entry per call in call order, arguments included. Nothing empties it by itself, so a
    // test clears it before the commands it wants to judge.
    std::vector<std::string> calls;
    std::vector<juce::String> errors;

    void saveToDefault() override { calls.push_back("save"); }
    void saveFileAs() override { calls.push_back("save as"); }
    void exportTimeRange(Range r) override
    {
        calls.push_back("export " + std::to_string(r.start) + " " + std::to_string(r.end));
    }
    void showSaveRegionsDialog() override { calls.push_back("regions"); }
    void showFilePropertiesDialog() override { calls.push_back("properties"); }
    void createClipFromSelection() override { calls.push_back("new clip"); }
    void insertSilence() override { calls.push_back("silence"); }
    void showAutoEditWindow(int id) override { calls.push_back("auto edit " + std::to_string(id)); }
    void showTrackSplitWindow() override { calls.push_back("track split"); }
    void convertSampleFormat() override { calls.push_back("convert"); }
    void startPlayback(bool all, bool filtering) override
    {
        // The flags become words: all false with filtering true reads "play filtered", and both
        // false reads just "play".
        calls.push_back(std::string("play") + (all ? " all" : "") + (filtering ? " filtered" : ""));
    }
    void sendAudioClipToMaster() override { calls.push_back("send"); }
    void minimiseWindowLater() override { calls.push_back("minimise"); }
    void showApplyWindow(const juce::String& id) override { calls.push_back("apply " + id.toStdString()); }
    void showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> p) override
    {
        // Logs in the same form as the overload taking an id, so a built-in effect appears by its
        // name and a plug-in by its identifier string.
        calls.push_back("apply " + p->getName());
        applied = p;
    }
    // Keeps the last processor alive after the command has returned, so that a test can look into
    // it.
    std::shared_ptr<audio::BaseAudioProcessor> applied;
    void showProcessingChain() override { calls.push_back("chain"); }
    void renderChainToFile() override { calls.push_back("render chain"); }
    void applyChain() override { calls.push_back("apply chain"); }
    void showAnalysisWindow(int type) override { calls.push_back("analysis " + std::to_string(type)); }
    void startStatistics() override { calls.push_back("statistics"); }
    void startNoiseAnalysis(int mode) override { calls.push_back("noise analysis " + std::to_string(mode)); }
    void transcribe() override { calls.push_back("transcribe"); }
    void updateCommandBar() override { calls.push_back("command bar"); }
    void reportError(const juce::String& text) override { errors.push_back(text); }
    // The answer of the format question; asked only when it matters.
    bool formatChosen = true;
    int formatQuestions = 0;
    // Returns the answer the test put in formatChosen, where false plays the part of a cancelled
    // question, and counts how often it was asked.
    bool ensureFormatDefined() override
    {
        ++formatQuestions;
        return formatChosen;
    }
};

class ClipCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // As the program does at start.
        velk::registerBuiltInEffects();
        velk::audio::registerMoreEffects();
        // Fills the table before the command object receives it; names, flags and default keys are
        // looked up there.
        buildShellCommands(commandSet);
        editor = std::make_unique<ClipEditor>(nullptr);
        // A fixed size matters because cursor steps are derived from the width of the view.
        editor->setSize(1002, 402);
        // The last two services, the settings file and the command target, stay null here. The
        // tests that need one of them build a second ClipViewCommands on the same editor.
        commands = std::make_unique<ClipViewCommands>(
            *editor, host, ClipViewCommands::Services{&commandSet, &clipboard, &plugins, nullptr, nullptr});
        // File panels are cancelled unless a test answers them.
        ui::NativeFileChooser::showHook = [](ui::NativeFileChooser&, ui::FileChooserMode) { return false; };
    }
    void TearDown() override
    {
        // The hook is static and would outlast the test, and the export test installs a lambda
        // that refers to its own local variables.
        ui::NativeFileChooser::showHook = nullptr;
        // The command object works on the editor by reference, so it goes first.
        commands.reset();
        editor.reset();
    }

    std::shared_ptr<audio::AudioClip> show(std::shared_ptr<audio::AudioClip> clip)
    {
        // Returns the clip it was given, so a test can hold on to the same object that the editor
        // shows and edits.
        editor->setContent(clip);
        settle();
        return clip;
    }
    std::shared_ptr<audio::AudioClip> show(int channels, int length, double rate = 44100.0)
    {
        return show(cliptest::makeClip(cliptest::testSignal(channels, length), rate));
    }
    // Lets the clip's posted notifications reach the editor.
    void settle()
    {
        // Waits up to two seconds for the editor's length to agree with the clip's, then pumps a
        // little longer for changes that leave the length alone, such as a label. A timeout is not
        // reported here, and the editor must already have a clip.
        pumpUntil([&] { return editor->getContentLength() == editor->getClip()->getLength(); }, 2000);
        pump(20);
    }
    bool perform(int id)
    {
        // Calls the command object directly, past the command manager, and does not look at the
        // disabled flag. The result says whether the id is handled, not whether anything was
        // changed.
        juce::ApplicationCommandTarget::InvocationInfo info(id);
        return commands->perform(info);
    }
    Info info(int id)
    {
        // Starts from a blank info, so an id that the command object does not describe comes back
        // with an empty name.
        Info i(id);
        commands->getCommandInfo(id, i);
        return i;
    }
    bool disabled(int id) { return (info(id).flags & Info::isDisabled) != 0; }
    bool ticked(int id) { return (info(id).flags & Info::isTicked) != 0; }
    std::set<int> disabledIds()
    {
        // A snapshot for the editor's present state. Comparing two of them shows which commands a
        // change of state has enabled; plug-in entries are not part of it.
        std::set<int> out;
        for (int id : ClipViewCommands::getFixedCommandIds())
            if (disabled(id))
                out.insert(id);
        return out;
    }
    int idOf(const std::string& name) const
    {
        // Searches the fixed table and not commandSet, whose entry for Undo is renamed while the
        // clip is edited. "Undo" is therefore still found when the menu reads "Undo Paste".
        for (const auto& e : commandtable::entries())
            if (e.name == name)
                return e.id;
        // Fails the test but carries on, with 0 as the id.
        ADD_FAILURE() << "no command " << name;
        return 0;
    }

    // Must be declared before commandSet, which takes its address during construction.
    juce::ApplicationCommandManager manager;
    CommandSet commandSet{&manager};
    Clipboard clipboard;
    juce::KnownPluginList plugins;
    TestHost host;
    std::unique_ptr<ClipEditor> editor;
    std::unique_ptr<ClipViewCommands> commands;
};

// Which of the first ten channels a channel list selects.
std::vector<bool> selects(const ChannelSelection& channels)
{
    // Asks channel by channel because different lists can mean the same: a channel beyond the end
    // of the list counts as selected. Both {} and {true, true} give ten times true, and {false,
    // true} gives false followed by nine times true.
    std::vector<bool> out;
    for (int c = 0; c < 10; ++c)
        out.push_back(channels.isChannelSelected(c));
    return out;
}

juce::PluginDescription plugin(const juce::String& name, const juce::String& format)
{
    // Describes a plug-in that need not exist on disk, as the commands only list and name it. Path
    // and ids are derived from the name, which keeps the entries distinct for the plug-in list.
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = format;
    d.fileOrIdentifier = "/plugins/" + name;
    d.uniqueId = d.deprecatedUid = name.hashCode();
    return d;
}

TEST_F(ClipCommandsTest, TheViewListsItsCommandsThenOnePerKnownPlugIn)
{
    for (const auto& name : {"Exciter", "Gate", "Widener"})
        plugins.addType(plugin(name, "VST3"));
    // The plug-ins were added after the command object was made, so its status is refreshed before
    // the ids are read.
    commands->updateCommandStatus();
    juce::Array<int> ids;
    commands->getAllCommands(ids);
    const auto& fixed = ClipViewCommands::getFixedCommandIds();
    ASSERT_EQ(ids.size(), static_cast<int>(fixed.size()) + 3);
    EXPECT_EQ(fixed.size(), 158u) << "151 of every view and 7 of a stand-alone one";
    for (size_t i = 0; i < fixed.size(); ++i)
    {
        EXPECT_EQ(ids[static_cast<int>(i)], fixed[i]);
        EXPECT_NE(commandSet.findDescription(fixed[i]), nullptr) << std::hex << fixed[i] << " is not in the table";
    }
    // Plug-in ids count up from 0x20000 in list order, so three plug-ins end at 0x20002 and
    // 0x20001 is Gate.
    EXPECT_EQ(ids.getLast(), 0x20002);
    EXPECT_EQ(std::set<int>(fixed.begin(), fixed.end()).size(), fixed.size()) << "no id twice";

    // Plug-in entries: named with their format, disabled without a format.
    show(2, 1000);
    const Info gate = info(0x20001);
    EXPECT_EQ(gate.shortName, "Gate (VST3)");
    EXPECT_EQ(gate.description, "Apply Gate (VST3)");
    EXPECT_EQ(gate.categoryName, "Plug-ins");
    EXPECT_EQ(gate.flags, 0);
    EXPECT_TRUE(info(0x20003).shortName.isEmpty()) << "past the list: untouched";
    ASSERT_TRUE(perform(0x20001));
    // The view receives the identifier string, not the shown name, so plug-ins with equal names
    // can be told apart by it.
    EXPECT_EQ(host.calls.back(), "apply " + plugins.getTypes()[1].createIdentifierString().toStdString());

    // Ids the view does not answer for.
    for (int id : {0x20003, 0x1008B, 0x10000, 0x10003, 0x100F4, 0x30000})
        EXPECT_FALSE(perform(id)) << std::hex << id;

    // A clip made without arguments has no format, and that alone disables the plug-in entry; the
    // plug-in list is unchanged.
    editor->setContent(std::make_shared<audio::AudioClip>());
    settle();
    EXPECT_TRUE(disabled(0x20000));

    // Every listed command is handled, also when it finds nothing to do.
    show(2, 5000);
    for (int id : fixed)
    {
        // Set again for each command, because the one before may have cut the range, moved it or
        // dropped it.
        editor->setSelection(Selection::fromTimeRange(1000, 2000));
        EXPECT_TRUE(perform(id)) << std::hex << id;
        settle();
    }
}

TEST_F(ClipCommandsTest, AnEmptyRecordingDisablesTheFormatAndSelectionBoundCommands)
{
    // Taken before a clip is shown. The three snapshots differ by one condition each: first a clip
    // with a format is added, then a time range.
    const std::set<int> empty = disabledIds();
    show(2, 44100);
    const std::set<int> defined = disabledIds();
    editor->setSelection(Selection::fromTimeRange(100, 200));
    const std::set<int> selected = disabledIds();

    std::set<int> needFormat, needSelection;
    // What is disabled in the first snapshot but not in the second was enabled by the format. The
    // same step between the second and third finds what the time range enabled. Both calls rely on
    // the sorted order of std::set.
    std::set_difference(empty.begin(), empty.end(), defined.begin(), defined.end(),
                        std::inserter(needFormat, needFormat.end()));
    std::set_difference(defined.begin(), defined.end(), selected.begin(), selected.end(),
                        std::inserter(needSelection, needSelection.end()));
    // Of the 40 effects and tools that were not built, these are now:
    // the repairs (5), the neural, convolution and filter effects (9), the noise reductions (2), the equalizer
    // and de-esser (2), the creative and utility effects with the one-step commands (9), the compressor,
    // limiter and multiband compressor (3), the sampler loop (1), the echo, chorus and reverb (3), the phase
    // rotation, transpose and time stretch (3), the volume curve and Doderedo (2), the transcription (1), the remix (1).
    EXPECT_EQ(needFormat.size(), 60u - 40u + 5u + 9u + 2u + 2u + 9u + 3u + 1u + 3u + 3u + 2u + 1u + 1u) << "the unbuilt effects and tools stay disabled";
    // Compares the whole set, so a further command that starts to depend on a selection fails here
    // as well as one that stops doing so.
    EXPECT_EQ(needSelection,
              (std::set<int>{idOf("Save Selection As..."), idOf("Cut"), idOf("Copy"), idOf("Delete"),
                             idOf("Analyze Noise...")}));
    for (int id : needSelection)
        EXPECT_TRUE(empty.count(id)) << "also disabled without a format: " << std::hex << id;
    for (const char* name : {"Save", "Save As...", "Crop", "Add Label", "Mute", "Volume...", "Show Statistics..."})
        EXPECT_TRUE(needFormat.count(idOf(name))) << name;
    // A command disabled in both snapshots also drops out of the difference. Undo is such a case:
    // after the clip is shown there is still no step to undo.
    for (const char* name : {"Undo", "Select All", "Move Cursor to End", "Play All"})
        EXPECT_FALSE(needFormat.count(idOf(name))) << name;
}

TEST_F(ClipCommandsTest, NoCommandOfTheViewSaysItIsNotBuilt)
{
    show(2, 44100);
    EXPECT_TRUE(ClipViewCommands::getUnavailableCommandIds().empty());
    for (const char* name : {"Remix...", "Add Captions Automatically...", "Play at Half Speed"})
        EXPECT_FALSE(ClipViewCommands::isUnavailable(idOf(name))) << name;
}

TEST_F(ClipCommandsTest, BuiltEffectsAnalysesAndStatisticsOpenThroughTheView)
{
    struct Case
    {
        const char* name;
        Range selection; // empty: no selection
        long long cursor;
        // The single entry expected in the host's list of calls.
        const char* call;
        Range selectedAfter;
        long long cursorAfter;
    };
    // A selection without a time range reports {0, 0}, so that value in the last range column
    // means that the command left nothing selected.
    const Case cases[] = {
        {"Volume...", {2000, 3000}, 2500, "apply Volume", {2000, 3000}, 2500},
        {"Time Stretch...", {2000, 3000}, 2500, "apply Time Stretch", {2000, 3000}, 2500},
        {"Transpose...", {2000, 3000}, 2500, "apply Transpose", {2000, 3000}, 2500},
        {"Rotate Phase...", {2000, 3000}, 2500, "apply Rotate Phase", {2000, 3000}, 2500},
        {"Volume Curve...", {2000, 3000}, 2500, "apply Volume Curve", {2000, 3000}, 2500},
        {"Doderedo...", {2000, 3000}, 2500, "apply Doderedo", {2000, 3000}, 2500},
        {"Remix...", {2000, 3000}, 2500, "apply Remix", {2000, 3000}, 2500},
        {"Insert from Signal Generator...", {0, 0}, 700, "apply Signal Generator", {0, 0}, 700},
        {"Processing Chain...", {2000, 3000}, 2500, "chain", {2000, 3000}, 2500},
        // The view decides what an empty selection means for the chain.
        {"Render to New File...", {0, 0}, 700, "render chain", {0, 0}, 700},
        {"Apply to Selection", {2000, 3000}, 2500, "apply chain", {2000, 3000}, 2500},
        {"Add Captions Automatically...", {2000, 3000}, 2500, "transcribe", {2000, 3000}, 2500},
        // Without a time selection an analysis covers the whole clip and the
        // cursor goes to its start; the spectrum is taken at the cursor.
        {"Spectrogram...", {0, 0}, 700, "analysis 0", {0, 44100}, 0},
        {"Wavelet...", {0, 0}, 700, "analysis 1", {0, 44100}, 0},
        {"Spectrum...", {0, 0}, 700, "analysis 2", {700, 700}, 700},
        {"Spectral Histogram...", {0, 0}, 700, "analysis 3", {0, 44100}, 0},
        {"Spectrogram...", {100, 900}, 300, "analysis 0", {100, 900}, 300},
        {"Show Statistics...", {0, 0}, 700, "statistics", {0, 44100}, 0},
        {"Show Statistics...", {100, 900}, 300, "statistics", {100, 900}, 300},
    };
    show(2, 44100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.selection.start));
        if (c.selection.start == c.selection.end)
            editor->setSelection(Selection());
        else
            editor->setSelection(Selection::fromTimeRange(c.selection.start, c.selection.end));
        // Set after the selection, so the case starts from its own cursor whatever the selection
        // did to it.
        editor->setCursorPosition(c.cursor, true, true);
        EXPECT_FALSE(disabled(idOf(c.name)));
        host.calls.clear();
        host.errors.clear();
        ASSERT_TRUE(perform(idOf(c.name)));
        // The message reads errors[0], which is evaluated only when the check fails and an entry
        // therefore exists.
        EXPECT_TRUE(host.errors.empty()) << host.errors[0];
        // With the list cleared just before, this also catches a command that opens its window
        // twice or calls something else besides.
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0], c.call);
        EXPECT_EQ(editor->getSelection().timeRange, c.selectedAfter);
        EXPECT_EQ(editor->getCursorPosition(), c.cursorAfter);
    }
    // The volume curve's panel shows the clip it works on.
    ASSERT_TRUE(perform(idOf("Volume Curve...")));
    // The cast gives null if the command built some other processor, which the assertion stops
    // before the pointer is used.
    auto* curve = dynamic_cast<audio::VolumeCurveProcessor*>(host.applied.get());
    ASSERT_NE(curve, nullptr);
    // The clip is cast up to the media source type so that both sides are pointers of the same
    // type; equality then means the very same object.
    EXPECT_EQ(curve->getAudioSource(), std::static_pointer_cast<editing::BaseMediaSource>(editor->getClip()));
    // Without a format there is nothing to open.
    editor->setContent(std::make_shared<audio::AudioClip>());
    settle();
    for (const char* name : {"Volume...", "Spectrogram...", "Show Statistics..."})
        EXPECT_TRUE(disabled(idOf(name))) << name;
    // The signal generator asks for a format first, and a cancelled question
    // opens nothing.
    const int generator = idOf("Insert from Signal Generator...");
    EXPECT_FALSE(disabled(generator));
    host.calls.clear();
    host.formatQuestions = 0;
    host.formatChosen = false;
    // Performing still returns true: the command was handled, although the answer to its question
    // stopped it from opening anything.
    ASSERT_TRUE(perform(generator));
    EXPECT_EQ(host.formatQuestions, 1);
    EXPECT_TRUE(host.calls.empty());
    host.formatChosen = true;
    ASSERT_TRUE(perform(generator));
    EXPECT_EQ(host.calls, std::vector<std::string>{"apply Signal Generator"});
}

TEST_F(ClipCommandsTest, ReverseAndInterpolateWorkOnTheClip)
{
    auto clip = show(1, 1000);
    const auto before = cliptest::readClip(*clip);
    // Reverse of nothing does nothing and says nothing.
    editor->setSelection(Selection());
    ASSERT_TRUE(perform(idOf("Reverse")));
    settle();
    EXPECT_TRUE(clip->getUndoNames().empty());
    editor->setSelection(Selection::fromTimeRange(100, 200));
    ASSERT_TRUE(perform(idOf("Reverse")));
    // The undo step is the sign that the reversal is done, so the samples are not read before it
    // appears.
    pumpUntil([&] { return !clip->getUndoNames().empty(); }, 5000);
    settle();
    const auto after = cliptest::readClip(*clip);
    ASSERT_EQ(after.getNumOfSamples(), 1000);
    // The range 100 to 200 excludes its end, so sample 100 must hold the old 199 and sample 199
    // the old 100.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(after.getReadPointer(0)[100 + i], before.getReadPointer(0)[199 - i]) << i;
    // The sample just before the range keeps its value, so the reversal did not start one sample
    // early.
    EXPECT_EQ(after.getReadPointer(0)[99], before.getReadPointer(0)[99]);
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(ClipCommandsTest, UndoAndRedoNameTheStepTheyActOn)
{
    auto clip = show(2, 10000);
    clip->smoothSplices = false;
    EXPECT_EQ(info(0x10011).shortName, "Undo");
    EXPECT_TRUE(disabled(0x10011));
    editor->setSelection(Selection::fromTimeRange(100, 200));
    ASSERT_TRUE(perform(idOf("Cut")));
    settle();
    editor->setCursorPosition(50, true, true);
    ASSERT_TRUE(perform(idOf("Add Label")));
    editor->setSelection(Selection::fromTimeRange(1000, 3000));
    ASSERT_TRUE(perform(idOf("Delete")));
    settle();

    struct Step
    {
        // 0 performs nothing and checks the names as the three edits left them.
        int command;
        const char* undo;
        const char* redo;
    };
    const Step steps[] = {{0, "Undo Delete", "Redo"},
                          {0x10011, "Undo Add Label", "Redo Delete"},
                          {0x10011, "Undo Cut", "Redo Add Label"},
                          {0x10011, "Undo", "Redo Cut"},
                          {0x10012, "Undo Cut", "Redo Add Label"}};
    for (const auto& step : steps)
    {
        if (step.command != 0)
        {
            ASSERT_TRUE(perform(step.command));
        }
        settle();
        EXPECT_EQ(info(0x10011).shortName, step.undo);
        EXPECT_EQ(info(0x10012).shortName, step.redo);
        // A bare "Undo" or "Redo" means there is no step to act on, and exactly then the command
        // must be disabled.
        EXPECT_EQ(disabled(0x10011), juce::String(step.undo) == "Undo") << step.undo;
        EXPECT_EQ(disabled(0x10012), juce::String(step.redo) == "Redo") << step.redo;
        // The table itself carries the name, for menus and the key editor.
        EXPECT_EQ(commandSet.findDescription(0x10011)->name, step.undo);
    }
    // After three undos and one redo only the cut is in force: 10000 less the 100 cut samples,
    // with the 2000 deleted ones back in place.
    EXPECT_EQ(clip->getLength(), 9900);
}

TEST_F(ClipCommandsTest, RenderGoesBackOnlyToTheHostAClipCameFrom)
{
    struct Case
    {
        const char* hostName; // null: no property 1
        bool enabled;
        std::vector<std::string> calls;
    };
    // The property holds the name of the host. A missing and an empty name both leave the command
    // disabled, the application's own name only sends the clip, and a foreign name also minimises
    // the window.
    const Case cases[] = {{nullptr, false, {}},
                          {"", false, {}},
                          {"Tessiva", true, {"send"}},
                          {"Other Host", true, {"send", "minimise"}}};
    for (const auto& c : cases)
    {
        // A new clip for each case, so the property set in the case before does not carry over.
        auto clip = show(1, 1000);
        if (c.hostName != nullptr)
            clip->setProperty(1, std::string(c.hostName), false);
        host.calls.clear();
        EXPECT_EQ(disabled(0x100AD), !c.enabled) << (c.hostName ? c.hostName : "none");
        // The disabled command is performed too. It still counts as handled, and the empty list of
        // calls shows that nothing was sent.
        EXPECT_TRUE(perform(0x100AD));
        EXPECT_EQ(host.calls, c.calls) << (c.hostName ? c.hostName : "none");
    }
}

TEST_F(ClipCommandsTest, ChannelTogglesNeverDeselectTheLastSelectedChannel)
{
    struct Case
    {
        int channels;
        ChannelSelection before;
        int key; // 1 .. 10
        ChannelSelection after;
    };
    // An empty list selects each channel. A toggle that would leave the clip with no selected
    // channel is refused: on stereo, {false, true} with key 2 stays as it is, even though channels
    // 3 and up count as selected by the list, because the clip does not have them. With key 1 the
    // first channel comes back on.
    const Case cases[] = {
        {1, {}, 1, {}},                   // the only channel stays
        {1, {}, 2, {}},                   // a channel the clip lacks, with one selected
        {2, {}, 1, {false, true}},        // off while another is selected
        {2, {false, true}, 2, {false, true}}, // the last one stays on
        {2, {false, true}, 1, {true, true}},  // back on
        {2, {true, false}, 1, {true, false}},
        {2, {true}, 2, {true, false}},    // beyond the list counts as selected
        {2, {}, 10, {true, true, true, true, true, true, true, true, true, false}},
        {6, {false, false, false, false, true, false}, 5, {false, false, false, false, true, false}},
    };
    for (const auto& c : cases)
    {
        show(c.channels, 1000);
        Selection s = rectangle(100, 400, 200.0f, 900.0f);
        s.setChannelSelection(c.before);
        editor->setSelection(s);
        // The ten ids are consecutive from 0x100CA for the first channel, so key 10 is 0x100D3.
        ASSERT_TRUE(perform(0x100CA + c.key - 1));
        const Selection& now = editor->getSelection();
        EXPECT_EQ(selects(now.getChannelSelection()), selects(c.after)) << c.channels << " channels, key " << c.key;
        if (c.key == 10)
        {
            EXPECT_EQ(now.getChannelSelection().size(), 10u) << "the list grows to the tenth channel";
        }
        EXPECT_EQ(now.timeRange, (Range{100, 400})) << "the rest of the selection stays";
        EXPECT_TRUE(now.hasFrequencyRange);
    }

    // Keys 1 and 2 in turn on a stereo clip.
    show(2, 1000);
    editor->setSelection(Selection());
    // Each press starts from what the one before left: 1 goes off, 2 is refused as the last one, 1
    // comes back on, 2 goes off, and 1 is now the last one and stays.
    const std::pair<int, ChannelSelection> presses[] = {
        {1, {false, true}}, {2, {false, true}}, {1, {true, true}}, {2, {true, false}}, {1, {true, false}}};
    for (const auto& [key, expected] : presses)
    {
        ASSERT_TRUE(perform(0x100CA + key - 1));
        EXPECT_EQ(selects(editor->getSelection().getChannelSelection()), selects(expected)) << "key " << key;
    }
}

TEST_F(ClipCommandsTest, SelectionBeginAndEndToTheCursorKeepTheRangeInOrder)
{
    show(2, 10000);
    struct Case
    {
        const char* command;
        long long cursor;
        Range expected;
    };
    // Each case starts from 1000 to 2000. A begin set at 3000 passes the old end, so the old end
    // becomes the start and the result is 2000 to 3000; an end set at 500 likewise gives 500 to
    // 1000.
    const Case cases[] = {{"Set Selection Begin to Cursor", 1500, {1500, 2000}},
                          {"Set Selection Begin to Cursor", 3000, {2000, 3000}},
                          {"Set Selection End to Cursor", 1500, {1000, 1500}},
                          {"Set Selection End to Cursor", 500, {500, 1000}}};
    for (const auto& c : cases)
    {
        // Starts from a frequency band on one channel, so that dropping both can be seen in the
        // result.
        Selection s = rectangle(1000, 2000, 300.0f, 400.0f);
        s.setChannelSelection({true, false});
        editor->setSelection(s);
        editor->setCursorPosition(c.cursor, true, true);
        ASSERT_TRUE(perform(idOf(c.command)));
        const Selection& now = editor->getSelection();
        EXPECT_EQ(now.timeRange, c.expected) << c.command << " at " << c.cursor;
        EXPECT_TRUE(now.hasTimeRange);
        EXPECT_FALSE(now.hasFrequencyRange) << "a plain time range on all channels";
        EXPECT_TRUE(now.getChannelSelection().empty());
    }
}

TEST_F(ClipCommandsTest, CursorAndSelectionStepsFollowTheViewAndTheRate)
{
    const long long length = 441000;
    show(1, static_cast<int>(length));
    editor->setViewTimeRange({0, length});
    // One step is the number of samples that a pixel covers, rounded down to a whole number.
    const long long step = length / editor->getViewBounds().getWidth();
    // With a step of one the cases below could not tell a step by pixel from the smallest step of
    // one sample.
    ASSERT_GT(step, 1);
    struct Case
    {
        const char* command;
        long long from;
        long long expected;
    };
    // A jump is twenty steps. Rewind goes back a fifth of a second, 44100 / 5 = 8820 samples, so
    // from 4410 it would land at -4410 and is held at 0.
    const Case cases[] = {
        {"Move Cursor Rightwards", 1000, 1000 + step},
        {"Move Cursor Leftwards", 1000, 1000 - step},
        {"Jump Cursor Rightwards", 1000, 1000 + 20 * step},
        {"Jump Cursor Leftwards", 100, 0},
        {"Rewind", 4410, 0},                  // 0.1 s back by a fifth of a second
        {"Rewind", 20000, 20000 - 8820},
        {"Fast Forward", length - 100, length}, // stops at the end
        {"Move Cursor to End", 5, length},
        {"Move Cursor to Begin", 500, 0},
    };
    for (const auto& c : cases)
    {
        editor->setCursorPosition(c.from, true, true);
        ASSERT_TRUE(perform(idOf(c.command)));
        EXPECT_EQ(editor->getCursorPosition(), c.expected) << c.command << " from " << c.from;
    }

    // A view with fewer samples than pixels moves by exactly one sample.
    editor->setViewTimeRange({2000, 2500});
    // The view's 500 samples divided by its larger width in pixels give 0 in whole numbers, yet
    // the cursor must not stand still: 2200 goes to 2199.
    editor->setCursorPosition(2200, false, false);
    ASSERT_TRUE(perform(idOf("Move Cursor Leftwards")));
    EXPECT_EQ(editor->getCursorPosition(), 2199);

    // Adjusting moves the edge at the cursor and the cursor with it.
    editor->setSelection(Selection::fromTimeRange(2100, 2300));
    // The cursor sits on the end of the selection, so it is the end that the adjustments move and
    // the start stays at 2100.
    editor->setCursorPosition(2300, false, false);
    ASSERT_TRUE(perform(idOf("Adjust Selection Rightwards")));
    EXPECT_EQ(editor->getSelection().timeRange, (Range{2100, 2301}));
    ASSERT_TRUE(perform(idOf("Adjust Selection to End")));
    EXPECT_EQ(editor->getSelection().timeRange, (Range{2100, length}));
    EXPECT_EQ(editor->getCursorPosition(), length);
    ASSERT_TRUE(perform(idOf("Select All")));
    EXPECT_EQ(editor->getSelection().timeRange, (Range{0, length}));
    // Select All leaves the cursor at the start of the clip, where the step before had put it at
    // the end.
    EXPECT_EQ(editor->getCursorPosition(), 0);
    ASSERT_TRUE(perform(idOf("De-select all")));
    EXPECT_FALSE(editor->getSelection().hasTimeRange);
}

TEST_F(ClipCommandsTest, LabelsAreFoundInBothDirections)
{
    auto clip = show(1, 100000);
    for (long long p : {20000LL, 50000LL})
    {
        editor->setCursorPosition(p, true, true);
        ASSERT_TRUE(perform(idOf("Add Label")));
    }
    editor->setSelection(Selection::fromTimeRange(70000, 80000));
    ASSERT_TRUE(perform(idOf("Add Region Marker")));
    // From 49000 the first move back finds 20000, and the second finds nothing earlier and stays.
    // Going forward, the start of the region at 70000 counts as a label after 50000, and past it
    // the cursor stays again.
    const std::pair<const char*, long long> moves[] = {{"Move Cursor to Previous Label", 20000},
                                                       {"Move Cursor to Previous Label", 20000},
                                                       {"Move Cursor to Next Label", 50000},
                                                       {"Move Cursor to Next Label", 70000},
                                                       {"Move Cursor to Next Label", 70000}};
    editor->setCursorPosition(49000, true, true);
    for (const auto& [command, expected] : moves)
    {
        ASSERT_TRUE(perform(idOf(command)));
        EXPECT_EQ(editor->getCursorPosition(), expected) << command;
    }
    const auto regions = clip->getAnchorList({AnchorType::Region});
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions.front()->getLength(), 10000);
}

TEST_F(ClipCommandsTest, ToolsViewsSwitchesAndPlaybackFollowTheirRules)
{
    auto clip = show(2, 44100);
    // Spectral tools need a spectral view.
    for (const char* name : {"Frequency Range Selection", "Brush Selection", "Magic Wand Selection"})
        EXPECT_TRUE(disabled(idOf(name))) << name;
    ASSERT_TRUE(perform(idOf("View Spectrogram")));
    EXPECT_EQ(editor->getViewMode(), ClipEditor::Spectrogram);
    // A new view mode changes which tools can be used, so the host is told to refresh its command
    // bar.
    EXPECT_EQ(host.calls.back(), "command bar");
    EXPECT_TRUE(ticked(idOf("View Spectrogram")));
    EXPECT_FALSE(ticked(idOf("View Waveplot")));
    EXPECT_FALSE(disabled(idOf("Brush Selection")));
    ASSERT_TRUE(perform(idOf("Brush Selection")));
    EXPECT_EQ(editor->getToolType(), ClipEditor::BrushSelection);
    EXPECT_TRUE(editor->isToolActive());
    EXPECT_TRUE(ticked(idOf("Brush Selection")));
    EXPECT_FALSE(ticked(idOf("Time Range Selection")));
    ASSERT_TRUE(perform(idOf("Time Range Selection")));
    // Time range selection is the editor's plain state, so choosing it means that no tool is
    // active.
    EXPECT_FALSE(editor->isToolActive());

    // The two editing switches tick and flip.
    const bool splices = clip->smoothSplices;
    EXPECT_EQ(ticked(idOf("Automatic Splice De-click")), splices);
    ASSERT_TRUE(perform(idOf("Automatic Splice De-click")));
    EXPECT_EQ(clip->smoothSplices, !splices);
    EXPECT_EQ(ticked(idOf("Automatic Splice De-click")), !splices);
    ASSERT_TRUE(perform(idOf("Automatically Expand to Zero Crossings")));
    EXPECT_TRUE(clip->zeroCrossingExpansion);
    EXPECT_TRUE(ticked(idOf("Automatically Expand to Zero Crossings")));

    // Histories.
    EXPECT_TRUE(disabled(idOf("Select Previous")));
    EXPECT_TRUE(disabled(idOf("View Previous")));
    // One stored selection gives Select Previous somewhere to go, while nothing lies ahead for
    // Select Next until a step back has been made.
    editor->storeSelectionToHistory(editor->getSelection());
    EXPECT_FALSE(disabled(idOf("Select Previous")));
    EXPECT_TRUE(disabled(idOf("Select Next")));

    // Pastes need a clip on the clipboard.
    EXPECT_TRUE(disabled(idOf("Paste")));
    editor->setSelection(Selection::fromTimeRange(0, 100));
    // Fills the fixture's clipboard, which is what enables the three pastes checked next.
    ASSERT_TRUE(perform(idOf("Copy")));
    for (const char* name : {"Paste", "Overwrite Paste", "Mix Paste"})
        EXPECT_FALSE(disabled(idOf(name))) << name;

    // Harmonics never go below one.
    const std::pair<const char*, int> harmonics[] = {{"Decrease Number of Harmonics", 1},
                                                     {"Increase Number of Harmonics", 2},
                                                     {"Increase Number of Harmonics", 3},
                                                     {"Decrease Number of Harmonics", 2},
                                                     {"Decrease Number of Harmonics", 1}};
    for (const auto& [name, count] : harmonics)
    {
        ASSERT_TRUE(perform(idOf(name)));
        EXPECT_EQ(editor->getSelection().getHarmonics(), count) << name;
    }

    // Without an engine the transport is disabled; playback goes through the
    // view.
    for (const char* name : {"Play from Cursor Position", "Stop", "Pause"})
        EXPECT_TRUE(disabled(idOf(name))) << name;
    host.calls.clear();
    for (const char* name : {"Play from Cursor Position", "Play without Filtering", "Play All"})
        ASSERT_TRUE(perform(idOf(name)));
    // Playing from the cursor asks for filtering, its sibling does not, and Play All asks for the
    // whole clip without filtering.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"play filtered", "play", "play all"}));
    ASSERT_TRUE(perform(idOf("Play Looped")));
    EXPECT_TRUE(editor->getLoopToggleState());
    EXPECT_TRUE(ticked(idOf("Play Looped")));

    // View commands.
    editor->setSelection(Selection::fromTimeRange(1000, 5000));
    ASSERT_TRUE(perform(idOf("View Selection")));
    EXPECT_EQ(editor->getViewRange(), (Range{1000, 5000}));
    ASSERT_TRUE(perform(idOf("View All Horizontally")));
    EXPECT_EQ(editor->getViewRange(), (Range{0, 44100}));
    EXPECT_TRUE(disabled(idOf("View Previous"))) << "view commands store no history";
    // Places the cursor away from the middle, so the check after zooming shows that the cursor
    // stays in view.
    editor->setCursorPosition(10000, false, false);
    ASSERT_TRUE(perform(idOf("Zoom In Horizontally")));
    // Zooming in halves the visible length, 44100 to 22050, and zooming out doubles it again to
    // the whole clip.
    EXPECT_EQ(editor->getViewRange().getLength(), 22050);
    EXPECT_TRUE(editor->getViewRange().contains(10000));
    ASSERT_TRUE(perform(idOf("Zoom Out Horizontally")));
    EXPECT_EQ(editor->getViewRange().getLength(), 44100);
    // Belongs to the visualizer of the present view mode, which is still the spectrogram chosen at
    // the start.
    const auto defaultRange = editor->getCurrentVisualizer().getVerticalViewDefaultRange();
    ASSERT_TRUE(perform(idOf("Zoom In Vertically")));
    EXPECT_NE(editor->getCurrentVisualizer().getVerticalRange(), defaultRange);
    ASSERT_TRUE(perform(idOf("View All Vertically")));
    EXPECT_EQ(editor->getCurrentVisualizer().getVerticalRange(), defaultRange);
    // Stored directly, because none of the view commands performed so far has put an entry in the
    // history.
    editor->storeViewToHistory({0, 1000});
    EXPECT_FALSE(disabled(idOf("View Previous")));

    // The view's own operations.
    host.calls.clear();
    for (const char* name : {"Save", "Save As...", "Save Selection As...", "Save Regions to Files...",
                             "Edit Properties...", "Create Clip from Selection", "Insert Silence...",
                             "Crop Automatically...", "Remove Silence Automatically...",
                             "Automatic Track Splitting...", "Convert Sample Format..."})
        ASSERT_TRUE(perform(idOf(name))) << name;
    // The export range is the selection made for View Selection, which is still in place. Both
    // automatic edits use one host call and are told apart by the command id they pass.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"save", "save as", "export 1000 5000", "regions", "properties",
                                                    "new clip", "silence",
                                                    "auto edit " + std::to_string(idOf("Crop Automatically...")),
                                                    "auto edit " +
                                                        std::to_string(idOf("Remove Silence Automatically...")),
                                                    "track split", "convert"}));
}

TEST_F(ClipCommandsTest, TheSwitchesAreKeptInTheUserSettings)
{
    testsupport::TemporaryFolder folder("velk-clipcommands");
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings(juce::File(folder.file("settings.xml")), options);
    // A second command object on the fixture's editor and host, this time with a settings file to
    // write to.
    ClipViewCommands withSettings(*editor, host,
                                  ClipViewCommands::Services{&commandSet, &clipboard, &plugins, &settings, nullptr});
    auto clip = show(1, 100);
    // Given a known value first, so that flipping the switch must store false.
    clip->smoothSplices = true;
    juce::ApplicationCommandTarget::InvocationInfo splice(idOf("Automatic Splice De-click"));
    juce::ApplicationCommandTarget::InvocationInfo zero(idOf("Automatically Expand to Zero Crossings"));
    ASSERT_TRUE(withSettings.perform(splice));
    ASSERT_TRUE(withSettings.perform(zero));
    EXPECT_TRUE(settings.containsKey("SpliceTaskel"));
    // The default handed in is the opposite of the expected value, here and in the check after the
    // next, so a key that was not written cannot pass.
    EXPECT_FALSE(settings.getBoolValue("SpliceTaskel", true));
    EXPECT_TRUE(settings.getBoolValue("ZeroCrossingExpansion", false));
}

// The main road from the keyboard's commands on a 24-bit WAV: after each
// step the clip is written with the WAV writer, and ffmpeg's decoding of it
// must equal ffmpeg's decoding of the file sox builds for that step.
TEST_F(ClipCommandsTest, TheKeyboardMainRoadEqualsWhatSoxBuilds)
{
    VELK_NEED_TOOLS("sox", "ffmpeg");
    testsupport::TemporaryFolder folder("velk-mainroad");
    ASSERT_TRUE(folder.valid());
    const auto path = [&](const std::string& name) { return quoted(folder.file(name)); };
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    const long long length = 88200, cutAt = 60000;
    // Samples of 24 bits fit a 32-bit float without rounding, which is why the decoded values can
    // be compared for equality.
    ASSERT_TRUE(run("sox -r 44100 -c 2 -n -b 24 " + path("a.wav") + " synth 2 sine 440 sine 660 vol 0.5"));
    // The suffix s makes sox count samples and not seconds, so the files are divided exactly at
    // sample 60000.
    ASSERT_TRUE(run("sox " + path("a.wav") + " " + path("head.wav") + " trim 0 " + std::to_string(cutAt) + "s"));
    ASSERT_TRUE(run("sox " + path("a.wav") + " " + path("tail.wav") + " trim " + std::to_string(cutAt) + "s"));
    // The tail comes first, because the part cut from the end is pasted at the beginning.
    ASSERT_TRUE(run("sox " + path("tail.wav") + " " + path("head.wav") + " " + path("pasted.wav")));
    ASSERT_TRUE(run("sox " + path("a.wav") + " " + path("empty.wav") + " trim 0 0s"));

    auto clip = soxclips::openClip(folder.file("a.wav"), formats);
    ASSERT_NE(clip, nullptr);
    show(clip);
    ASSERT_EQ(clip->getLength(), length);
    int copies = 0;
    // Settles, writes the clip to a new numbered file and compares the decoded values with the
    // reference. An assertion that fails in here leaves only the lambda, so the steps after it
    // still run.
    const auto expectClipEquals = [&](const std::string& reference, const std::string& step) {
        settle();
        const std::string copy = folder.file("step" + std::to_string(++copies) + ".wav");
        ASSERT_TRUE(soxclips::writeWav(*clip, copy, formats)) << step;
        const auto ours = soxclips::decodeF32(copy, folder);
        const auto theirs = soxclips::decodeF32(folder.file(reference), folder);
        ASSERT_EQ(ours.size(), theirs.size()) << step;
        size_t differing = 0, first = 0;
        // Counts the differing values and remembers the index of the first, as the counter is
        // still 0 only at the first mismatch.
        for (size_t i = 0; i < ours.size(); ++i)
            if (ours[i] != theirs[i] && differing++ == 0)
                first = i;
        EXPECT_EQ(differing, 0u) << step << ": samples differ from " << reference << ", first at value " << first
                                 << " (" << (differing ? ours[first] : 0.0f) << " against "
                                 << (differing ? theirs[first] : 0.0f) << ")";
    };
    // Performs the command by its name in the table and lets the clip settle; actual key presses
    // are sent in the test with KeyTarget.
    const auto key = [&](const char* name) {
        ASSERT_TRUE(perform(idOf(name))) << name;
        settle();
    };

    // Splices are kept exact: no de-click at the edit points.
    if (clip->smoothSplices)
        key("Automatic Splice De-click");
    // The command flips the switch, so it was performed only if the switch was on. With
    // de-clicking left on, samples around the edit points could differ from sox's hard joins.
    ASSERT_FALSE(clip->smoothSplices);
    expectClipEquals("a.wav", "opened");

    key("Move Cursor Rightwards");
    // From the start of the clip one step leads to the visible length divided by the width of the
    // view.
    EXPECT_EQ(editor->getCursorPosition(), editor->getViewRange().getLength() / editor->getViewBounds().getWidth());
    editor->setCursorPosition(cutAt, true, true);
    key("Add Label");
    key("Move Cursor to End");
    EXPECT_EQ(editor->getCursorPosition(), length);
    key("Move Cursor to Previous Label");
    EXPECT_EQ(editor->getCursorPosition(), cutAt);
    expectClipEquals("a.wav", "cursor moves and a label");

    // Nothing is selected yet, so the selection grows from the cursor at 60000 to the end of the
    // clip.
    key("Adjust Selection to End"); // Shift+End
    EXPECT_EQ(editor->getSelection().timeRange, (Range{cutAt, length}));
    // Takes 28200 frames, 88200 less 60000, to the clipboard and leaves the head.
    key("Cut");
    expectClipEquals("head.wav", "cut to the end");
    key("Move Cursor to Begin");
    EXPECT_EQ(editor->getCursorPosition(), 0);
    key("Paste");
    expectClipEquals("pasted.wav", "pasted at the start");
    EXPECT_EQ(info(0x10011).shortName, "Undo Paste");
    key("Undo");
    expectClipEquals("head.wav", "paste undone");
    key("Undo");
    expectClipEquals("a.wav", "cut undone");
    // After two undos a single redo brings back the older of the two steps, so the clip is cut
    // again but the paste stays undone.
    key("Redo");
    expectClipEquals("head.wav", "cut redone");
    key("Select All");
    key("Delete");
    expectClipEquals("empty.wav", "everything deleted");
    // Asked of the clip itself as well, since the comparison before it went through a written
    // file.
    EXPECT_EQ(clip->getLength(), 0);
}

// The target as the view is: the application's command manager finds it
// for a key press through the table's default keys.
struct KeyTarget : juce::Component, juce::ApplicationCommandTarget
{
    // Set after construction, because the command object is given the target's address and the
    // target needs the command object. It must be set before the manager is handed the target, as
    // the methods below use it unchecked.
    ClipViewCommands* commands = nullptr;
    // Ends the chain of targets here, so the test sees what this target alone accepts.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<int>& ids) override { commands->getAllCommands(ids); }
    void getCommandInfo(int id, juce::ApplicationCommandInfo& i) override { commands->getCommandInfo(id, i); }
    bool perform(const InvocationInfo& i) override { return commands->perform(i); }
};

TEST_F(ClipCommandsTest, KeysOfTheTableReachTheCommandsThroughTheCommandManager)
{
    KeyTarget target;
    // A second command object, as the fixture's own has no command target to go with the manager.
    ClipViewCommands keyed(*editor, host,
                           ClipViewCommands::Services{&commandSet, &clipboard, &plugins, nullptr, &target});
    target.commands = &keyed;
    manager.setFirstCommandTarget(&target);
    keyed.updateCommandStatus();
    auto clip = show(2, 20000);
    clip->smoothSplices = false;
    // Sends the key through the manager's key mappings, which find the command by its default key,
    // and tells whether the key was taken.
    const auto press = [&](int code, int modifiers) {
        const bool taken = manager.getKeyMappings()->keyPressed(juce::KeyPress(code, modifiers, 0), &target);
        settle();
        return taken;
    };
    constexpr int cmd = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;

    editor->setCursorPosition(5000, true, true);
    ASSERT_TRUE(press(juce::KeyPress::endKey, shift));
    EXPECT_EQ(editor->getSelection().timeRange, (Range{5000, 20000}));
    ASSERT_TRUE(press('x', cmd));
    // The 15000 samples from the cursor to the end are cut, which leaves 5000.
    EXPECT_EQ(clip->getLength(), 5000);
    ASSERT_TRUE(press(juce::KeyPress::homeKey, 0));
    ASSERT_TRUE(press('v', cmd));
    // The cut samples go in at the start: 5000 and 15000 make 20000 again.
    EXPECT_EQ(clip->getLength(), 20000);
    ASSERT_TRUE(press('z', cmd));
    EXPECT_EQ(clip->getLength(), 5000);
    ASSERT_TRUE(press('y', cmd));
    EXPECT_EQ(clip->getLength(), 20000);
    ASSERT_TRUE(press('1', 0));
    ASSERT_TRUE(press('2', 0));
    // Key 1 switches the first channel off; key 2 is then refused, as it would switch off the last
    // one.
    EXPECT_EQ(selects(editor->getSelection().getChannelSelection()), selects({false, true}));
    ASSERT_TRUE(press('a', cmd));
    ASSERT_TRUE(press(juce::KeyPress::deleteKey, 0));
    EXPECT_EQ(clip->getLength(), 0);
    // A disabled command takes no key: nothing to cut in an empty clip.
    EXPECT_FALSE(press('x', cmd));
    // The target is a local variable while the manager belongs to the fixture and lives longer, so
    // the pointer is taken back before the target is destroyed.
    manager.setFirstCommandTarget(nullptr);
}
} // namespace

// The two export commands write through their save panel; a cancelled panel
// writes nothing and a file that cannot be written is reported.
TEST_F(ClipCommandsTest, ExportCommandsWriteTheChosenFiles)
{
    show(2, 44100);
    Selection selection = Selection::fromTimeRange(100, 900);
    selection.setChannelSelection(ChannelSelection{false, true});
    editor->setSelection(selection);
    // Enters a step named Cut in the undo list without changing samples, so the audit trail has
    // one step to report, with a selection attached.
    editor->getClip()->initChange(true, "Cut",
                                  audio::AudioClipCommandInfo::create(audio::AudioClipCommandId::Cut, selection, nullptr));
    editor->getClip()->commitChange();
    const auto folder = juce::File::createTempFile("exports");
    // createTempFile only picks an unused name, so the folder has to be created before files can
    // go into it.
    ASSERT_TRUE(folder.createDirectory());
    // The path the panel will answer with, captured by reference so that each case can set its
    // own; empty stands for a cancelled panel.
    std::string answer;
    std::vector<std::string> titles;
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode mode) {
        titles.push_back(chooser.title + " " + std::to_string(int(mode)) + " " + chooser.filters.front().getDescription());
        if (answer.empty())
            return false;
        chooser.results.push_back(answer);
        return true;
    };
    // The folder named missing does not exist, so writing the last file fails and exactly one
    // error is expected, while a cancelled panel causes none.
    const struct
    {
        const char* command;
        std::string file;
        bool written;
        size_t errors;
    } cases[] = {
        {"Export Selection File...", "", false, 0},
        {"Export Selection File...", folder.getChildFile("s.tvsel").getFullPathName().toStdString(), true, 0},
        {"Export Audit Trail...", folder.getChildFile("a.html").getFullPathName().toStdString(), true, 0},
        {"Export Audit Trail...", folder.getChildFile("missing/a.html").getFullPathName().toStdString(), false, 1},
    };
    for (const auto& c : cases)
    {
        // The inner parentheses make a std::string first, as two C strings cannot be added.
        SCOPED_TRACE(c.command + (" " + c.file));
        answer = c.file;
        host.errors.clear();
        EXPECT_FALSE(disabled(idOf(c.command)));
        EXPECT_TRUE(perform(idOf(c.command)));
        EXPECT_EQ(host.errors.size(), c.errors);
        if (!c.file.empty())
            EXPECT_EQ(juce::File(c.file).existsAsFile(), c.written);
    }
    // The 2 in the title is the chooser's mode as an integer, followed by the description of its
    // first filter.
    EXPECT_EQ(titles.front(), "Export Selection File 2 Selection File");
    EXPECT_EQ(titles.back(), "Export Audit Trail 2 HTML File");
    // Reads the file back with the clip's own format, so the range returned is in the same samples
    // as the one exported.
    const auto back = SelectionFile::read(files::File(folder.getChildFile("s.tvsel").getFullPathName().toStdString()),
                                          editor->getClip()->getAudioFormat());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->timeRange, (Range{100, 900}));
    EXPECT_EQ(back->getChannelSelection(), (ChannelSelection{false, true}));
    // The audit trail also leaves a selection file beside the page, named after the number and
    // name of the step.
    EXPECT_TRUE(folder.getChildFile("Step 1 - Cut.tvsel").existsAsFile());
    folder.deleteRecursively();
}
