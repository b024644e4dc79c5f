// The convolution effect's binding and panel without a window: the file list
// element byte by byte and its bounds, moved and missing files, state and
// preset round trips, factory copies, and the panel's rows, labels, topology
// box, undo steps and envelope.
#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "effects/restoration/ConvolutionEffect.h"
#include "effects/restoration/ConvolutionUI.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr double rate = 48000.0;

std::vector<uint8_t> stateOf(BaseAudioProcessor& p)
{
    auto stream = std::make_shared<files::MemoryStream>();
    // A failed save is reported but does not stop the test; the bytes written so far are still
    // returned.
    EXPECT_TRUE(p.saveState(stream));
    return stream->toVector();
}

bool loadStateInto(BaseAudioProcessor& p, const std::vector<uint8_t>& bytes)
{
    return p.loadState(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size())));
}

// Normally distributed noise with a deviation of 0.2. The same seed, size and channel count repeat
// the same signal within a run.
Signal32 noise(int channels, int length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 0.2f);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = n(rng);
    return s;
}

// Feeds the input in blocks and returns the output channel after channel in one vector, so that
// one comparison covers all channels. With the default size, 9000 samples make twelve blocks of
// 700 and a last one of 600.
std::vector<float> render(BaseAudioProcessor& p, const Signal32& input, int block = 700)
{
    // Clears what an earlier render left behind, so two renders of one processor can be compared.
    p.reset();
    std::vector<std::vector<float>> channels(size_t(input.getNumOfChannels()));
    for (int at = 0; at < input.getNumOfSamples(); at += block)
    {
        const int n = std::min(block, input.getNumOfSamples() - at);
        Signal32 b(input.getNumOfChannels(), n);
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            std::copy_n(input.getReadPointer(c) + at, n, b.getWritePointer(c));
        const Signal32 y = p.process(b, false);
        // Appends whatever length comes back, so a processor that returns too few samples shows up
        // as a shorter vector.
        for (int c = 0; c < std::min(y.getNumOfChannels(), input.getNumOfChannels()); ++c)
            channels[size_t(c)].insert(channels[size_t(c)].end(), y.getReadPointer(c),
                                       y.getReadPointer(c) + y.getNumOfSamples());
    }
    std::vector<float> out;
    for (const auto& c : channels)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Writes two short impulse responses before each test and builds processors that load them. The
// files and the configuration folder live in a temporary folder owned by the fixture.
class ConvolutionEffect : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        // Each file is 0.08 s of noise (3840 samples) that fades out over nearly its whole length.
        // The number in the pair is no random seed: it sets the volume, 0.4 for room-a and 0.5 for
        // room-b. sox's -R makes the noise repeatable.
        for (const auto& [name, seed] : {std::pair<const char*, int>{"room-a.wav", 1}, {"room-b.wav", 2}})
            ASSERT_EQ(std::system(("sox -D -R -n -r 48000 -c 2 -b 32 -e float " + folder.file(name) +
                                   " synth 0.08 whitenoise fade q 0 0.08 0.079 vol 0." + std::to_string(3 + seed) +
                                   " 2>/dev/null")
                                      .c_str()),
                      0);
        a = folder.file("room-a.wav");
        b = folder.file("room-b.wav");
    }

    // Format and topology are set first, then the paths go in as a custom data element, the same
    // form in which a saved state carries them. Missing files are no error here; a test looks at
    // filterValid instead.
    std::unique_ptr<VavivavuProcessor> make(std::vector<std::string> paths, int topology)
    {
        auto p = std::make_unique<VavivavuProcessor>();
        EXPECT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        p->setParameterValue(Convolution::TopologyIndex, float(topology));
        ProcessorDataElement element(VavivavuProcessor::filesElementName);
        const auto bytes = VavivavuProcessor::encodePaths(paths);
        p->setCustomDataElements({ProcessorDataElement(VavivavuProcessor::filesElementName, bytes.data(),
                                                       int32_t(bytes.size()))});
        return p;
    }

    // Declared before the environment variable because that one's initialiser uses the folder.
    // Destruction runs the other way, so the variable is released while the folder still exists.
    testsupport::TemporaryFolder folder {"velk-convolutioneffect"};
    // Points the configuration at the temporary folder, which keeps the user's own settings out of
    // the tests.
    testsupport::ScopedEnvironmentVariable config {"XDG_CONFIG_HOME", folder.file("config")};
    std::string a, b;
};

TEST_F(ConvolutionEffect, TheFileListElementIsACountThenLengthsAndBytes)
{
    // Covers an ordinary path, an empty one and one with a two-byte UTF-8 character, whose length
    // must count bytes, not characters.
    auto p = make({"/x/ab", "", "/\xc3\xa9"}, 2);
    std::vector<ProcessorDataElement> elements;
    p->getCustomDataElements(elements);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].name, "ImpulseResponseFiles");
    // The count 3 takes two bytes, low byte first. Each path follows as a four-byte length and its
    // bytes: 5 for "/x/ab", 0 for the empty path, 3 for the slash and the two bytes of the
    // accented letter.
    const std::vector<uint8_t> expected = {3, 0, 5, 0, 0, 0, '/', 'x', '/', 'a', 'b', 0, 0, 0, 0,
                                           3, 0, 0, 0, '/', 0xc3, 0xa9};
    EXPECT_EQ(elements[0].getBytes(), expected);
    // The stream has to stand at its start, so that a reader gets the whole element.
    EXPECT_EQ(elements[0].data->getPosition(), 0);
    EXPECT_EQ(VavivavuProcessor::encodePaths({}), (std::vector<uint8_t>{0, 0}));

    // Malformed elements are skipped whole and the list stays.
    const std::vector<std::vector<uint8_t>> bad = {
        {},                                  // no count
        {1},                                 // half a count
        {0xff, 0xff},                        // negative count
        {1, 0, 5, 0, 0, 0, 'a', 'b'},        // path runs past the end
        {1, 0, 0xff, 0xff, 0xff, 0xff},      // negative length
        {1, 0, 0x01, 0x10, 0, 0},            // 4097 bytes
        {2, 0, 1, 0, 0, 0, 'a'},             // second path missing
    };
    for (const auto& bytes : bad)
    {
        EXPECT_FALSE(VavivavuProcessor::decodePaths(bytes).has_value()) << bytes.size();
        // The same bytes also go through the processor, which must keep its earlier list whole,
        // even where the first path in the element was readable.
        p->setCustomDataElements({ProcessorDataElement("ImpulseResponseFiles", bytes.data(), int32_t(bytes.size()))});
        EXPECT_EQ(p->filePaths, (std::vector<std::string>{"/x/ab", "", "/\xc3\xa9"}));
    }
    const std::vector<uint8_t> longest = [] {
        // The length bytes 0x00 0x10 are 4096, the longest path accepted; the list above holds the
        // refused 4097.
        std::vector<uint8_t> v = {1, 0, 0x00, 0x10, 0, 0};
        v.resize(v.size() + 4096, 'q');
        return v;
    }();
    ASSERT_TRUE(VavivavuProcessor::decodePaths(longest).has_value());
    EXPECT_EQ(VavivavuProcessor::decodePaths(longest)->front().size(), 4096u);
}

// Files moved into the working folder are found there; a missing file keeps
// its path (and the other file's), its response stays empty and the effect
// passes audio through; a FIFO counts as missing.
TEST_F(ConvolutionEffect, MovedFilesAreFoundAndMissingOnesKeepTheirPaths)
{
    const auto input = noise(2, 9000, 3);
    // Loads the files from where they were written; its output is the yardstick for the moved
    // copies.
    auto reference = make({a, b}, 2);
    ASSERT_TRUE(reference->filterValid);
    const auto expected = render(*reference, input);

    const std::string moved = folder.file("moved");
    std::filesystem::create_directories(moved);
    std::filesystem::copy_file(a, moved + "/room-a.wav");
    std::filesystem::copy_file(b, moved + "/room-b.wav");
    const auto before = std::filesystem::current_path();
    // The working folder belongs to the whole process. It is changed just around the load, which
    // is when the search takes place, and put back at once.
    std::filesystem::current_path(moved);
    // Neither folder exists, so only the file names can lead to the copies. The second path has
    // backslashes, which Linux does not treat as separators, so its name has to be split off
    // separately.
    auto found = make({"/gone/room-a.wav", "C:\\old\\room-b.wav"}, 2);
    std::filesystem::current_path(before);
    // The list now holds the places where the files were found, not the paths that were asked for.
    EXPECT_EQ(found->filePaths, (std::vector<std::string>{moved + "/room-a.wav", moved + "/room-b.wav"}));
    ASSERT_TRUE(found->filterValid);
    EXPECT_EQ(render(*found, input), expected);

    // Matrix topology needs both files, so one missing file is enough to leave the filter invalid.
    auto halfGone = make({a, folder.file("absent.wav")}, 2);
    EXPECT_EQ(halfGone->filePaths, (std::vector<std::string>{a, folder.file("absent.wav")}));
    EXPECT_FALSE(halfGone->filterValid);
    const auto passed = render(*halfGone, input);
    // The input laid out as render lays out its result, channel after channel.
    std::vector<float> plain;
    for (int c = 0; c < 2; ++c)
        plain.insert(plain.end(), input.getReadPointer(c), input.getReadPointer(c) + input.getNumOfSamples());
    EXPECT_EQ(passed, plain);
    // Both paths survive the next save.
    VavivavuProcessor again;
    // The new processor never had a format set, so the paths must survive loading without one.
    ASSERT_TRUE(loadStateInto(again, stateOf(*halfGone)));
    EXPECT_EQ(again.filePaths, halfGone->filePaths);

    const std::string fifo = folder.file("pipe.wav");
    // Opening a pipe for reading waits for a writer, and there is none here, so a loader that
    // opened it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto piped = make({fifo}, 1);
    EXPECT_EQ(piped->filePaths, (std::vector<std::string>{fifo}));
    EXPECT_FALSE(piped->filterValid);
    // A device that never reaches an end of file, which a loader reading to the end would not
    // finish.
    auto device = make({"/dev/zero"}, 1);
    EXPECT_FALSE(device->filterValid);
}

TEST_F(ConvolutionEffect, StatesPresetsAndFactoryCopies)
{
    // The factory finds the effect by its identifier only once it is registered.
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    auto created = factory.createProcessor(processor_ids::VavivavuProcessor);
    auto* source = dynamic_cast<VavivavuProcessor*>(created.get());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->getName(), "Vavivavu");
    EXPECT_EQ(source->getNumOfParameters(), 4);
    // Compared byte by byte, so a changed byte order is noticed as well as a changed value.
    const std::array<uint8_t, 16> bytes = {0x9a, 0x73, 0x22, 0x09, 0x01, 0x7b, 0x47, 0x44,
                                           0x92, 0xe4, 0x6b, 0x77, 0x06, 0x6e, 0x79, 0xb7};
    EXPECT_EQ(source->getUniqueIdentifier().getBytes(), bytes);
    ASSERT_TRUE(source->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    std::string error;
    ASSERT_TRUE(source->importFileAt(0, a, error)) << error;
    ASSERT_TRUE(source->importFileAt(1, b, error)) << error;
    source->setParameterValue(Convolution::TopologyIndex, 2.0f);
    // Fractions that a float holds exactly, different from whole numbers so that rounding in the
    // state or preset would show.
    source->setParameterValue(Convolution::DryLevelIndex, -6.5f);
    source->setParameterValue(Convolution::PreDelayIndex, 12.5f);
    const auto state = stateOf(*source);

    VavivavuProcessor restored;
    ASSERT_TRUE(loadStateInto(restored, state));
    // Saving the restored processor must give identical bytes, which checks everything in the
    // state without naming the fields.
    EXPECT_EQ(stateOf(restored), state);
    const juce::File preset(folder.file("preset.xml"));
    ASSERT_TRUE(source->exportToPresetFile(preset, true));
    VavivavuProcessor fromPreset;
    fromPreset.importFromPresetFile(preset, {}, false);
    // The preset takes the way through XML, yet must end in the same binary state.
    EXPECT_EQ(stateOf(fromPreset), state);

    auto copy = factory.duplicateProcessor(created);
    ASSERT_NE(copy, nullptr);
    const auto input = noise(2, 6000, 9);
    // No format, file or parameter is set on the copy here, so equal output means that duplication
    // carried over all that the sound depends on.
    EXPECT_EQ(render(*copy, input), render(*source, input));

    std::string failure;
    // The import fails, but the slot still takes the new path in place of room-a, as the last
    // check shows.
    EXPECT_FALSE(source->importFileAt(0, folder.file("nothing.wav"), failure));
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(source->filePaths[0], folder.file("nothing.wav")) << "the path stays";
}

// Adds a panel to the fixture's files. Tests call open() first; before that, both pointers are
// null.
class ConvolutionPanel : public ConvolutionEffect
{
protected:
    // The processor outlives the panel, as in the program.
    VavivavuProcessor& open()
    {
        processor = std::make_unique<VavivavuProcessor>();
        EXPECT_TRUE(processor->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        panel = std::make_unique<VavivavuUI>(processor.get());
        return *processor;
    }
    // Destroys the panel while its processor, still held by the fixture, is alive.
    void TearDown() override { panel = nullptr; }
    // Reads the component's own visible flag. isShowing() would need a window on screen, which
    // these tests do not have.
    bool shows(juce::Component& c) const { return c.isVisible(); }
    // Searches direct children only and returns null for an unknown name; the tests use the result
    // without a check, so a renamed control ends in a crash rather than a failed expectation.
    juce::Component* child(const juce::String& name) const
    {
        for (auto* c : panel->getChildren())
            if (c->getName() == name)
                return c;
        return nullptr;
    }
    // Declared before the panel, so that it is also destroyed after it.
    std::unique_ptr<VavivavuProcessor> processor;
    std::unique_ptr<VavivavuUI> panel;
};

TEST_F(ConvolutionPanel, RowsLabelsAndTheErrorFollowTheFilesAndTopology)
{
    VavivavuProcessor& p = open();
    EXPECT_EQ(panel->getWidth(), 680);
    EXPECT_EQ(panel->getHeight(), 400);
    EXPECT_EQ(panel->getErrorLabel().getBounds(), juce::Rectangle<int>(208, 112, 440, 160));
    EXPECT_EQ(panel->getErrorLabel().getText(), "No files loaded or incorrect channel format");
    EXPECT_EQ(panel->getTopologyBox().getBounds(), juce::Rectangle<int>(344, 296, 312, 24));
    EXPECT_EQ(panel->getTopologyBox().getNumItems(), 3);
    EXPECT_TRUE(shows(panel->getErrorLabel()));
    EXPECT_EQ(panel->getFileField(0).getText(), "(No file loaded)");
    EXPECT_FALSE(shows(panel->getFileField(1)));
    EXPECT_FALSE(panel->getCurveEditor().hasCurve(0));
    EXPECT_EQ(panel->getTimeAxis().getBounds(), juce::Rectangle<int>(176, 48, 504, 48));

    std::string error;
    // Imports on the processor directly, past the panel, which is why the controls are updated by
    // hand before each group of checks.
    ASSERT_TRUE(p.importFileAt(0, a, error));
    panel->updateParameterControls();
    EXPECT_EQ(panel->getFileField(0).getText(), "room-a.wav");
    EXPECT_FALSE(shows(panel->getErrorLabel()));
    ASSERT_TRUE(panel->getCurveEditor().hasCurve(0));
    const Curve curve = panel->getCurveEditor().getCurve(0);
    EXPECT_EQ(curve.lineColour, juce::Colours::white);
    // Steel blue at an alpha of 0x26, about 15 percent.
    EXPECT_EQ(curve.fillColour.getARGB(), 0x264682B4u);
    // The curve has one point for each pixel of the editor's width.
    EXPECT_EQ(curve.points.size(), panel->getCurveEditor().getWidth());

    // Matrix processing shows the second row; without its file the filter is not ready.
    p.setParameterValue(Convolution::TopologyIndex, 2.0f);
    panel->updateParameterControls();
    EXPECT_TRUE(shows(panel->getFileField(1)));
    EXPECT_TRUE(shows(*child("loadButton2")));
    EXPECT_EQ(dynamic_cast<juce::Label*>(child("fileLabel1"))->getText(), "IR file (L to L and R to L):");
    EXPECT_EQ(dynamic_cast<juce::Label*>(child("fileLabel2"))->getText(), "IR file (L to R and R to R):");
    // The error returns although room-a is still loaded, because the matrix lacks its second
    // response.
    EXPECT_TRUE(shows(panel->getErrorLabel()));
    ASSERT_TRUE(p.importFileAt(1, b, error));
    panel->updateParameterControls();
    EXPECT_FALSE(shows(panel->getErrorLabel()));
    EXPECT_EQ(panel->getFileField(1).getText(), "room-b.wav");

    // Back to one file: the row hides and the path stays.
    p.setParameterValue(Convolution::TopologyIndex, 1.0f);
    panel->updateParameterControls();
    EXPECT_FALSE(shows(panel->getFileField(1)));
    EXPECT_EQ(dynamic_cast<juce::Label*>(child("fileLabel1"))->getText(), "IR file:");
    // The hidden row's path is kept, so a return to the matrix topology can use it again.
    EXPECT_EQ(p.filePaths.size(), 2u);
    EXPECT_EQ(p.filePaths[1], b);
}

// Only a user's choice in the box is an undo step; a topology set by an undo
// step itself stores nothing, so the redo list survives.
TEST_F(ConvolutionPanel, TopologyUndoAndRedo)
{
    VavivavuProcessor& p = open();
    // The synchronous notification runs the box's listeners before the call returns, as a user's
    // choice would.
    panel->getTopologyBox().setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(p.getParameterValue(Convolution::TopologyIndex), 2.0f);
    ASSERT_TRUE(p.getNumUndoStates() > 0);
    p.undo();
    panel->updateParameterControls();
    // Lets change messages still queued from the box arrive. Had one of them stored a new step,
    // the redo list checked below would be gone.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(p.getParameterValue(Convolution::TopologyIndex), 0.0f);
    EXPECT_EQ(panel->getTopologyBox().getSelectedItemIndex(), 0);
    ASSERT_TRUE(p.getNumRedoStates() > 0);
    p.redo();
    panel->updateParameterControls();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(p.getParameterValue(Convolution::TopologyIndex), 2.0f);
    EXPECT_EQ(panel->getTopologyBox().getSelectedItemIndex(), 2);
    EXPECT_TRUE(p.getNumUndoStates() > 0);
}

TEST_F(ConvolutionPanel, TheLoadButtonAsksForAFileAndImportsIt)
{
    VavivavuProcessor& p = open();
    std::string title;
    const std::string chosen = a;
    // Takes the place of the native dialog: it checks the request, supplies room-a as the choice
    // and returns true for a confirmed selection.
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode mode) {
        title = chooser.title;
        EXPECT_EQ(mode, ui::FileChooserMode::openFile);
        EXPECT_FALSE(chooser.filters.empty());
        chooser.results.push_back(chosen);
        return true;
    };
    dynamic_cast<juce::Button*>(child("loadButton1"))->triggerClick();
    // triggerClick() only posts a message, so the loop has to run before the import can have
    // happened.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    // The hook is shared by all choosers and captures this test's locals by reference, so it must
    // be cleared before they go out of scope.
    ui::NativeFileChooser::showHook = nullptr;
    EXPECT_EQ(title, "Open File");
    EXPECT_EQ(p.filePaths, (std::vector<std::string>{a}));
    EXPECT_EQ(panel->getFileField(0).getText(), "room-a.wav");
    EXPECT_FALSE(shows(panel->getErrorLabel()));
    EXPECT_TRUE(p.getNumUndoStates() > 0) << "the click stored an undo step";
}

// The envelope against a direct computation: maximum decibels per pixel span,
// normalised over -80 ... 0 dB.
TEST(ConvolutionEnvelope, MaximumLevelPerPixelOverTheLevelAxis)
{
    Signal32 r(2, 10);
    const float left[10] = {1.0f, -0.5f, 0.1f, 0.01f, 0.0f, 0.001f, 0.0001f, 0.0f, 0.0f, 0.2f};
    const float right[10] = {0.0f, -0.5f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.2f};
    std::copy_n(left, 10, r.getWritePointer(0));
    std::copy_n(right, 10, r.getWritePointer(1));
    // The expected height: -80 dB is 0 and 0 dB is 1, so 0.1 (-20 dB) gives 0.75. The lower bound
    // of 10^-9.6 keeps zero out of the logarithm and ends at 0 after clamping.
    auto level = [](double v) { return float(std::clamp((20.0 * std::log10(std::max(v, std::pow(10.0, -9.6))) + 80.0) / 80.0, 0.0, 1.0)); };
    // Signed sums: the last sample cancels.
    const auto wide = VavivavuUI::envelope({r}, 10, false, 2, 5);
    ASSERT_EQ(wide.size(), 5u);
    EXPECT_FLOAT_EQ(wide[0], level(0.5));         // max(|1+0|, |-1|) / 2
    EXPECT_FLOAT_EQ(wide[1], level(0.1));
    EXPECT_FLOAT_EQ(wide[2], level(0.0005));
    EXPECT_FLOAT_EQ(wide[4], 0.0f);
    // Magnitudes for the matrix, over both responses.
    const auto matrix = VavivavuUI::envelope({r, r}, 10, true, 2, 5);
    // The last sample's 0.2 and -0.2 no longer cancel. The expected 0.4 fits four magnitudes of
    // 0.2, two from each response, added and halved.
    EXPECT_FLOAT_EQ(matrix[4], level(0.4));
    // Narrower than the editor: neighbouring pixels repeat samples.
    const auto repeated = VavivavuUI::envelope({r}, 10, false, 2, 20);
    ASSERT_EQ(repeated.size(), 20u);
    // At half a sample per pixel, the first two pixels both show sample 0.
    EXPECT_EQ(repeated[0], repeated[1]);
    // Without a response the result is empty rather than twenty points at zero.
    EXPECT_TRUE(VavivavuUI::envelope({}, 0, false, 2, 20).empty());
}
} // namespace
