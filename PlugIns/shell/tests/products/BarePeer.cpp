// A bare framework plug-in of the same shape as the shell's test products
// (stereo buses, the same parameters, three programs, a latency): what the
// LV2 validator says of it is what the framework's LV2 client itself causes.

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Audio passes through untouched and no state is stored, so only the framework's own handling of
// buses, parameters and programs is exercised.
class BarePeer : public juce::AudioProcessor
{
public:
    // Names, ranges and defaults match those ShellTestEffect sets up, and must change together
    // with them to keep the two comparable. The processor owns the added parameters.
    BarePeer()
        : juce::AudioProcessor(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter(new juce::AudioParameterFloat({"p0", 1}, "Gain", -24.0f, 24.0f, 0.0f));
        // Interval 0 means no steps. The skew of 0.2 gives low frequencies more of the travel: the
        // middle position maps to 20 + 19980 * 0.5^5, about 644 Hz.
        addParameter(new juce::AudioParameterFloat({"p1", 1}, "Frequency",
                                                   juce::NormalisableRange<float>(20.0f, 20000.0f, 0.0f, 0.2f),
                                                   1000.0f));
        // Five choices give the indices 0 to 4, the same range as the integer mode of
        // ShellTestEffect.
        addParameter(new juce::AudioParameterChoice({"p3", 1}, "Mode", {"0", "1", "2", "3", "4"}, 0));
        addParameter(new juce::AudioParameterFloat({"p4", 1}, "Decay time", 0.1f, 10.0f, 1.0f));
        addParameter(new juce::AudioParameterInt({"p5", 1}, "Latency", 0, 8192, 0));
        addParameter(new juce::AudioParameterInt({"p6", 1}, "Further", 0, 8192, 0));
    }

    const juce::String getName() const override { return "Bare Peer"; }
    // Reports zero latency whatever the "Latency" parameter says; that parameter is only there for
    // the shape.
    void prepareToPlay(double, int) override { setLatencySamples(0); }
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor(*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 3; }
    int getCurrentProgram() override { return program; }
    // Only remembers the index for getCurrentProgram; no parameter changes.
    void setCurrentProgram(int index) override { program = index; }
    const juce::String getProgramName(int index) override { return "Program " + juce::String(index); }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    int program = 0;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership of the new instance.
    return new BarePeer();
}
