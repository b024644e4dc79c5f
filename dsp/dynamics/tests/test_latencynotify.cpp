/*
 * Runs one parameter change per table row on a freshly built processor and compares two views of
 * it: whether the reported latencies moved, and whether the listener was told. The listener joins
 * after the format is set and a first silent block has run, so that only notifications from the
 * parameter change and the block after it are counted. Rows marked false check the opposite
 * direction: an unchanged latency must stay unannounced.
 */
#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Limiter.h"
#include "dsp/dynamics/PhaseRotation.h"
#include "dsp/dynamics/Tierlo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velk::audio;

namespace
{
class LatencyListener : public BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int, float, const void*) override {}
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    void latencyChanged() override { ++count; }
    int count = 0;
};

struct Case
{
    const char* name;
    std::function<std::unique_ptr<BaseAudioProcessor>()> make;
    int index;
    float value;
    bool changesLatency;
};
} // namespace

TEST(LatencyNotification, ChangedCountsAreAnnounced)
{
    const std::vector<Case> cases = {
        {"compressor latency", [] { return std::make_unique<Dynamics>(); }, Dynamics::Latency, 10.0f, true},
        {"compressor oversampling", [] { return std::make_unique<Dynamics>(); }, Dynamics::Oversampling, 2.0f, true},
        {"compressor ratio", [] { return std::make_unique<Dynamics>(); }, Dynamics::Ratio, 3.0f, false},
        {"limiter look-ahead", [] { return std::make_unique<Limiter>(); }, Limiter::LookAheadTime, 3.0f, true},
        {"limiter oversampling", [] { return std::make_unique<Limiter>(); }, Limiter::Oversampling, 1.0f, true},
        {"multiband phase mode", [] { return std::make_unique<Tierlo>(); }, Tierlo::Phase, 0.0f, true},
        {"multiband latency (mixed)", [] {
             // Phase is set inside the factory, ahead of the format and the first reading, so the
             // row measures the Latency change alone.
             auto t = std::make_unique<Tierlo>();
             t->setParameterValue(Tierlo::Phase, 0.0f);
             return t;
         }, Tierlo::Latency, 10.0f, true},
        {"rotation mode", [] { return std::make_unique<PhaseRotation>(); }, PhaseRotation::Mode, 1.0f, true},
    };
    for (const Case& c : cases)
    {
        auto p = c.make();
        ASSERT_TRUE(p->setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000))) << c.name;
        p->process(Signal32(2, 256, 0.0f), false);
        LatencyListener listener;
        p->addListener(&listener);
        const ProcessingInfo before = p->getProcessingInfo();
        p->setParameterValue(c.index, c.value);
        p->process(Signal32(2, 256, 0.0f), false);
        const ProcessingInfo after = p->getProcessingInfo();
        // A move in either figure counts, since a setting may shift the output delay, the block
        // delay or both.
        const bool changed = before.outputLatency != after.outputLatency || before.blockLatency != after.blockLatency;
        EXPECT_EQ(changed, c.changesLatency) << c.name;
        // More than one announcement per change is accepted; the test asks for at least one, or
        // for none.
        EXPECT_EQ(listener.count > 0, c.changesLatency) << c.name;
        // The listener is destroyed before the processor, as locals go in reverse order, so its
        // address must be taken out first.
        p->removeListener(&listener);
    }
}
