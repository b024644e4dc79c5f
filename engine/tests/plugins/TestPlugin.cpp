// Small VST3 effects that the hosting and scanning tests load. One source, four
// products, chosen by VELK_TEST_PLUGIN_KIND:
//   1 gain: multiplies every channel by its "Gain" parameter (0 .. 2, default 0.5)
//   2 latency: delays every channel by delayLength samples and reports that latency
//   3 crash: ends its process when instantiated
//   4 hang: never returns from its instantiation
//   5 programs: "Gain" (0 .. 2) and "Balance" (-1 left .. 1 right), with three
//     programs that set both; the second program has no name
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <thread>
#include <vector>

namespace
{
constexpr int delayLength = 441;

// Handles all four kinds in one class; the preprocessor picks which parameters, programs and
// processing exist. Processing reads the parameters afresh in each block, so a program change or a
// restored state takes effect simply by assigning to them.
class TestProcessor : public juce::AudioProcessor
{
public:
    TestProcessor()
        : juce::AudioProcessor(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
#if VELK_TEST_PLUGIN_KIND == 3
        // Raised before any parameter exists, so with the default signal action the host process
        // ends inside the constructor.
        std::raise(SIGSEGV);
#elif VELK_TEST_PLUGIN_KIND == 4
        // Sleeping in the loop keeps the hang from using up a processor core; nothing below it is
        // reached in this kind.
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
        // The base class takes ownership of the parameter, so the raw pointer is kept for access
        // only and must not be deleted.
        addParameter(gain = new juce::AudioParameterFloat(juce::ParameterID("gain", 1), "Gain",
                                                          juce::NormalisableRange<float>(0.0f, 2.0f), 0.5f));
#if VELK_TEST_PLUGIN_KIND == 5
        addParameter(balance = new juce::AudioParameterFloat(juce::ParameterID("balance", 1), "Balance",
                                                             juce::NormalisableRange<float>(-1.0f, 1.0f), 0.0f));
#endif
#if VELK_TEST_PLUGIN_KIND == 2
        // Must equal the real delay in processBlock, which is why both use delayLength.
        setLatencySamples(delayLength);
#endif
    }

    const juce::String getName() const override { return JucePlugin_Name; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
#if VELK_TEST_PLUGIN_KIND == 5
    // The count comes from the table, so the range checks here and the clamp in
    // setStateInformation follow when a program is added.
    int getNumPrograms() override { return int(std::size(programs)); }
    int getCurrentProgram() override { return currentProgram; }
    // Ignores an index outside the table and leaves everything as it was. Moving a parameter
    // afterwards does not change currentProgram.
    void setCurrentProgram(int index) override
    {
        if (index < 0 || index >= getNumPrograms())
            return;
        currentProgram = index;
        *gain = programs[index].gain;
        *balance = programs[index].balance;
    }
    const juce::String getProgramName(int index) override
    {
        return index >= 0 && index < getNumPrograms() ? programs[index].name : "";
    }
#else
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
#endif
    void changeProgramName(int, const juce::String&) override {}
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        const auto& in = layouts.getMainInputChannelSet();
        const auto& out = layouts.getMainOutputChannelSet();
        // Comparing in with out rules out mono to stereo; the second test also rejects a disabled
        // main bus, even when both sides are disabled.
        return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
    }

    void prepareToPlay(double, int) override { clearHistory(); }
    void releaseResources() override {}
    void reset() override { clearHistory(); }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
#if VELK_TEST_PLUGIN_KIND == 2
        const int channels = buffer.getNumChannels();
        // Adds silent lines for new channels only, so lines already in use keep their samples.
        if (int(history.size()) < channels)
            history.resize(size_t(channels), std::vector<float>(delayLength, 0.0f));
        for (int c = 0; c < channels; ++c)
        {
            auto& line = history[size_t(c)];
            float* data = buffer.getWritePointer(c);
            // Each channel starts from the same position; the shared writePosition moves on only
            // after the loop, or later channels would read from the wrong place.
            int position = writePosition;
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // Reading the slot before overwriting it gives a delay of exactly delayLength: a
                // sample stored at slot 0 comes out 441 samples later, when the position is back
                // at 0.
                const float delayed = line[size_t(position)];
                line[size_t(position)] = data[i];
                data[i] = delayed;
                position = (position + 1) % delayLength;
            }
        }
        // Wraps for blocks longer than the line too: from 0, a block of 512 samples ends at 71.
        writePosition = (writePosition + buffer.getNumSamples()) % delayLength;
#elif VELK_TEST_PLUGIN_KIND == 5
        // Balance turns the other side down: -1 leaves only the left channel.
        const float b = balance->get();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            float side = 1.0f;
            // A mono buffer ignores balance. In stereo, min keeps the favoured side from being
            // boosted: a balance of -0.5 gives left 1.0 and right 0.5, so with gain 0.25 the
            // channels get 0.25 and 0.125.
            if (buffer.getNumChannels() == 2)
                side = c == 0 ? std::min(1.0f, 1.0f - b) : std::min(1.0f, 1.0f + b);
            buffer.applyGain(c, 0, buffer.getNumSamples(), gain->get() * side);
        }
#else
        buffer.applyGain(gain->get());
#endif
    }

    void getStateInformation(juce::MemoryBlock& destination) override
    {
        // The false makes the stream replace the block's old contents instead of appending to
        // them.
        juce::MemoryOutputStream stream(destination, false);
        stream.writeFloat(gain->get());
#if VELK_TEST_PLUGIN_KIND == 5
        stream.writeFloat(balance->get());
        stream.writeInt(currentProgram);
#endif
    }

    void setStateInformation(const void* data, int size) override
    {
        // Four bytes hold the gain, and shorter data changes nothing. The read order must match
        // getStateInformation.
        if (size >= 4)
        {
            juce::MemoryInputStream stream(data, size_t(size), false);
            *gain = stream.readFloat();
#if VELK_TEST_PLUGIN_KIND == 5
            // The full state is two floats and an int, 12 bytes; with 4 to 11 bytes only the gain
            // is restored.
            if (size >= 12)
            {
                *balance = stream.readFloat();
                // Set directly, since setCurrentProgram would overwrite the gain and balance just
                // read. An index out of range is clamped, so 7 becomes 2.
                currentProgram = juce::jlimit(0, getNumPrograms() - 1, stream.readInt());
            }
#endif
        }
    }

private:
    // Silences the lines but keeps their size, so playback restarts without old audio. In kinds
    // that never fill history the loop does nothing.
    void clearHistory()
    {
        for (auto& line : history)
            std::fill(line.begin(), line.end(), 0.0f);
        writePosition = 0;
    }

    juce::AudioParameterFloat* gain = nullptr;
#if VELK_TEST_PLUGIN_KIND == 5
    struct Program
    {
        const char* name;
        float gain, balance;
    };
    static constexpr Program programs[] = {{"Unity", 1.0f, 0.0f}, {"", 0.25f, -0.5f}, {"Quiet Right", 0.5f, 1.0f}};
    juce::AudioParameterFloat* balance = nullptr;
    int currentProgram = 0;
#endif
    // One ring of delayLength samples per channel, all sharing writePosition, which stays within 0
    // to delayLength - 1.
    std::vector<std::vector<float>> history;
    int writePosition = 0;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller owns the returned object. For the crash and hang kinds the constructor does not
    // finish, so nothing is returned.
    return new TestProcessor();
}
