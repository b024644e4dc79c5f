// The wave editor's further effects as a user applies them in the built
// editor: a sox-made file opened from the command line, a selection handed
// over by a second launch, the effect picked from the real menu bar with the
// mouse, a value typed or clicked in its apply window, Return, then Ctrl+S.
// The saved file, read back by sox, equals the same processor kind with the
// same settings applied headless by the apply task over the same range, and
// the apply is one undo step.

#include "Applications/Tessiva/ShellFiles.h"
#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"
#include "core/tests/support/ExternalTools.h"
#include "document/ApplyProcessorTask.h"
#include "document/ClipCommand.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/dynamics/PhaseRotation.h"
#include "dsp/dynamics/RandomAccessAudioProcessor.h"
#include "dsp/dynamics/TimeScaleModification.h"
#include "dsp/restoration/SourceSeparation.h"
#include "dsp/restoration/tests/support/StemModels.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/RecoverProcessor.h"
#include "effects/more/RemixProcessor.h"
#include "effects/more/SignalGeneratorProcessor.h"
#include "effects/more/TransposeProcessor.h"
#include "effects/more/VolumeCurveProcessor.h"
#include "effects/more/tests/support/CancellerJudge.h"
#include "effects/more/tests/support/MoreTestSupport.h"
#include "engine/ui/ChainAddMenu.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "effects/more/VolumeProcessor.h"
#include "waveeditor/AuditTrail.h"
#include "waveeditor/ClipViewParts.h"
#include "waveeditor/tests/support/ClipFileIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace velk
{
namespace
{
namespace fs = std::filesystem;
namespace ids = audio::processor_ids;
using audio::BaseAudioProcessor;

constexpr int rate = 48000;
const juce::Colour contentColour(0xff454954);

class EffectsFromTheMenu;

// One effect as the user applies it, and the same settings headless.
struct Row
{
    const char* name;
    // The sox arguments after the output file: 48 kHz stereo float.
    std::vector<std::string> fixture;
    const char* menu;
    const char* item;
    UUID identifier;
    // Frames; begin == end: no selection, the cursor at the clip's start.
    long long begin, end;
    // What the user does in the apply window before Return.
    std::function<void(EffectsFromTheMenu&, const std::string& window)> edit;
    std::function<void(BaseAudioProcessor&)> settings;
    long long lengthChange; // of the clip, -1: not checked
    // Doderedo's noise floor (-96 dB under the envelope) is seeded per
    // instance, so two of them differ by that much.
    float tolerance = 1e-6f;
    // The user clicks "Process": Return goes to the control with the focus,
    // and a click in a panel can leave it on the header's preset arrow,
    // which takes Return for itself. False: Return.
    bool clickProcess = true;
    // The generator's noise: each instance seeds its own, so the inserted
    // frames [begin, begin + lengthChange) and the splices' smoothing around
    // them are judged by `measure` alone and only the rest is compared.
    bool unseeded = false;
    // Outside judges run on the saved file (after the comparison), beside
    // the apply task's result.
    std::function<void(EffectsFromTheMenu&, const fs::path& saved, const audio::Signal32& expected)> measure = {};
    // What the row needs before the editor starts (model files).
    std::function<void(EffectsFromTheMenu&)> prepare = {};
    // Opened from a processor state file of the row's settings picked with
    // "Open..." in the File menu, instead of the row's menu item.
    bool fromStateFile = false;
    // The panel sets the processor up when it opens (the pitch correction
    // detects its curve): the headless side opens it too.
    bool panelSetsUp = false;
    // The range and the effect come from the step files of an audit trail
    // exported from a clip of the fixture with the row's step: its selection
    // file handed over by a second launch, its processor state file opened
    // with "Open...".
    bool fromAuditTrail = false;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name;
}

std::vector<char> bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EffectsFromTheMenu : public editortest::EditorProgramTest, public ::testing::WithParamInterface<Row>
{
public:
    void SetUp() override
    {
        editortest::EditorProgramTest::SetUp();
        VELK_NEED_TOOLS("sox");
        dumpFile = temp.path() / "components.txt";
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_COMPONENT_DUMP", dumpFile.string()));
        audio::registerMoreEffects();
    }

    juce::Rectangle<int> component(const std::string& name, int milliseconds = 20000)
    {
        return waitForComponent(dumpFile, name, milliseconds);
    }

    // The entries directly in the named menu of the menu bar, as the
    // program's dump lists them: text, and whether it can be picked.
    std::vector<std::pair<std::string, bool>> menuItems(const std::string& menu) const
    {
        std::vector<std::pair<std::string, bool>> items;
        const std::string prefix = "menu " + menu + " > ";
        std::ifstream in(dumpFile);
        for (std::string line; std::getline(in, line);)
        {
            line = line.substr(0, line.find('\t'));
            if (line.rfind(prefix, 0) != 0 || line.find(" > ", prefix.size()) != std::string::npos)
                continue;
            auto text = line.substr(prefix.size());
            const std::string off = " (disabled)";
            const bool disabled = text.size() > off.size() && text.compare(text.size() - off.size(), off.size(), off) == 0;
            if (disabled)
                text.resize(text.size() - off.size());
            items.emplace_back(text, !disabled);
        }
        return items;
    }

    // The menu bar's names in their order.
    std::vector<std::string> menuNames() const
    {
        std::vector<std::string> names;
        std::ifstream in(dumpFile);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("menu ", 0) == 0)
            {
                const auto name = line.substr(5, line.find(" > ") - 5);
                if (std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
            }
        return names;
    }

    // The entry starting with the text, as the dump lists it; empty without.
    std::string menuEntry(const std::string& start) const { return editortest::menuEntry(dumpFile, start); }

    // The centres of the menu bar's names in the window, from a picture of
    // the bar: runs of columns with text, apart by more than a word's gap.
    std::vector<juce::Point<int>> menuBarCentres(const std::string& id)
    {
        const auto shot = uitest::screenshot(id);
        int bottom = 0;
        while (bottom < 60 && !uitest::near(shot.getPixelAt(shot.getWidth() / 2, bottom), contentColour, 3))
            ++bottom;
        const auto bar = shot.getPixelAt(shot.getWidth() - 4, bottom / 2);
        std::vector<juce::Point<int>> centres;
        int runStart = -1, lastInk = -100;
        for (int x = 0; x < shot.getWidth(); ++x)
        {
            bool ink = false;
            for (int y = 3; y < bottom - 3 && !ink; ++y)
                ink = !uitest::near(shot.getPixelAt(x, y), bar, 60);
            if (!ink)
                continue;
            if (x - lastInk > 10)
            {
                if (runStart >= 0)
                    centres.push_back({(runStart + lastInk) / 2, bottom / 2});
                runStart = x;
            }
            lastInk = x;
        }
        if (runStart >= 0)
            centres.push_back({(runStart + lastInk) / 2, bottom / 2});
        return centres;
    }

    // The user's way to an item: a click on the menu's name in the bar, the
    // item found as the menu highlights it (Down from the top, as many times
    // as enabled entries come before it), and a click on it.
    void pickFromMenuBar(const std::string& id, const std::string& menu, const std::string& item)
    {
        std::vector<std::string> names;
        jacktest::waitFor([&] { return !(names = menuNames()).empty(); }, 20000);
        const auto at = std::find(names.begin(), names.end(), menu);
        ASSERT_NE(at, names.end()) << "no menu " << menu;
        const auto items = menuItems(menu);
        int downs = 0;
        bool found = false;
        for (const auto& [text, enabled] : items)
        {
            if (text == item)
            {
                ASSERT_TRUE(enabled) << "\"" << item << "\" is disabled in " << menu;
                found = true;
                break;
            }
            downs += enabled ? 1 : 0;
        }
        ASSERT_TRUE(found) << "no \"" << item << "\" in " << menu;
        uitest::xdotool({"windowactivate", "--sync", id});
        const auto centres = menuBarCentres(id);
        ASSERT_EQ(centres.size(), names.size()) << "names seen in the menu bar";
        const auto name = centres[size_t(at - names.begin())];
        click(id, name.x, name.y);
        const auto popup = component("menu", 10000);
        ASSERT_FALSE(popup.isEmpty()) << "the " << menu << " menu did not open";
        // The menu as it opened, once its picture stands still.
        juce::Image plain;
        jacktest::waitFor(
            [&] {
                const auto previous = plain;
                uitest::pump(200);
                plain = uitest::screenshot("root").getClippedImage(popup);
                return previous.isValid() && uitest::sameImage(previous, plain);
            },
            10000);
        // The highlighted row: the one whose pixels changed across the menu.
        const auto highlighted = [&] {
            const auto lit = uitest::screenshot("root").getClippedImage(popup);
            juce::Range<int> lines;
            for (int y = 0; y < popup.getHeight(); ++y)
            {
                int changed = 0;
                for (int x = 0; x < popup.getWidth(); ++x)
                    changed += lit.getPixelAt(x, y) != plain.getPixelAt(x, y) ? 1 : 0;
                if (changed > popup.getWidth() / 2)
                    lines = lines.isEmpty() ? juce::Range<int>(y, y + 1) : lines.getUnionWith(y);
            }
            return lines.getLength() >= 8 && lines.getLength() <= 60 ? lines : juce::Range<int>();
        };
        // One Down at a time, each until the highlight has moved on to the
        // next entry: a loaded editor takes the keys late, and a picture
        // taken while some are still queued shows an entry above the item.
        juce::Range<int> row;
        for (int i = 0; i <= downs; ++i)
        {
            const auto before = row;
            uitest::xdotool({"key", "Down"});
            jacktest::waitFor(
                [&] {
                    row = highlighted();
                    return !row.isEmpty() && (before.isEmpty() || row.getStart() > before.getStart());
                },
                10000);
            ASSERT_TRUE(!row.isEmpty() && (before.isEmpty() || row.getStart() > before.getStart()))
                << "Down " << i + 1 << " of " << downs + 1 << " did not move the highlight down the " << menu
                << " menu: the row at " << row.getStart() << " to " << row.getEnd() << ", before at "
                << before.getStart();
        }
        uitest::xdotool({"mousemove", std::to_string(popup.getX() + popup.getWidth() / 3),
                         std::to_string(popup.getY() + row.getStart() + row.getLength() / 2)});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        uitest::pump(300);
    }

    // The names of the windows shown, one a line.
    static std::string shownWindows()
    {
        std::string names;
        uitest::run({"xdotool", "search", "--onlyvisible", "--name", ".", "getwindowname", "%@"}, &names, 5000);
        return names;
    }

    // A value typed into a slider's text box (at its right end, or below
    // it), committed with Return.
    void typeIntoSlider(const std::string& window, const std::string& slider, const std::string& value,
                        bool boxBelow = false)
    {
        const auto bounds = component(slider);
        ASSERT_FALSE(bounds.isEmpty()) << "no " << slider;
        uitest::xdotool({"windowactivate", "--sync", window});
        const auto box = boxBelow ? juce::Point<int>(bounds.getCentreX(), bounds.getBottom() - 10)
                                  : juce::Point<int>(bounds.getRight() - 30, bounds.getCentreY());
        uitest::xdotool({"mousemove", std::to_string(box.x), std::to_string(box.y)});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        uitest::pump(500);
        uitest::xdotool({"key", "End"});
        for (int i = 0; i < 16; ++i)
            uitest::xdotool({"key", "BackSpace"});
        uitest::xdotool({"type", "--delay", "40", "--", value});
        uitest::pump(300);
        uitest::xdotool({"key", "Return"});
        uitest::pump(500);
    }

    void clickComponent(const std::string& name)
    {
        const auto bounds = component(name);
        ASSERT_FALSE(bounds.isEmpty()) << "no " << name;
        uitest::xdotool({"mousemove", std::to_string(bounds.getCentreX()), std::to_string(bounds.getCentreY())});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        uitest::pump(500);
    }


    // The volume curve drawn as two points, each a press on the curve's line
    // of 100 %: one dragged past the range's start (it stops there, and
    // snaps to 100 %), one near the end dragged past the end and below 0 %
    // (it stops at both).
    void drawFadeOut()
    {
        const auto host = component("waveformHost");
        ASSERT_FALSE(host.isEmpty()) << "no waveform host";
        const int unity = host.getY() + host.getHeight() / 2;
        drag({host.getX() + 40, unity}, {host.getX() - 50, unity});
        drag({host.getRight() - 40, unity}, {host.getRight() + 50, host.getBottom() + 50});
    }

    // The combo box's list opened with a click, the item `steps` below the
    // chosen one taken with the keys.
    void stepCombo(const std::string& name, int steps)
    {
        clickComponent(name);
        ASSERT_FALSE(component("menu", 10000).isEmpty()) << "the list of " << name << " did not open";
        for (int i = 0; i < steps; ++i)
            uitest::xdotool({"key", "Down"});
        uitest::xdotool({"key", "Return"});
        uitest::pump(500);
    }

    // The float samples of a sound file, one vector per channel, as sox
    // reads it.
    audio::Signal32 samplesOf(const fs::path& file)
    {
        const auto raw = temp.path() / (file.stem().string() + "-read.f32");
        std::string channels;
        EXPECT_EQ(uitest::run({"soxi", "-c", file.string()}, &channels), 0);
        const int n = std::max(1, std::atoi(channels.c_str()));
        EXPECT_EQ(uitest::run({"sox", file.string(), "-t", "f32", raw.string()}), 0) << file;
        const auto bytes = bytesOf(raw);
        const int frames = int(bytes.size() / (4 * size_t(n)));
        std::vector<float> interleaved(size_t(frames) * size_t(n));
        std::memcpy(interleaved.data(), bytes.data(), interleaved.size() * 4);
        audio::Signal32 s(n, frames);
        for (int c = 0; c < n; ++c)
            for (int i = 0; i < frames; ++i)
                s.getWritePointer(c)[i] = interleaved[size_t(i) * size_t(n) + size_t(c)];
        return s;
    }

    // The same kind from the factory with the row's settings, through the
    // apply task over a copy of the input, splices smoothed as the editor's
    // default does.
    audio::Signal32 headless(const audio::Signal32& input, const Row& row)
    {
        auto clip = cliptest::makeClip(input, double(rate));
        audio::EngineProcessorFactory factory(nullptr, nullptr);
        auto processor = factory.createProcessor(row.identifier);
        EXPECT_NE(processor, nullptr);
        if (processor == nullptr)
            return {};
        if (auto* curve = dynamic_cast<audio::VolumeCurveProcessor*>(processor.get()))
            curve->setAudioSource(clip);
        const auto selection = Selection::fromTimeRange(row.begin, row.end);
        EXPECT_TRUE(clip->setProcessorHostInfo(selection, processor));
        // As the view opens an apply window.
        if (auto* randomAccess = dynamic_cast<audio::RandomAccessAudioProcessor*>(processor.get()))
            randomAccess->setSource(clip);
        // After the range: a new range moves the volume curve's points with it.
        row.settings(*processor);
        if (row.panelSetsUp)
        {
            const juce::ScopedJuceInitialiser_GUI gui;
            std::unique_ptr<juce::Component> panel(processor->createUserInterface());
            EXPECT_NE(panel, nullptr);
        }
        EXPECT_TRUE(cliptest::applyThroughTask(*clip, processor, selection));
        return cliptest::readClip(*clip);
    }

    // The models folder the editor and this process look in (the fixture's
    // XDG_DATA_HOME), with the file written into it.
    void installModel(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const auto folder = temp.path() / "data" / "Velk Digital" / "AIModels";
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Frames [from, from + length) of the block as interleaved floats in a
    // file of the temporary folder, for numpy.
    std::string floatsFile(const audio::Signal32& block, long long from, long long length, const std::string& name)
    {
        const auto path = (temp.path() / name).string();
        std::vector<float> interleaved;
        interleaved.reserve(size_t(length) * size_t(block.getNumOfChannels()));
        for (long long i = from; i < from + length && i < block.getNumOfSamples(); ++i)
            for (int c = 0; c < block.getNumOfChannels(); ++c)
                interleaved.push_back(block.getReadPointer(c)[i]);
        audio::moretest::writeFloats(path, interleaved);
        return path;
    }

    std::string scratch(const std::string& name) const { return (temp.path() / name).string(); }

    // The numbers a numpy script prints for the arguments (empty when it
    // printed none).
    static std::vector<double> numpyNumbers(const char* script, const std::string& arguments)
    {
        std::istringstream text(audio::moretest::capture("/usr/bin/python3 -c '" + std::string(script) + "' " + arguments));
        std::vector<double> numbers;
        for (double v; text >> v;)
            numbers.push_back(v);
        return numbers;
    }

    // A state file of the row's settings, opened with the File menu's
    // "Open...".
    void openStateFile(const std::string& id, const Row& row)
    {
        audio::EngineProcessorFactory factory(nullptr, nullptr);
        const auto processor = factory.createProcessor(row.identifier);
        ASSERT_NE(processor, nullptr);
        row.settings(*processor);
        const auto state = audio::creativetest::stateBytes(*processor);
        ASSERT_FALSE(state.empty());
        const auto written = shellfiles::writeProcessorState(row.identifier, state);
        const auto file = temp.path() / "settings.tvstate";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(written.data()), std::streamsize(written.size()));
        openWithFileMenu(id, file);
    }

    // The File menu's "Open...": the file's path typed into the dialog's
    // name box.
    void openWithFileMenu(const std::string& id, const fs::path& file)
    {
        pickFromMenuBar(id, "File", "Open...");
        if (HasFatalFailure())
            return;
        ASSERT_FALSE(component("fileNameBox").isEmpty()) << "the open dialog did not come up";
        clickComponent("fileNameBox");
        uitest::xdotool({"key", "ctrl+a"});
        uitest::xdotool({"type", "--delay", "20", "--", file.string()});
        uitest::pump(300);
        uitest::xdotool({"key", "Return"});
        uitest::pump(500);
    }

    // The row's fixture made by sox and opened in the editor, the row's range
    // selected by a second launch, the row's item picked from the menu bar
    // and its apply window come up.
    struct Opened
    {
        fs::path wav;
        audio::Signal32 input;
        std::string id;
        juce::Rectangle<int> area;
        std::string undoBefore, title, window;
    } opened;

    void openFromMenu(const Row& row)
    {
        auto& o = opened;
        o.wav = temp.path() / "clip.wav";
        std::vector<std::string> sox{"sox", "-D", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "32", "-e",
                                     "floating-point", o.wav.string()};
        sox.insert(sox.end(), row.fixture.begin(), row.fixture.end());
        ASSERT_EQ(uitest::run(sox), 0);
        if (row.prepare)
            row.prepare(*this);
        fs::path stepSelection, stepState;
        if (row.fromAuditTrail)
        {
            exportAuditTrail(row, stepSelection, stepState);
            if (HasFatalFailure())
                return;
        }
        openInEditor(row.begin, row.end, stepSelection);
        if (HasFatalFailure())
            return;

        audio::EngineProcessorFactory factory(nullptr, nullptr);
        const auto kind = factory.createProcessor(row.identifier);
        ASSERT_NE(kind, nullptr);
        o.title = kind->getName();
        if (row.fromAuditTrail)
            openWithFileMenu(o.id, stepState);
        else if (row.fromStateFile)
            openStateFile(o.id, row);
        else
            pickFromMenuBar(o.id, row.menu, row.item);
        if (HasFatalFailure())
            return;
        o.window = uitest::findWindow(o.title, 20000);
        ASSERT_FALSE(o.window.empty()) << "\"" << row.item << "\" opened no window " << o.title
                                       << "; the windows shown:\n" << shownWindows() << editor->output();
        uitest::xdotool({"windowactivate", "--sync", o.window});
        uitest::pump(800);
    }

    // The audit trail of a clip of the fixture whose one step applied the
    // row's effect with its settings to its range, exported headless into a
    // folder of its own: the step's selection and processor state files.
    void exportAuditTrail(const Row& row, fs::path& selection, fs::path& state)
    {
        // The fixture read as the editor reads it, with its speakers.
        files::MediaFileFormatManager formats;
        formats.registerDefaultFileFormats();
        std::string problem;
        auto clip = clipfileio::openClip(opened.wav.string(), formats, problem);
        ASSERT_NE(clip, nullptr) << problem;
        audio::EngineProcessorFactory factory(nullptr, nullptr);
        const auto processor = factory.createProcessor(row.identifier);
        ASSERT_NE(processor, nullptr);
        row.settings(*processor);
        clip->initChange(true, "Apply " + processor->getName(),
                         audio::AudioClipCommandInfo::create(audio::AudioClipCommandId::ApplyProcessor,
                                                             Selection::fromTimeRange(row.begin, row.end), processor));
        clip->commitChange();
        const auto folder = temp.path() / "audit";
        fs::create_directories(folder);
        juce::String error;
        ASSERT_TRUE(AuditTrail::exportAuditLog(clip, juce::File((folder / "report.html").string()), error)) << error;
        const std::string base = "Step 1 - Apply " + processor->getName();
        selection = folder / (base + ".tvsel");
        state = folder / (base + ".tvstate");
        ASSERT_TRUE(fs::is_regular_file(selection)) << selection;
        ASSERT_TRUE(fs::is_regular_file(state)) << state;
    }

    // The file `opened.wav` opened in the editor from the command line,
    // frames [begin, end) selected by a second launch (none when begin ==
    // end) that hands over the selection file given or else one written
    // here, and the Edit menu's Undo entry noted.
    void openInEditor(long long begin, long long end, const fs::path& selectionFile = {})
    {
        auto& o = opened;
        o.input = samplesOf(o.wav);
        ASSERT_EQ(o.input.getNumOfChannels(), 2);
        o.id = start({o.wav.string()});
        ASSERT_FALSE(o.id.empty()) << editor->output();
        ASSERT_FALSE(component(o.wav.filename().string()).isEmpty()) << editor->output();
        o.area = component("editor");
        ASSERT_FALSE(o.area.isEmpty());
        if (end > begin)
        {
            auto selection = selectionFile;
            if (selection.empty())
            {
                selection = temp.path() / "range.tvsel";
                std::ofstream(selection) << "<selection><timerange begin=\"" << begin << "\" end=\"" << end
                                         << "\"/></selection>";
            }
            ASSERT_EQ(uitest::run({editortest::editorPath(), selection.string()}), 0);
            uitest::pump(1500);
        }
        ASSERT_TRUE(
            jacktest::waitFor([&] { return !(o.undoBefore = menuEntry("menu Edit > Undo")).empty(); }, 20000));
    }

    // Until the Edit menu's Undo entry names another step than before the
    // apply.
    void expectApplied()
    {
        std::string undo;
        EXPECT_TRUE(jacktest::waitFor(
            [&] {
                undo = menuEntry("menu Edit > Undo");
                return undo != opened.undoBefore && !undo.empty();
            },
            60000))
            << "nothing was applied: the Edit menu still reads " << undo;
    }

    // Ctrl+S over the opened file, until the file stands still.
    void saveWithKeys()
    {
        const auto& wav = opened.wav;
        const auto before = fs::last_write_time(wav);
        uitest::xdotool({"windowactivate", "--sync", opened.id});
        uitest::xdotool(
            {"mousemove", std::to_string(opened.area.getCentreX()), std::to_string(opened.area.getY() + 20)});
        uitest::pump(300);
        uitest::xdotool({"key", "ctrl+s"});
        std::uintmax_t last = 0;
        int quiet = 0;
        ASSERT_TRUE(jacktest::waitFor(
            [&] {
                uitest::pump(250);
                std::error_code error;
                if (fs::last_write_time(wav, error) == before || error)
                    return false;
                const auto size = fs::file_size(wav, error);
                quiet = !error && size == last ? quiet + 1 : 0;
                last = error ? 0 : size;
                return quiet >= 4;
            },
            30000))
            << "Ctrl+S did not save";
    }

    // One step: a single undo brings the Edit menu back to where it was.
    void expectOneUndoStep()
    {
        uitest::xdotool({"windowactivate", "--sync", opened.id});
        uitest::xdotool({"key", "ctrl+z"});
        std::string seen;
        EXPECT_TRUE(
            jacktest::waitFor([&] { return (seen = menuEntry("menu Edit > Undo")) == opened.undoBefore; }, 20000))
            << "after one undo: " << seen << ", before the apply: " << opened.undoBefore;
    }

    // Whether the test leaves out the Return that applies (a check that
    // the row fails then).
    static bool skipApply() { return std::getenv("VELK_EFFECTS_MENU_SKIP_APPLY") != nullptr; }

    fs::path dumpFile;
};

TEST_P(EffectsFromTheMenu, AppliedFromTheMenuBarAndSavedItEqualsTheApplyTask)
{
    const Row& row = GetParam();
    openFromMenu(row);
    if (HasFatalFailure())
        return;
    const auto& wav = opened.wav;
    const auto& input = opened.input;
    const auto& title = opened.title;
    const auto& window = opened.window;
    row.edit(*this, window);
    if (HasFatalFailure())
        return;
    uitest::pump(500);
    const auto shot = uitest::screenshot(window);
    editortest::keepScreenshot("effectsfrommenu-" + juce::String(row.name).replaceCharacters(" %,.", "____"), shot);

    if (!skipApply())
    {
        uitest::xdotool({"windowactivate", "--sync", window});
        if (row.clickProcess)
            clickComponent("mainButton");
        else
            uitest::xdotool({"key", "Return"});
    }
    expectApplied();
    ASSERT_TRUE(jacktest::waitFor([&] { return uitest::findWindow(title, 200).empty(); }, 30000))
        << "the apply window stayed";
    saveWithKeys();
    if (HasFatalFailure())
        return;

    const auto saved = samplesOf(wav);
    const auto expected = headless(input, row);
    ASSERT_EQ(saved.getNumOfChannels(), expected.getNumOfChannels());
    if (row.lengthChange >= 0)
    {
        EXPECT_EQ(saved.getNumOfSamples(), input.getNumOfSamples() + row.lengthChange);
    }
    ASSERT_EQ(saved.getNumOfSamples(), expected.getNumOfSamples());
    float worst = 0.0f;
    long long firstOff = -1;
    // The splices' smoothing blends the noise into the clip around them.
    const long long margin = audio::AudioClip::getSpliceLength(double(rate));
    const auto compared = [&](int i) {
        return !row.unseeded || i < row.begin - margin || i >= row.begin + row.lengthChange + margin;
    };
    for (int c = 0; c < saved.getNumOfChannels(); ++c)
        for (int i = 0; i < saved.getNumOfSamples(); ++i)
        {
            if (!compared(i))
                continue;
            const float d = std::fabs(saved.getReadPointer(c)[i] - expected.getReadPointer(c)[i]);
            if (d > row.tolerance && firstOff < 0)
                firstOff = i;
            worst = std::max(worst, d);
        }
    EXPECT_LE(worst, row.tolerance) << "the saved file differs from the apply task from frame " << firstOff;
    if (worst > row.tolerance)
    {
        // Kept beside the program for a look: the saved file and the task's
        // result as sox reads it (32-bit float, stereo).
        const auto stem = std::string(VELK_EDITOR_DIR) + "/effectsfrommenu-"
                          + juce::String(row.name).replaceCharacters(" %,.", "____").toStdString();
        fs::copy_file(wav, stem + "-saved.wav", fs::copy_options::overwrite_existing);
        std::vector<float> interleaved;
        for (int i = 0; i < expected.getNumOfSamples(); ++i)
            for (int c = 0; c < expected.getNumOfChannels(); ++c)
                interleaved.push_back(expected.getReadPointer(c)[i]);
        std::ofstream(stem + "-task.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * 4));
    }

    if (row.measure)
    {
        SCOPED_TRACE("the outside judge of the saved file");
        row.measure(*this, wav, expected);
    }

    expectOneUndoStep();
}

using S = audio::SourceSeparation;
using T = audio::TransposeProcessor;
using G = audio::SignalGeneratorProcessor;

// Per channel of the first seconds of the saved file (scipy reads its
// floats: sox would clip them at full scale) as long as the second file:
// the slope of its Welch spectrum in dB per octave over 100 Hz to 10 kHz (a
// line through the mean power of twenty bands of equal width in log
// frequency), its standard deviation, and its mean band level in dB above
// the second file's.
const char* const noiseScript = R"(
import sys, numpy as np
from scipy.io import wavfile
from scipy.signal import welch
n = int(sys.argv[3])
y = np.fromfile(sys.argv[2], dtype=np.float32).reshape(-1, n).astype(np.float64)
x = wavfile.read(sys.argv[1])[1].astype(np.float64)[:len(y)]
edges = 100.0 * 100.0 ** (np.arange(21) / 20.0)
def bands(v):
    f, p = welch(v, fs=48000.0, nperseg=16384)
    return np.array([10 * np.log10(p[(f >= a) & (f < b)].mean()) for a, b in zip(edges[:-1], edges[1:])])
centres = np.log2(np.sqrt(edges[:-1] * edges[1:]))
for c in range(n):
    b = bands(x[:, c])
    print(np.polyfit(centres, b, 1)[0], np.std(x[:, c]), np.mean(b - bands(y[:, c])))
)";

// A parameter's name: the remix panel names its controls so.
std::string parameterName(const UUID& identifier, int index)
{
    audio::EngineProcessorFactory factory(nullptr, nullptr);
    const auto processor = factory.createProcessor(identifier);
    return processor != nullptr ? processor->getParameterDescription(index).name : std::string();
}

// The remix with the small constant-mask stem models (each stem a fixed
// share of every bin), "Other" typed to -6 dB and "Bass" muted with its
// button.
Row remix()
{
    Row row{"Remix with test models, Other -6 dB, Bass muted", {"synth", "4", "pinknoise", "vol", "0.5"}, "Tools",
            "Remix...", ids::RemixProcessor, 48000, 144000,
            [](EffectsFromTheMenu& t, const std::string& w) {
                t.typeIntoSlider(w, parameterName(ids::RemixProcessor, S::gainIndex(S::Other)), "-6", true);
                t.clickComponent(parameterName(ids::RemixProcessor, S::muteIndex(S::Bass)));
            },
            [](BaseAudioProcessor& p) {
                p.setParameterValue(S::gainIndex(S::Other), -6.0f);
                p.setParameterValue(S::muteIndex(S::Bass), 1.0f);
            },
            0, 1e-6f, true};
    row.prepare = [](EffectsFromTheMenu& t) {
        for (int i = 0; i < S::modelCount; ++i)
            t.installModel(S::getModelFileName(i),
                           velk::testing::stems::constantMask(velk::testing::stems::masks[i], 2, double(rate)));
    };
    return row;
}

// The recover effect opened from a state file (it has no menu item), with
// the small test model that halves every bin.
Row recover()
{
    Row row{"Recover with a test model, from a state file", {"synth", "2", "whitenoise", "vol", "0.2"}, nullptr,
            nullptr, ids::RecoverProcessor, 4800, 43200, [](EffectsFromTheMenu&, const std::string&) {},
            [](BaseAudioProcessor&) {}, 0, 1e-6f, true};
    row.fromStateFile = true;
    row.prepare = [](EffectsFromTheMenu& t) {
        t.installModel(audio::RecoverProcessor::modelFileName, audio::moretest::halvingRecoverModel());
    };
    return row;
}

// Per 100 ms window of channel 0 of the file from frame `from` to `to`: the
// frequency of its strongest tone (a zero-padded Hann spectrum with a
// parabolic peak).
const char* const trackScript = R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, int(sys.argv[2]))[:, 0].astype(np.float64)
x = x[int(sys.argv[3]):int(sys.argv[4])]
w, n = 4800, 1 << 20
for s in range(0, len(x) - w + 1, w):
    a = np.abs(np.fft.rfft(x[s:s + w] * np.hanning(w), n))
    k = int(np.argmax(a[1:])) + 1
    l, m, r = np.log(a[k - 1:k + 2])
    print((k + 0.5 * (l - r) / (l - 2 * m + r)) * 48000.0 / n)
)";

// Every 100 ms window of the saved samples (written to `file`) in frames
// [from, to) within `tolerance` cents of `frequency`.
void expectTone(const std::string& file, long long from, long long to, double frequency, double tolerance)
{
    const auto windows = EffectsFromTheMenu::numpyNumbers(
        trackScript, file + " 2 " + std::to_string(from) + " " + std::to_string(to));
    ASSERT_GE(windows.size(), size_t((to - from) / 4800)) << "the numpy judge printed too few windows";
    for (size_t i = 0; i < windows.size(); ++i)
        EXPECT_NEAR(audio::moretest::cents(windows[i], frequency), 0.0, tolerance)
            << "window " << i << " from frame " << from << ": " << windows[i] << " Hz";
}

// The pitch correction opened from a state file (it has no menu item) on a
// selection of a tone 20 cents sharp: its panel detects the deviation as it
// opens and Process brings the selection to 440 Hz, every 100 ms window
// within 2 cents, while the rest stays at 445.1 Hz.
Row pitchCorrection()
{
    Row row{"Correct Pitch from a state file, on a selection", {"synth", "3", "sine", "445.1", "vol", "0.5"}, nullptr,
            nullptr, ids::PitchCorrectProcessor, 24000, 120000, [](EffectsFromTheMenu&, const std::string&) {},
            [](BaseAudioProcessor&) {}, -1, 1e-6f, true};
    row.fromStateFile = true;
    row.panelSetsUp = true;
    row.measure = [](EffectsFromTheMenu& t, const fs::path& saved, const audio::Signal32&) {
        VELK_NEED_NUMPY();
        const auto samples = t.samplesOf(saved);
        const long long processedEnd = samples.getNumOfSamples() - (144000 - 120000);
        const auto file = t.floatsFile(samples, 0, samples.getNumOfSamples(), "pitch-saved.f32");
        // Away from the splices by a window.
        expectTone(file, 24000 + 4800, processedEnd - 4800, 440.0, 2.0);
        expectTone(file, processedEnd + 4800, samples.getNumOfSamples(), 445.1, 2.0);
    };
    return row;
}

// Noise of one colour at 0 dB, the default 10 s inserted at the start: its
// spectrum falls by `slope` dB per octave (within 0.5), its level matches a
// headless generator's within 0.5 dB and, for white noise, its standard
// deviation is 1 within 2 %.
Row noise(const char* name, G::SignalType type, double slope)
{
    Row row{name, {"synth", "1", "sine", "440", "vol", "0.5"}, "Tools", "Insert from Signal Generator...",
            ids::SignalGeneratorProcessor, 0, 0,
            [type](EffectsFromTheMenu& t, const std::string& w) {
                t.stepCombo("signalTypeCombo", int(type) - int(G::Sine));
                t.typeIntoSlider(w, "amplitudeSlider", "0");
            },
            [type](BaseAudioProcessor& p) {
                p.setParameterValue(G::SignalTypeIndex, float(type));
                p.setParameterValue(G::SignalLevel, 0.0f);
            },
            480000};
    row.unseeded = true;
    row.measure = [type, slope](EffectsFromTheMenu& t, const fs::path& saved, const audio::Signal32& expected) {
        VELK_NEED_NUMPY();
        const auto numbers = EffectsFromTheMenu::numpyNumbers(
            noiseScript, saved.string() + " " + t.floatsFile(expected, 0, 480000, "noise-task.f32") + " 2");
        ASSERT_EQ(numbers.size(), 6u) << "the numpy judge printed no measures";
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE("channel " + std::to_string(c));
            EXPECT_NEAR(numbers[size_t(3 * c)], slope, 0.5) << "dB per octave";
            if (type == G::WhiteNoise)
            {
                EXPECT_NEAR(numbers[size_t(3 * c + 1)], 1.0, 0.02) << "standard deviation";
            }
            EXPECT_NEAR(numbers[size_t(3 * c + 2)], 0.0, 0.5) << "dB above the apply task's noise";
        }
    };
    return row;
}

using Measure = std::function<void(EffectsFromTheMenu&, const fs::path&, const audio::Signal32&)>;
Measure sweepLaw(G::SignalType type);

// A sweep from 100 Hz to 10 kHz over the default 10 s inserted at the start:
// the signal type picked in its list (`type` places below the sine), the
// frequencies typed.
Row sweep(const char* name, G::SignalType type)
{
    Row row{name, {"synth", "1", "sine", "440", "vol", "0.5"}, "Tools", "Insert from Signal Generator...",
            ids::SignalGeneratorProcessor, 0, 0,
            [type](EffectsFromTheMenu& t, const std::string& w) {
                t.stepCombo("signalTypeCombo", int(type) - int(G::Sine));
                t.typeIntoSlider(w, "startFrequencySlider", "100");
                t.typeIntoSlider(w, "endFrequencySlider", "10000");
            },
            [type](BaseAudioProcessor& p) {
                p.setParameterValue(G::SignalTypeIndex, float(type));
                p.setParameterValue(G::StartFrequency, 100.0f);
                p.setParameterValue(G::EndFrequency, 10000.0f);
            },
            480000};
    row.measure = sweepLaw(type);
    return row;
}

Row judged(Row row, Measure measure)
{
    row.measure = std::move(measure);
    return row;
}

// The saved samples as sox reads them, in a float file for numpy.
std::string savedFloats(EffectsFromTheMenu& t, const fs::path& saved, audio::Signal32* samples = nullptr)
{
    const auto read = t.samplesOf(saved);
    if (samples != nullptr)
        *samples = read;
    return t.floatsFile(read, 0, read.getNumOfSamples(), "saved.f32");
}

// A tone of `frequency` within `tolerance` cents in frames [from, to) of the
// saved file; `to` <= 0 counts from the saved file's end.
Measure tone(double frequency, double tolerance, long long from, long long to)
{
    return [=](EffectsFromTheMenu& t, const fs::path& saved, const audio::Signal32&) {
        VELK_NEED_NUMPY();
        audio::Signal32 samples;
        const auto file = savedFloats(t, saved, &samples);
        expectTone(file, from, to > 0 ? to : samples.getNumOfSamples() + to, frequency, tolerance);
    };
}

// Channel c of the selection [a, b) of the saved file against scipy's
// Hilbert transform of the input there, 100 ms in from each end (past the
// splices' smoothing): the largest difference from the imaginary part (the
// tone a quarter period late), and from its negative.
const char* const quadratureScript = R"(
import sys, numpy as np
from scipy.signal import hilbert
n, a, b = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, n).astype(np.float64)
y = np.fromfile(sys.argv[2], dtype=np.float32).reshape(-1, n).astype(np.float64)
for c in range(n):
    q = np.imag(hilbert(x[:, c]))[a + 4800:b - 4800]
    v = y[a + 4800:b - 4800, c]
    print(np.max(np.abs(v - q)), np.max(np.abs(v + q)))
)";

// The energy of channel c between 11 and 16 kHz over frames [a, b), Welch,
// in dB of the second file above the first.
const char* const bandGainScript = R"(
import sys, numpy as np
from scipy.signal import welch
n, a, b = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
for c in range(n):
    e = []
    for f in sys.argv[1:3]:
        x = np.fromfile(f, dtype=np.float32).reshape(-1, n)[a:b, c].astype(np.float64)
        k, p = welch(x, fs=48000.0, nperseg=4096)
        e.append(p[(k >= 11000) & (k <= 16000)].sum())
    print(10 * np.log10(e[1] / e[0]))
)";

// The instantaneous frequency of channel 0 of frames [0, 480000) (scipy's
// Hilbert phase, over 10 ms), from 0.2 s to 9.8 s: its largest relative
// distance from the exponential (kind 1) or linear (kind 2) sweep from 100
// Hz to 10 kHz over 10 s.
const char* const sweepScript = R"(
import sys, numpy as np
from scipy.signal import hilbert
n, kind = int(sys.argv[2]), int(sys.argv[3])
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, n)[:480000, 0].astype(np.float64)
f = np.diff(np.unwrap(np.angle(hilbert(x)))) * 48000.0 / (2 * np.pi)
f = np.convolve(f, np.ones(480) / 480, mode="same")
t = (np.arange(len(f)) + 0.5) / 48000.0
law = 100.0 * 100.0 ** (t / 10.0) if kind == 1 else 100.0 + 9900.0 * t / 10.0
i = (t > 0.2) & (t < 9.8)
print(np.max(np.abs(f[i] / law[i] - 1)))
)";

// The sweep's law met within 0.5 % by the saved file and, beside it, by
// sox's sweep of the same kind (a check of the judge).
Measure sweepLaw(G::SignalType type)
{
    return [type](EffectsFromTheMenu& t, const fs::path& saved, const audio::Signal32&) {
        VELK_NEED_NUMPY();
        const auto kind = std::to_string(int(type));
        const auto mine = EffectsFromTheMenu::numpyNumbers(sweepScript, savedFloats(t, saved) + " 2 " + kind);
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_LE(mine[0], 0.005) << "largest distance from the sweep's law";
        const auto sox = t.scratch("sox-sweep.f32");
        ASSERT_EQ(uitest::run({"sox", "-D", "-n", "-r", "48000", "-c", "1", "-t", "f32", sox, "synth", "10", "sine",
                               type == G::ExponentialSweep ? "100/10000" : "100:10000"}),
                  0);
        const auto peer = EffectsFromTheMenu::numpyNumbers(sweepScript, sox + " 1 " + kind);
        ASSERT_EQ(peer.size(), 1u);
        EXPECT_LE(peer[0], 0.005) << "sox's sweep beside it";
    };
}

// A numpy script run on the input and the saved file, both as floats, the
// channel count and the range [from, to); `check` takes each channel's
// `count` numbers.
Measure inputAndSaved(const char* script, long long from, long long to, size_t count,
                      std::function<void(int channel, const double* numbers)> check)
{
    return [=](EffectsFromTheMenu& t, const fs::path& saved, const audio::Signal32&) {
        VELK_NEED_NUMPY();
        const auto input = t.floatsFile(t.opened.input, 0, t.opened.input.getNumOfSamples(), "input.f32");
        const auto numbers = EffectsFromTheMenu::numpyNumbers(
            script, input + " " + savedFloats(t, saved) + " 2 " + std::to_string(from) + " " + std::to_string(to));
        ASSERT_EQ(numbers.size(), 2 * count) << "the numpy judge's measures";
        for (int c = 0; c < 2; ++c)
            check(c, numbers.data() + size_t(c) * count);
    };
}

// The quadrature of the input, a quarter period late, on both channels.
Measure quadrature(long long from, long long to)
{
    return inputAndSaved(quadratureScript, from, to, 2, [](int c, const double* v) {
        EXPECT_LE(v[0], 1e-3) << "channel " << c << " from scipy's quadrature (from its negative: " << v[1] << ")";
    });
}

// The energy between 11 and 16 kHz over the selection up by 20 dB or more.
Measure highBandUp(long long from, long long to)
{
    return inputAndSaved(bandGainScript, from, to, 1, [](int c, const double* v) {
        EXPECT_GE(v[0], 20.0) << "dB more between 11 and 16 kHz on channel " << c;
    });
}

// The inserted sine against sox's own of the same settings, stereo.
void expectSoxSine(EffectsFromTheMenu& t, const fs::path& saved, const audio::Signal32&)
{
    const auto sox = t.scratch("sox-sine.f32");
    ASSERT_EQ(uitest::run({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-t", "f32", sox, "synth", "0.01", "sine",
                           "1000", "vol", "-12dB"}),
              0);
    const auto peer = audio::moretest::planar(audio::moretest::readFloats(sox), 2);
    ASSERT_EQ(peer.getNumOfSamples(), 480);
    const auto mine = t.samplesOf(saved);
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 480; ++i)
            worst = std::max(worst, std::fabs(mine.getReadPointer(c)[i] - peer.getReadPointer(c)[i]));
    EXPECT_LE(worst, 1e-4f) << "from sox's sine 1000 vol -12dB";
}

// The gain the saved file applies over frames [a, a + len(sox's file)) of
// channel 0, m frames in from either end, against the gain of sox's file of
// the same range, where the input is above half its peak and sox's gain
// above -60 dB: the largest distance in dB, the samples compared and those
// of opposite signs.
const char* const gainScript = R"(
import sys, numpy as np
n, a = int(sys.argv[4]), int(sys.argv[5])
x, y, z = (np.fromfile(f, dtype=np.float32).reshape(-1, n)[:, 0].astype(np.float64) for f in sys.argv[1:4])
x, y = x[a:a + len(z)], y[a:a + len(z)]
m = int(sys.argv[6])
x, y, z = x[m:-m], y[m:-m], z[m:-m]
i = np.abs(x) > 0.5 * np.max(np.abs(x))
x, y, z = x[i], y[i], z[i]
i = np.abs(z / x) > 1e-3
d = np.abs(20 * np.log10(np.abs(y[i] / x[i]) / np.abs(z[i] / x[i])))
print(d.max() if d.size else 1e9, d.size, np.count_nonzero(y[i] * z[i] < 0))
)";

// The fade out over frames [from, to) against sox's "fade t" of the same
// range, within 0.1 dB; two splice lengths in from the ends, where the
// splices' smoothing blends the faded range with the audio beside it (which
// leaves the last 43 ms, below -33 dB, to the comparison with the apply
// task).
Measure soxGain(long long from, long long to, std::vector<std::string> effect, std::string what,
               double minimumCompared);

Measure soxFade(long long from, long long to)
{
    const auto length = std::to_string(to - from) + "s";
    return soxGain(from, to, {"fade", "t", "0", length, length}, "fade", 10000.0);
}

// The selection [from, to) against sox's effect on the same range, judged
// as the fade above, over at least minimumCompared loud samples.
Measure soxGain(long long from, long long to, std::vector<std::string> effect, std::string what,
               double minimumCompared)
{
    return [=](EffectsFromTheMenu& t, const fs::path& saved, const audio::Signal32&) {
        VELK_NEED_NUMPY();
        const auto input = t.floatsFile(t.opened.input, 0, t.opened.input.getNumOfSamples(), "input.f32");
        const auto sox = t.scratch("sox-" + what + ".f32");
        std::vector<std::string> command{"sox", "-D", "-t", "f32", "-r", "48000", "-c", "2", input, "-t", "f32", sox,
                                         "trim", std::to_string(from) + "s", std::to_string(to - from) + "s"};
        command.insert(command.end(), effect.begin(), effect.end());
        ASSERT_EQ(uitest::run(command), 0);
        const auto numbers = EffectsFromTheMenu::numpyNumbers(
            gainScript, input + " " + savedFloats(t, saved) + " " + sox + " 2 " + std::to_string(from) + " "
                            + std::to_string(2 * audio::AudioClip::getSpliceLength(double(rate))));
        ASSERT_EQ(numbers.size(), 3u) << "the numpy judge's measures";
        EXPECT_GT(numbers[1], minimumCompared) << "samples compared";
        EXPECT_LE(numbers[0], 0.1) << "dB from sox's " << what;
        EXPECT_EQ(numbers[2], 0.0) << "samples of the other sign than sox's";
    };
}

// "Volume" at -6 dB on a range, reopened from the step files of an audit
// trail: the selection file selects the range, the state file opens the
// effect at the step's level, and "Process" there equals sox's "vol -6dB".
Row auditTrailVolume()
{
    Row row{"Volume -6 dB from the audit trail step files", {"synth", "2", "pinknoise", "vol", "0.4"}, nullptr,
            nullptr, ids::VolumeProcessor, 4800, 43200, [](EffectsFromTheMenu&, const std::string&) {},
            [](BaseAudioProcessor& p) { p.setParameterValue(audio::VolumeProcessor::VolumeLevel, -6.0f); }, 0,
            1e-6f, true};
    row.fromAuditTrail = true;
    return judged(row, soxGain(4800, 43200, {"vol", "-6dB"}, "volume", 1000.0));
}

const Row rows[] = {
    judged({"Time Stretch 200 %", {"synth", "4", "sine", "440", "vol", "0.5"}, "Effects", "Time Stretch...",
     ids::TimeStretchProcessor, 48000, 96000,
     [](EffectsFromTheMenu& t, const std::string& w) { t.typeIntoSlider(w, "durationScaleSlider", "200"); },
     [](BaseAudioProcessor& p) { p.setParameterValue(audio::TimeScaleModification::TimeScaleFactorIndex, 200.0f); },
     48000}, tone(440.0, 2.0, 48000 + 4800, 144000 - 4800)),
    judged({"Transpose 7 up, duration kept", {"synth", "4", "sine", "440", "vol", "0.5"}, "Effects", "Transpose...",
     ids::TransposeProcessor, 0, 96000, [](EffectsFromTheMenu& t, const std::string&) { t.stepCombo("intervalCombo", 7); },
     [](BaseAudioProcessor& p) {
         p.setParameterValue(T::Interval, 7.0f);
         p.setParameterValue(T::MaintainDuration, 1.0f);
     },
     0, 1e-6f, true}, tone(659.2551, 3.0, 9600, 86400)),
    judged({"Transpose 7 up, duration not kept", {"synth", "4", "sine", "440", "vol", "0.5"}, "Effects", "Transpose...",
     ids::TransposeProcessor, 0, 96000,
     [](EffectsFromTheMenu& t, const std::string&) {
         t.stepCombo("intervalCombo", 7);
         t.clickComponent("maintainDurationToggle");
     },
     [](BaseAudioProcessor& p) {
         p.setParameterValue(T::Interval, 7.0f);
         p.setParameterValue(T::MaintainDuration, 0.0f);
     },
     // round(L / 2^(7/12)) for the selection's L = 96000.
     64072 - 96000, 1e-6f, true}, tone(659.2551, 3.0, 4800, 64072 - 4800)),
    judged({"Rotate Phase fixed 90 degrees", {"synth", "2", "sine", "1000", "vol", "0.5"}, "Tools", "Rotate Phase...",
     ids::RotatePhaseProcessor, 24000, 72000,
     [](EffectsFromTheMenu& t, const std::string& w) {
         t.clickComponent("Adaptive mode");
         t.typeIntoSlider(w, "rotationSlider0", "90", true);
     },
     [](BaseAudioProcessor& p) {
         p.setParameterValue(audio::PhaseRotation::Mode, 1.0f);
         p.setParameterValue(audio::PhaseRotation::FirstRotation, 90.0f);
         p.setParameterValue(audio::PhaseRotation::FirstRotation + 1, 90.0f);
     },
     0}, quadrature(24000, 72000)),
    judged({"Doderedo defaults", {"synth", "4", "whitenoise", "vol", "0.1", "sinc", "-8k"}, "Enhancement", "Doderedo...",
     ids::DoderedoProcessor, 48000, 144000, [](EffectsFromTheMenu&, const std::string&) {},
     [](BaseAudioProcessor&) {}, 0, 1e-3f}, highBandUp(48000, 144000)),
    judged({"Insert from Signal Generator, sine 1 kHz, -12 dB, 0.01 s", {"synth", "1", "sine", "440", "vol", "0.5"}, "Tools",
     "Insert from Signal Generator...", ids::SignalGeneratorProcessor, 0, 0,
     [](EffectsFromTheMenu& t, const std::string& w) { t.typeIntoSlider(w, "durationSlider", "0.01"); },
     [](BaseAudioProcessor& p) {
         p.setParameterValue(G::SignalTypeIndex, float(G::Sine));
         p.setParameterValue(G::SignalLevel, -12.0f);
         p.setParameterValue(G::SignalDuration, 0.01f);
         p.setParameterValue(G::StartFrequency, 1000.0f);
     },
     480}, expectSoxSine),
    sweep("Insert from Signal Generator, exponential sweep 100 to 10000 Hz over 10 s", G::ExponentialSweep),
    sweep("Insert from Signal Generator, linear sweep 100 to 10000 Hz over 10 s", G::LinearSweep),
    remix(),
    recover(),
    pitchCorrection(),
    noise("Insert from Signal Generator, white noise at 0 dB", G::WhiteNoise, 0.0),
    noise("Insert from Signal Generator, pink noise at 0 dB", G::PinkNoise, -3.0),
    noise("Insert from Signal Generator, brown noise at 0 dB", G::BrownNoise, -6.0),
    judged({"Volume Curve 1.0 to 0.0 over 1-3 s", {"synth", "5", "sine", "440", "vol", "0.5"}, "Volume", "Volume Curve...",
     ids::VolumeCurveProcessor, 48000, 144000, [](EffectsFromTheMenu& t, const std::string&) { t.drawFadeOut(); },
     [](BaseAudioProcessor& p) {
         auto& curve = dynamic_cast<audio::VolumeCurveProcessor&>(p);
         curve.getCurve().points = {{1.0, 1.0f, 0.0f, 0.0f}, {3.0, 0.0f, 0.0f, 0.0f}};
         curve.publishCurve();
     },
     0}, soxFade(48000, 144000)),
    auditTrailVolume(),
};

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name;
    for (const char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectsFromTheMenu, ::testing::ValuesIn(rows), rowName);
} // namespace
} // namespace velk
namespace velk
{
namespace
{
class RefusedFromTheMenu : public EffectsFromTheMenu
{
protected:
    // After the user's Process: the editor reports the refusal in a message
    // box (its "OK" shows up in the dump) and, once it is closed, the Edit
    // menu is where it was and the file saved over with Ctrl+S holds the
    // same samples as before (cmp).
    void expectRefusalLeavingTheFile()
    {
        const auto before = temp.path() / "before.wav";
        fs::copy_file(opened.wav, before);
        if (!skipApply())
            clickComponent("mainButton");
        ASSERT_TRUE(jacktest::waitFor([&] { return !component("OK", 200).isEmpty(); }, 30000))
            << "no report of the refused format";
        clickComponent("OK");
        EXPECT_TRUE(jacktest::waitFor([&] { return component("OK", 200).isEmpty(); }, 10000))
            << "the report stayed";
        uitest::pump(500);
        EXPECT_EQ(menuEntry("menu Edit > Undo"), opened.undoBefore);
        uitest::xdotool({"windowactivate", "--sync", opened.id});
        uitest::xdotool({"mousemove", std::to_string(opened.area.getCentreX()), std::to_string(opened.area.getY() + 20)});
        uitest::pump(300);
        uitest::xdotool({"key", "ctrl+s"});
        uitest::pump(2000);
        // The program writes its own header: the samples are compared.
        const auto raw = [&](const fs::path& file) {
            const auto out = temp.path() / (file.stem().string() + ".f32");
            EXPECT_EQ(uitest::run({"sox", file.string(), "-t", "f32", out.string()}), 0) << file;
            return out.string();
        };
        EXPECT_EQ(uitest::run({"cmp", raw(before), raw(opened.wav)}), 0) << "the clip's samples changed";
    }
};

// The remix and the recover effect without their models: created, their
// panels shown, but Process is refused and the clip stays as it was.
TEST_P(RefusedFromTheMenu, WithoutModelsTheRefusalIsReportedAndTheClipStays)
{
    VELK_NEED_TOOLS("cmp");
    openFromMenu(GetParam());
    if (HasFatalFailure())
        return;
    expectRefusalLeavingTheFile();
}

Row withoutModels(Row row, const char* name)
{
    row.name = name;
    row.prepare = {};
    return row;
}

const Row refused[] = {withoutModels(remix(), "Remix without models"),
                       withoutModels(recover(), "Recover without a model, from a state file")};

INSTANTIATE_TEST_SUITE_P(Effects, RefusedFromTheMenu, ::testing::ValuesIn(refused), rowName);
} // namespace
} // namespace velk
namespace velk
{
namespace
{
// The main window's processing chain as a user drives it: its panel shown
// from the View menu, a member added from its add menu and opened with a
// click on its row, the chain switched on, a preview on JACK from the
// member's window, then "Apply to Selection" with the panel's apply button.
class ChainFromTheMenu : public EffectsFromTheMenu
{
protected:
    // The chain panel, brought up from the View menu when it is out of
    // sight (behind another tab of its dock at first).
    juce::Rectangle<int> showChainPanel()
    {
        auto panel = component("Processing Chain", 2000);
        if (panel.isEmpty())
        {
            pickFromMenuBar(opened.id, "View", "Show or Hide Processing Chain");
            panel = component("Processing Chain", 10000);
        }
        return panel;
    }

    // The chain editor inside the panel, as the panel lays it out: under
    // its toolbar (two rows when the apply button wraps), left of the level
    // column.
    juce::Rectangle<int> chainArea(const juce::Rectangle<int>& panel)
    {
        const auto enable = component("Enable"), apply = component("Apply");
        const int top = apply.getY() == enable.getY() ? 36 : 68;
        return {panel.getX(), panel.getY() + top, panel.getWidth() - std::min(panel.getWidth(), 64),
                panel.getHeight() - top};
    }

    // The built-in member picked from the add menu of the plus button below
    // the last of `rows` rows: the group with the keys (Down to it, Right
    // opens it), then the mouse in the group's menu, moved down until the
    // highlight has passed the entries that can be picked before the member,
    // and a click. (Keys do not reach a submenu here: the menu that opened
    // it keeps the focus.)
    void addMember(const juce::Rectangle<int>& chain, int rows, const char* group, const char* entry)
    {
        const int rowHeight = 28, button = 21;
        const bool scrolls = chain.getHeight() < (rows + 1) * rowHeight;
        const int usable = std::max(chain.getWidth(), 6) - (scrolls ? 26 : 6);
        uitest::xdotool({"windowactivate", "--sync", opened.id});
        uitest::xdotool({"mousemove", std::to_string(chain.getX() + usable - 5 - button / 2),
                         std::to_string(chain.getY() + 3 + rows * rowHeight + rowHeight / 2)});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        const auto top = component("menu", 10000);
        ASSERT_FALSE(top.isEmpty()) << "the add menu did not open";
        uitest::pump(500);
        int groupIndex = -1, downs = 0;
        bool found = false;
        // The effects the program registers before it makes any factory.
        registerBuiltInEffects();
        audio::EngineProcessorFactory factory(nullptr, nullptr);
        const auto& groups = audio::getAddMenuGroups();
        for (size_t g = 0; g < groups.size(); ++g)
        {
            if (std::string(groups[g].title) != group)
                continue;
            groupIndex = int(g);
            for (const auto& e : groups[g].entries)
            {
                if (e.text == nullptr)
                    continue;
                if (std::string(e.text) == entry)
                {
                    ASSERT_TRUE(factory.canCreate(e.identifier)) << entry << " cannot be picked";
                    found = true;
                    break;
                }
                downs += factory.canCreate(e.identifier) ? 1 : 0;
            }
        }
        ASSERT_TRUE(found) << "no " << entry << " in " << group;
        for (int i = 0; i <= groupIndex; ++i)
            uitest::xdotool({"key", "Down"});
        uitest::xdotool({"key", "Right"});
        uitest::pump(800);
        // The highlighted row of the group's menu, right of the first menu:
        // the rows where the highlight's orange spans most of 150 pixels.
        const juce::Rectangle<int> beside(top.getRight() + 2, 0, 150, 1000);
        const auto lit = [&] {
            const auto shot = uitest::screenshot("root").getClippedImage(beside);
            juce::Range<int> run;
            for (int y = 0; y < shot.getHeight(); ++y)
            {
                int orange = 0;
                for (int x = 0; x < shot.getWidth(); ++x)
                {
                    const auto c = shot.getPixelAt(x, y);
                    orange += c.getRed() > 200 && c.getGreen() > 120 && c.getGreen() < 200 && c.getBlue() < 90 ? 1 : 0;
                }
                if (orange > shot.getWidth() / 2)
                    run = run.isEmpty() ? juce::Range<int>(y, y + 1) : run.getUnionWith(y);
            }
            return run;
        };
        auto row = lit();
        ASSERT_TRUE(row.getLength() >= 8 && row.getLength() <= 60)
            << "no highlighted first entry in the " << group << " menu: " << row.getStart() << " to " << row.getEnd();
        const int x = beside.getX() + 40;
        int y = row.getStart() + row.getLength() / 2, passed = 0;
        uitest::xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        uitest::pump(300);
        while (passed < downs && y < 1000)
        {
            y += 5;
            uitest::xdotool({"mousemove", std::to_string(x), std::to_string(y)});
            uitest::pump(120);
            const auto now = lit();
            if (now.getLength() >= 8 && now.getStart() > row.getStart())
            {
                row = now;
                ++passed;
            }
        }
        ASSERT_EQ(passed, downs) << "entries passed in the " << group << " menu";
        uitest::xdotool({"mousemove", std::to_string(x), std::to_string(row.getStart() + row.getLength() / 2)});
        uitest::pump(300);
        editortest::keepScreenshot("chainfrommenu-add-menu", uitest::screenshot("root"));
        uitest::xdotool({"click", "1"});
        uitest::pump(800);
    }

    // A click on the name of row `row`, which opens the member's window.
    std::string openMember(const juce::Rectangle<int>& chain, int row, const std::string& title)
    {
        uitest::xdotool({"windowactivate", "--sync", opened.id});
        uitest::xdotool({"mousemove", std::to_string(chain.getX() + 100),
                         std::to_string(chain.getY() + 3 + row * 28 + 14)});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        return uitest::findWindow(title, 20000);
    }

    // The window moved to the top right of the screen, beside or above the
    // panel.
    void moveOffPanel(const std::string& window, const juce::Rectangle<int>& panel)
    {
        uitest::xdotool({"windowmove", "--sync", window, std::to_string(1600 - 760), "0"});
        uitest::pump(800);
        const auto moved = component("analysisToggle");
        EXPECT_FALSE(moved.isEmpty() || moved.intersects(panel)) << "the window still covers the chain panel";
    }

    // The main window's picture cut to the panel, kept beside the program.
    void keepPanelShot(const juce::String& stem, const juce::Rectangle<int>& panel)
    {
        editortest::keepScreenshot(stem, uitest::screenshot("root").getClippedImage(panel));
    }
};

// The reference canceller in the chain (the recording of CancellerJudge.h,
// 10 s, all selected): previewed once for twelve seconds with analysis on,
// analysis switched off, "Apply to Selection", saved with Ctrl+S: what is
// left of r in each saved channel is at least 20 dB below s (numpy's least
// squares), and the apply is one undo step.
TEST_F(ChainFromTheMenu, ReferenceCancellerLearnsInThePreviewAndTheApplyRemovesTheReference)
{
    VELK_NEED_NUMPY();
    const auto recording = audio::moretest::makeCancellerRecording(temp.path().string());
    ASSERT_FALSE(recording.mixed.empty()) << "sox and numpy made the recording";
    EXPECT_LT(std::fabs(recording.correlation), 0.01) << "the noises are independent";
    opened.wav = temp.path() / "clip.wav";
    ASSERT_EQ(uitest::run({"sox", "-t", "f32", "-r", "48000", "-c", "2", recording.mixed, "-b", "32", "-e",
                           "floating-point", opened.wav.string()}),
              0);
    openInEditor(0, 480000);
    if (HasFatalFailure())
        return;

    const auto panel = showChainPanel();
    ASSERT_FALSE(panel.isEmpty()) << "the processing chain did not show\n" << editor->output();
    const auto chain = chainArea(panel);
    addMember(chain, 0, "Enhancement", "Reference Canceller");
    if (HasFatalFailure())
        return;
    // The new member's window opens by itself; moved off the panel, as a
    // user would, so that the panel's buttons stay in view. A click on the
    // member's row brings it back.
    if (const auto opening = uitest::findWindow("Reference Canceller", 5000); !opening.empty())
        moveOffPanel(opening, panel);
    keepPanelShot("chainfrommenu-canceller-chain", panel);
    // The chain starts switched off: a preview would pass it by.
    uitest::xdotool({"windowactivate", "--sync", opened.id});
    clickComponent("Enable");
    const auto window = openMember(chain, 0, "Reference Canceller");
    ASSERT_FALSE(window.empty()) << "the chain's row opened no Reference Canceller\n" << editor->output();
    uitest::pump(800);
    moveOffPanel(window, panel);
    uitest::xdotool({"windowactivate", "--sync", window});
    clickComponent("analysisToggle");
    clickComponent("playButton");
    uitest::pump(12000);
    editortest::keepScreenshot("chainfrommenu-canceller-learning", uitest::screenshot(window));
    clickComponent("stopButton");
    uitest::pump(500);
    clickComponent("analysisToggle");
    uitest::pump(500);
    editortest::keepScreenshot("chainfrommenu-canceller-learnt", uitest::screenshot(window));

    if (!skipApply())
    {
        uitest::xdotool({"windowactivate", "--sync", opened.id});
        const auto apply = component("Apply");
        ASSERT_FALSE(apply.isEmpty());
        // The button's face, left of its drop-down arrow.
        uitest::xdotool({"mousemove", std::to_string(apply.getX() + 12), std::to_string(apply.getCentreY())});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
    }
    expectApplied();
    // The applied audio waits for the apply task before it is saved.
    uitest::pump(1000);
    saveWithKeys();
    if (HasFatalFailure())
        return;
    keepPanelShot("chainfrommenu-canceller-applied", panel);

    const auto saved = samplesOf(opened.wav);
    ASSERT_EQ(saved.getNumOfSamples(), 480000);
    const auto after = floatsFile(saved, 0, saved.getNumOfSamples(), "after.f32");
    const double before = audio::moretest::referenceShare(recording, recording.mixed, 0);
    const double left = audio::moretest::referenceShare(recording, after, 0);
    const double right = audio::moretest::referenceShare(recording, after, 1);
    std::cout << "[canceller in the chain] r against s: " << before << " dB in the recording, " << left << " and "
              << right << " dB after\n";
    EXPECT_GT(before, 5.0) << "the recording's reference is strong";
    EXPECT_LE(left, -20.0);
    EXPECT_LE(right, -20.0) << "both channels carry the result";
    expectOneUndoStep();
}
} // namespace
} // namespace velk
namespace velk
{
namespace
{
// The pitch correction's tools pressed in its real apply window, opened from
// a state file over a selection of a tone 20 cents sharp (the row of the
// table above), then Process and Ctrl+S: the applied selection sounds at the
// frequency the tools give its curve (every 100 ms window within 2 cents,
// numpy's measure), the rest of the clip stays at 445.1 Hz.
class PitchToolsFromAStateFile : public EffectsFromTheMenu
{
};

TEST_P(PitchToolsFromAStateFile, TheToolsPressedInTheApplyWindowReachTheAppliedAudio)
{
    const Row& row = GetParam();
    openFromMenu(row);
    if (HasFatalFailure())
        return;
    row.edit(*this, opened.window);
    if (HasFatalFailure())
        return;
    uitest::pump(500);
    editortest::keepScreenshot("pitchtools-" + juce::String(row.name).replaceCharacters(" ,.", "___"),
                               uitest::screenshot(opened.window));
    if (!skipApply())
    {
        uitest::xdotool({"windowactivate", "--sync", opened.window});
        clickComponent("mainButton");
    }
    expectApplied();
    ASSERT_TRUE(jacktest::waitFor([&] { return uitest::findWindow(opened.title, 200).empty(); }, 30000))
        << "the apply window stayed";
    saveWithKeys();
    if (HasFatalFailure())
        return;
    SCOPED_TRACE("the outside judge of the saved file");
    row.measure(*this, opened.wav, {});
}

// The whole excerpt selected in the pitch panel's editor: a double click in
// its upper part, away from the curve near the middle.
void selectAllInThePitchPanel(EffectsFromTheMenu& t)
{
    const auto axis = t.component("deviationAxis"), bar = t.component("horizontalScrollBar");
    ASSERT_FALSE(axis.isEmpty() || bar.isEmpty()) << "no pitch panel";
    const int top = axis.getY() + 16;
    uitest::xdotool({"mousemove", std::to_string(bar.getCentreX()), std::to_string(top + (bar.getY() - top) / 10)});
    uitest::pump(300);
    uitest::xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    uitest::pump(500);
}

// The pitch correction's row with the tools pressed, judged by the tone it
// leaves in the selection.
Row pitchTools(const char* name, std::function<void(EffectsFromTheMenu&)> press, double frequency)
{
    Row row = pitchCorrection();
    row.name = name;
    row.edit = [press](EffectsFromTheMenu& t, const std::string&) { press(t); };
    row.measure = [frequency, end = row.end, begin = row.begin](EffectsFromTheMenu& t, const fs::path& saved,
                                                                  const audio::Signal32&) {
        VELK_NEED_NUMPY();
        const auto samples = t.samplesOf(saved);
        const long long processedEnd = samples.getNumOfSamples() - (144000 - end);
        const auto file = t.floatsFile(samples, 0, samples.getNumOfSamples(), "pitch-saved.f32");
        // Away from the splices by a window.
        expectTone(file, begin + 4800, processedEnd - 4800, frequency, 2.0);
        expectTone(file, processedEnd + 4800, samples.getNumOfSamples(), 445.1, 2.0);
    };
    return row;
}

const Row pitchToolRows[] = {
    // The grid follows the tuning: the curve drops by 12 log2(443 / 440).
    pitchTools("Correct Pitch, tuning typed 443 Hz",
               [](EffectsFromTheMenu& t) { t.typeIntoSlider(t.opened.window, "Tuning", "443", true); }, 443.0),
    // A cleared curve corrects nothing.
    pitchTools("Correct Pitch, Clear over the whole excerpt",
               [](EffectsFromTheMenu& t) {
                   selectAllInThePitchPanel(t);
                   t.clickComponent("clearButton");
               },
               445.1),
    pitchTools("Correct Pitch, Clear then Re-detect",
               [](EffectsFromTheMenu& t) {
                   selectAllInThePitchPanel(t);
                   t.clickComponent("clearButton");
                   t.clickComponent("rededctButton");
               },
               440.0),
    // The curve a semitone above the tone's deviation: the tone comes out a
    // semitone below the grid note.
    pitchTools("Correct Pitch, Shift up twice and down once",
               [](EffectsFromTheMenu& t) {
                   selectAllInThePitchPanel(t);
                   t.clickComponent("shiftUpButton");
                   t.clickComponent("shiftUpButton");
                   t.clickComponent("shiftDownButton");
               },
               440.0 * std::exp2(-1.0 / 12.0)),
};

INSTANTIATE_TEST_SUITE_P(Effects, PitchToolsFromAStateFile, ::testing::ValuesIn(pitchToolRows), rowName);
} // namespace
} // namespace velk
