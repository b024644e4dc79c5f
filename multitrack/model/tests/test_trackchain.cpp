// A track's effect chain with a hosted plug-in that reports latency: the
// mixdown compensates it, so the render equals lv2apply's output of the same
// plug-in on the track's stem, shifted back by the latency.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"
#include "core/files/MemoryStream.h"
#include "engine/ProcessorFactory.h"
#include "formats/WaveDecoder.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineCodec.h"
#include "multitrack/model/tests/support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace velk;
using namespace velk::editing;
using velk::audio::AudioFormat;
using velk::audio::Signal32;

namespace
{
// The same string registers the plug-in with the host and names it on lv2apply's command line, so
// both renders run the same plug-in.
const char* const limiter = "http://lsp-plug.in/plugins/lv2/limiter_stereo";
const char* const amplifier = "http://plugin.org.uk/swh-plugins/amp";

// The plug-in formats, the known list and the factory that both tests share. The factory is given
// pointers to formats and known, so those two have to live as long as it does. An id left empty
// means the plug-in was not found, and each test asserts on its own id first.
struct Host
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<audio::JuceProcessorFactory> factory;
    std::string limiterId, amplifierId;

    Host()
    {
        // The formats have to be in place before addPluginType can look a plug-in up through them.
        audio::hosting::addPlatformFormats(formats);
        factory = std::make_shared<audio::JuceProcessorFactory>(&known, &formats);
        limiterId = enginetest::addPluginType(formats, known, audio::hosting::lv2FormatName, limiter);
        amplifierId = enginetest::addPluginType(formats, known, audio::hosting::lv2FormatName, amplifier);
    }
};

// Built on the first call and then shared, so the plug-ins are looked up once for the whole run.
Host& host()
{
    // Never destroyed: unloading plug-in modules at exit races their threads.
    static Host* instance = new Host();
    return *instance;
}

// Gives one channel of a stereo file, channel being 0 or 1. A file that cannot be opened gives an
// empty vector, which the caller's check of the length turns into a failure.
std::vector<float> readFile(const std::string& path, int channel)
{
    files::WaveDecoder decoder;
    if (!decoder.openFile(path))
        return {};
    Signal32 block(2, int(decoder.getNumOfSourceSamples()));
    decoder.read(block);
    return std::vector<float>(block.getReadPointer(channel), block.getReadPointer(channel) + block.getNumOfSamples());
}
} // namespace

TEST(TrackChain, ALatentPlugInIsCompensatedLikeItsReferenceRender)
{
    VELK_NEED_TOOLS("sox", "lv2apply");
    ASSERT_FALSE(host().limiterId.empty()) << "lsp-plugins-lv2 is not installed";
    testsupport::TemporaryFolder folder;
    const std::string stem = folder.file("stem.wav"), reference = folder.file("reference.wav");
    // Loud bursts that the limiter has to hold down.
    ASSERT_EQ(std::system(("sox -V1 -R -n -r 48000 -c 2 -e float -b 32 '" + stem
                           + "' synth 2 sine 220 sine 330 tremolo 3 90 vol 1.8")
                              .c_str()),
              0);
    // lv2apply does not take the latency out, so its output lags the stem by the plug-in's
    // look-ahead. That lag is what the comparison below has to shift away.
    ASSERT_EQ(std::system(("lv2apply -i '" + stem + "' -o '" + reference + "' " + limiter + " >/dev/null 2>&1").c_str()),
              0);

    auto session = std::make_shared<Timeline>();
    const AudioFormat stereo(2, 48000.0);
    auto track = session->addTrack();
    auto muted = session->addTrack();
    // The muted track gets the same stem but no plug-in. If it leaked into the mix, the
    // unprocessed signal would be added and the comparison would fail.
    muted->setProperty(TimelineTrack::isMuted, true, true);
    auto plugin = std::make_shared<audio::JuceProcessorWrapper>(host().factory, host().limiterId);
    track->processorChain->addProcessor(0, plugin);
    session->setAudioRenderFormat(stereo);

    for (int t : {0, 1})
        sessiontest::placeClip(*session, t, 0, stem);
    const int64_t length = session->getLength();
    auto reader = session->createAudioReader(0);
    reader->setPosition(0);
    Signal32 rendered(2, int(length));
    reader->read(rendered);
    // The plug-in reports its look-ahead once it has processed.
    const int latency = plugin->getProcessingInfo().outputLatency;
    EXPECT_GT(latency, 0) << "the limiter reports its look-ahead";

    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float> judge = readFile(reference, c);
        ASSERT_EQ(int64_t(judge.size()), length);
        double worst = 0.0, peak = 0.0;
        // Frame i of the mixdown belongs to frame i + latency of the reference. With a latency of
        // 200, for example, frame 0 is held against frame 200, and the last 200 frames of the
        // mixdown have no partner and are left out.
        for (int64_t i = 0; i + latency < length; ++i)
        {
            worst = std::max(worst, double(std::fabs(rendered.getReadPointer(c)[i] - judge[size_t(i + latency)])));
            // The peak is taken from the reference, because two silent renders would also agree
            // with each other.
            peak = std::max(peak, double(std::fabs(judge[size_t(i + latency)])));
        }
        EXPECT_LE(worst, 1e-5) << "channel " << c;
        EXPECT_GT(peak, 0.1) << "the reference is not silent";
        EXPECT_LT(peak, 1.1) << "the limiter held the bursts down";
    }
}

namespace
{
// Saves the session into memory and hands the bytes back as a string, so that two saves compare
// with a plain ==. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::string encoded(Timeline& session)
{
    auto memory = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(TimelineCodec::encode(&session, memory));
    const auto bytes = memory->toVector();
    return std::string(bytes.begin(), bytes.end());
}

// Reads a session back from the bytes of encoded(). The factory passed in decides which plug-ins
// can be made again, which is how the test plays both a host that knows the amplifier and one that
// does not.
std::shared_ptr<Timeline> decoded(const std::string& bytes, audio::ProcessorFactory& factory,
                                  const std::string& folder)
{
    auto memory = std::make_shared<files::MemoryStream>();
    memory->write(bytes.data(), int(bytes.size()));
    // Writing leaves the position at the end of the stream; without going back to 0 the decoder
    // would find nothing to read.
    memory->setPosition(0);
    return TimelineCodec::decode(memory, &factory, folder);
}

// Renders the whole session, first all of the left channel and then all of the right. The order
// does not matter to the test as long as both renders come from here.
std::vector<float> rendered(Timeline& session)
{
    const int64_t length = session.getLength();
    auto reader = session.createAudioReader(0);
    reader->setPosition(0);
    Signal32 block(2, int(length));
    reader->read(block);
    std::vector<float> out;
    for (int c = 0; c < 2; ++c)
        out.insert(out.end(), block.getReadPointer(c), block.getReadPointer(c) + length);
    return out;
}
} // namespace

// A track chain with swh's amplifier saved in a session file reads back
// with the plug-in at its gain: the file saved again is the same and the
// render is the same. Read where the plug-in is not on the known list, the
// member keeps its state, so saving again still gives the same bytes.
TEST(TrackChain, AHostedMemberRoundTripsThroughTheSessionFile)
{
    VELK_NEED_TOOLS("sox");
    ASSERT_FALSE(host().amplifierId.empty()) << "swh-lv2 is not installed";
    testsupport::TemporaryFolder folder;
    const std::string stem = folder.file("stem.wav");
    sessiontest::makeSoxFile(stem, 2, "synth 1 sine 220 sine 330 vol 0.3");
    auto session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(AudioFormat(2, 48000.0));
    auto track = session->addTrack();
    auto amp = std::make_shared<audio::JuceProcessorWrapper>(host().factory, host().amplifierId);
    track->processorChain->addProcessor(0, amp);
    session->setAudioRenderFormat(AudioFormat(2, 48000.0));
    float low = 0.0f, high = 0.0f;
    amp->getParameterRange(0, low, high);
    // Sets the first parameter to a quarter of its range, so a range from -40 to 40 would give
    // -20. The value has to travel through the session file for the two renders to match.
    amp->setParameterValue(0, low + 0.25f * (high - low));
    sessiontest::placeClip(*session, 0, 0, stem);
    const std::string bytes = encoded(*session);
    const auto before = rendered(*session);

    audio::EngineProcessorFactory known(&host().formats, &host().known);
    auto back = decoded(bytes, known, folder.path().string());
    ASSERT_NE(back, nullptr);
    // Stated apart from the bytes, so that a chain read back empty fails here with a clear cause.
    ASSERT_EQ(back->getTrack(0)->processorChain->getNumOfProcessors(), 1);
    // Equal bytes show that reading lost nothing that saving writes, the plug-in's state included.
    EXPECT_EQ(encoded(*back), bytes);
    const auto after = rendered(*back);
    ASSERT_EQ(after.size(), before.size());
    double worst = 0.0, peak = 0.0;
    for (size_t i = 0; i < after.size(); ++i)
    {
        worst = std::max(worst, double(std::fabs(after[i] - before[i])));
        peak = std::max(peak, double(std::fabs(before[i])));
    }
    // The render is checked as well as the bytes, because a state could be kept and saved again
    // without reaching the plug-in.
    EXPECT_LE(worst, 1e-6);
    EXPECT_GT(peak, 0.01) << "the amplifier passes sound";

    // The same formats with an empty known list stand for a machine where the amplifier was never
    // registered. The session must still load, and no render is compared here, only the bytes.
    juce::KnownPluginList empty;
    audio::EngineProcessorFactory unknown(&host().formats, &empty);
    auto kept = decoded(bytes, unknown, folder.path().string());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(encoded(*kept), bytes) << "a member whose plug-in is unknown keeps its state";
}
