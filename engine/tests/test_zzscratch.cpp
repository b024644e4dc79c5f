/*
 * Counts the xruns seen by a JACK probe client in four phases: no engine device, connected but
 * stopped, playing, and playing while recording. A practically endless sine reader feeds the
 * engine, and each phase prints the difference from a baseline count taken at its start. The xrun
 * figures are only printed; the assertions cover the server start, the source connection and the
 * arming.
 */
#include "JackTestSupport.h"
#include <gtest/gtest.h>
using namespace velk::jacktest;
using namespace velk::audio;
namespace {
class SineReader : public BaseAudioReader {
public:
    // 2^40 samples at 48000 Hz last about 265 days, so the source cannot run out during the test.
    SineReader() { m_format = AudioFormat(2, 48000.0); m_numOfSourceSamples = 1LL << 40; }
    bool canSeek() const override { return true; }
    bool setPosition(long long p) override { pos = p; return true; }
    long long getPosition() const override { return pos; }
    // While paused it writes zeros and keeps its position, yet still reports a full block. The
    // integer modulo before the conversion to float keeps the sine's argument below 1000, however
    // far the position has moved.
    int read(Signal32& b) override { for (int c = 0; c < b.getNumOfChannels(); ++c) { float* r = b.getWritePointer(c); for (int i = 0; i < b.getNumOfSamples(); ++i) r[i] = m_paused ? 0.f : 0.3f * std::sin(0.01f * float((pos + i) % 100000)); } if (!m_paused) pos += b.getNumOfSamples(); return b.getNumOfSamples(); }
    long long pos = 0;
};
TEST(Scratch, Xruns)
{
    JackServer server(48000, 128);
    ASSERT_TRUE(server.isRunning());
    Probe probe(2, 48000);
    auto manager = jackDeviceManager();
    auto io = std::make_unique<AudioIO>(*manager, jackSetup());
    const char* mode = std::getenv("SCRATCH_MODE");
    std::string m = mode ? mode : "";
    int x0 = probe.getXruns();
    runFor(5000);
    printf("idle(no engine device): %d\n%s", probe.getXruns() - x0, server.describeClientXruns().c_str());
    ASSERT_TRUE(io->connectSource(std::make_shared<SineReader>()));
    probe.connectEngine(true, false);
    runFor(500);
    // A new baseline after the settling run keeps xruns caused by making the connections out of
    // the next figure.
    x0 = probe.getXruns();
    runFor(5000);
    printf("connected, stopped: %d\n", probe.getXruns() - x0);
    io->play(0, velk::types::Range<int64_t>(), false);
    runFor(500);
    x0 = probe.getXruns();
    runFor(5000);
    printf("playing: %d underruns %lld\n%s", probe.getXruns() - x0, (long long)io->getNumOfUnderruns(), server.describeClientXruns().c_str());
    auto writer = std::make_shared<MemoryWriter>();
    int client = 0;
    ASSERT_TRUE(io->arm(AudioFormat(2, 48000.0), writer, AudioFormat(2, 48000.0), &client));
    probe.connectEngine(true, true);
    runFor(500);
    io->play(0, velk::types::Range<int64_t>(), false);
    io->startRecording();
    runFor(500);
    x0 = probe.getXruns();
    runFor(10000);
    printf("playing+recording: %d underruns %lld\n", probe.getXruns() - x0, (long long)io->getNumOfUnderruns());
    printf("%s", server.describeClientXruns().c_str());
    io->stopPlayback();
    io.reset();
}
}
