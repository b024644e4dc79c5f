// The processor and its window without a host document, and the VST3 in the
// project's host.
#include "PlugIns/TessivaARA/TessivaARAApplication.h"
#include "PlugIns/TessivaARA/TessivaAudioProcessor.h"
#include "support/MockHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace velk::ara;
using juce::AudioChannelSet;
using velk::ara::test::MockHost;

TEST(TessivaARAProcessor, AcceptsMatchingMonoOrStereoOnly)
{
    TessivaAudioProcessor processor;
    struct Case
    {
        AudioChannelSet in, out;
        bool accepted;
    };
    // The 5.1 row has equal sides and is still refused, so equality is not enough; the mixed rows
    // show that two sets accepted on their own must also match.
    const Case cases[] = {
        { AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
        { AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    EXPECT_EQ(processor.getName(), "Tessiva");
}

TEST(TessivaARAProcessor, UnboundWindowShowsTheMessage)
{
    // Declared first so that it is destroyed last: JUCE components need its message manager for
    // their whole life.
    juce::ScopedJuceInitialiser_GUI gui;
    velk::ara::test::ScratchHome home;
    TessivaAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 800);
    EXPECT_EQ(editor->getHeight(), 400);
    auto* plain = dynamic_cast<TessivaAudioProcessorEditor*>(editor.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getMessage(), TessivaAudioProcessor::unboundMessage);
    // A scale of 1 makes one image pixel one component pixel, so the loops below can use the
    // window's 800 by 400 directly.
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    // The text lies on the middle line only, centred: white pixels there,
    // none near the top or bottom, and as many left as right of the centre.
    int left = 0, right = 0, elsewhere = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 800; ++x)
        {
            const auto c = image.getPixelAt(x, y);
            // Skips the background and the dimmer, smoothed edges of the letters, leaving the
            // bright cores to be counted.
            if (c.getBrightness() < 0.9f)
                continue;
            // Rows 185 to 215 are the band around the middle row 200; a bright pixel outside it
            // means the text wrapped or moved.
            if (y < 185 || y > 215)
                ++elsewhere;
            else
                (x < 400 ? left : right) += 1;
        }
    EXPECT_EQ(elsewhere, 0);
    EXPECT_GT(left, 100);
    EXPECT_GT(right, 100);
    const auto dir = std::filesystem::temp_directory_path() / "velk-ara-screens";
    std::filesystem::create_directories(dir);
    juce::File file((dir / "unbound-window.png").string());
    // A JUCE file stream writes on at the end of an existing file, so an image from an earlier run
    // would otherwise stay in front of the new one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);

    // Its size is kept for the next window too.
    editor->setSize(900, 500);
    // Destroys the first window before the second is made, so the size must have been kept outside
    // the editor.
    editor.reset();
    editor.reset(processor.createEditor());
    EXPECT_EQ(editor->getWidth(), 900);
    EXPECT_EQ(editor->getHeight(), 500);
    editor.reset();
    ASSERT_NE(g_araApp, nullptr);
    // Called with no editor left. The global pointer is expected to be null afterwards, so it must
    // not be used past this call.
    g_araApp->onClose();
    EXPECT_EQ(g_araApp, nullptr);
}

namespace
{
// Standard output and error of a command, and its exit status.
std::string runCommand(const std::string& command, int& status)
{
    // popen reads standard output alone, hence the redirection that folds standard error into it.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string output;
    if (pipe == nullptr)
    {
        // A pipe that could not be opened gives a nonzero status, so callers that expect 0 fail
        // instead of seeing an empty success.
        status = -1;
        return output;
    }
    // fgets takes at most 255 characters at a time; a longer line arrives in pieces that join up
    // again in the output.
    std::array<char, 256> line {};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr)
        output += line.data();
    // Waits for the command to end. The value is a wait status, not the bare exit code: 0 still
    // means success, but an exit code of 1 reads as 256 on Linux.
    status = ::pclose(pipe);
    return output;
}
} // namespace

TEST(TessivaARAProcessor, ArdoursScannerFindsTheVST3)
{
    const std::string scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
    // A machine without the scanner fails here rather than skipping the test.
    ASSERT_TRUE(std::filesystem::exists(scanner)) << "Ardour's VST3 scanner is missing";
    const auto home = velk::ara::test::scratchDir() / "ardour-home";
    std::filesystem::create_directories(home);
    int status = 0;
    // Home and cache both point into the scratch folder, which keeps the scan away from the user's
    // own Ardour files. The library path lets the scanner find Ardour's shared libraries when
    // started outside Ardour.
    const auto output = runCommand("LD_LIBRARY_PATH=/usr/lib/ardour7 HOME='" + home.string() + "' XDG_CACHE_HOME='"
                                       + home.string() + "' " + scanner + " -v -f '" + VELK_TESSIVA_ARA_VST3 + "'",
                                   status);
    EXPECT_EQ(status, 0) << output;
    for (const char* expected : { "name=\"Velk Digital Tessiva ARA\"", "vendor=\"Velk Digital\"", "version=\"7.7.0\"",
                                  "Found Plugin: Velk Digital Tessiva ARA" })
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
}

TEST(TessivaARAProcessor, LoadsAsVST3InTheProjectsHost)
{
    int status = 0;
    // The built plug-in is loaded in another process, so a crash while loading shows up as a
    // nonzero status instead of ending this test program.
    const auto output
        = runCommand(std::string("'") + VELK_TEST_HOST + "' VST3 '" + VELK_TESSIVA_ARA_VST3 + "'", status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("name Velk Digital Tessiva ARA"), std::string::npos) << output;
    EXPECT_NE(output.find("mono accepted"), std::string::npos) << output;
    EXPECT_NE(output.find("stereo accepted"), std::string::npos) << output;
    EXPECT_NE(output.find("mono-to-stereo refused"), std::string::npos) << output;
    EXPECT_NE(output.find("quad refused"), std::string::npos) << output;
}

namespace
{
// A host transport as the processor's play-head sees it.
struct MockPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        // An empty result is how a JUCE play-head says that it has no position, which differs from
        // standing at sample 0.
        if (!present)
            return {};
        PositionInfo info;
        info.setTimeInSamples(samples);
        info.setTimeInSeconds(static_cast<double>(samples) / 48000.0);
        info.setIsPlaying(playing);
        return info;
    }
    bool present = true;
    bool playing = false;
    long long samples = 0;
};
} // namespace

TEST(TessivaARAProcessor, BoundToTheRendererPlaysTheClipAndPostsStartAndStop)
{
    MockHost host;
    // Every sample of the one-second source is 0.5, so the check on the output holds wherever in
    // the region the block lies.
    velk::ara::test::Planar ones(2, std::vector<float>(48000, 0.5f));
    auto* m = host.addModification(*host.addSource("s", 48000.0, ones, true), "m");
    TessivaARAPlaybackRenderer renderer;
    renderer.addPlaybackRegion(host.controller.createPlaybackRegion(*m, nullptr, { 0.0, 1.0, 0.0, 1.0, "r" }));
    TessivaAudioProcessor processor;
    processor.setPlaybackRenderer(&renderer);
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    // The test never prepares the renderer itself; it relies on this call to pass the rate, block
    // size and channels on.
    processor.prepareToPlay(48000.0, 256);
    // Time for the read-ahead to fill, as the blocks below follow one another without a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    MockPlayHead playHead;
    processor.setPlayHead(&playHead);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    const auto block = [&](long long at, bool playing) {
        playHead.samples = at;
        playHead.playing = playing;
        // Cleared each time, so that 0.5 left over from an earlier block cannot pass for fresh
        // output.
        buffer.clear();
        processor.processBlock(buffer, midi);
    };
    block(0, false);
    block(1000, false); // moved while stopped: nothing
    // Eight blocks, from 0 to 1792. Only the first changes the playing flag, so the whole run
    // posts one record, at position 0.
    for (long long at = 0; at < 2048; at += 256)
        block(at, true);
    // The buffer holds the last block here, so sample 100 is timeline sample 1892, well inside the
    // 48000 of the region.
    EXPECT_FLOAT_EQ(buffer.getSample(1, 100), 0.5f) << "the clip plays through the renderer";
    block(2048, false);
    std::vector<PlayheadRecord> posted;
    while (auto r = processor.getPlayheadQueue().pop())
        posted.push_back(*r);
    EXPECT_EQ(posted, (std::vector<PlayheadRecord> { { 0, true, 48000.0 }, { 2048, false, 48000.0 } }));

    // Without a play-head nothing is posted.
    processor.setPlayHead(nullptr);
    // Playing again after the posted stop would be a change of the flag, so an empty queue shows
    // that the missing play-head held it back.
    block(0, true);
    EXPECT_FALSE(processor.getPlayheadQueue().pop().has_value());
    processor.releaseResources();
}
