#pragma once

// An external plug-in (VST3 or LV2 on this platform) as a processor.
//
// JuceProcessorWrapper owns one plug-in instance made through the framework's
// plug-in hosting and forwards formats, block sizes, parameters, processing
// and state to it; it is the instance's transport source. Every hosted
// plug-in shares one processor identifier; which plug-in a wrapper hosts is
// part of its saved state.
//
// Threads: format changes, block-size changes, resets, processing and the
// replacement of the instance hold the wrapper's recursive processing lock.
// The plug-in's own preparation, state transfer and deletion run on the
// message thread (see HostedPluginMessageThread.h): on a worker they are
// posted there and waited for within a time limit, so a message thread that
// is waiting for that worker delays them but never deadlocks. Parameter
// reads and writes go straight to the instance.
//
// The output latency is the plug-in's own, as it stands after the last
// block: a VST3 plug-in's audio processor is asked after every block (the
// framework hears of a change only later, on the message thread), an LV2
// plug-in's latency port is read by the framework after every run.
//
// A VST3 plug-in that changes its other parameters for a new program does
// not always tell the host. When the wrapper sees the current program change
// (through its own parameters or the plug-in's window, on any thread, the
// audio thread included: noticing only sets flags), the message thread later
// reads the plug-in's state and sets it back, which makes the host read every
// parameter again, and the listeners hear the values read.

#include "core/audio/BaseAudioProcessor.h"
#include "engine/ProcessorIdentifiers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk::audio
{
// Finds a plug-in's description in the known-plug-in list and creates its
// instance. Holds both framework objects as plain pointers; the application
// owns them and keeps them for longer than any wrapper.
class JuceProcessorFactory
{
public:
    JuceProcessorFactory(juce::KnownPluginList* knownList, juce::AudioPluginFormatManager* formatManager);

    // A new instance of the plug-in that the identifier string names (the
    // framework's createIdentifierString form), at the given rate and block
    // size; empty when the list does not know it, no format of the manager
    // serves it, the plug-in fails to load, or the message thread did not
    // take the creation in time (from a worker thread).
    std::unique_ptr<juce::AudioPluginInstance> createInstance(const std::string& identifier, double sampleRate,
                                                              int blockSize) const;

    // The known list's description for the identifier, if any.
    std::unique_ptr<juce::PluginDescription> findDescription(const std::string& identifier) const;

    juce::KnownPluginList* getKnownPluginList() const noexcept { return m_knownList; }
    juce::AudioPluginFormatManager* getFormatManager() const noexcept { return m_formatManager; }

private:
    juce::KnownPluginList* m_knownList;
    juce::AudioPluginFormatManager* m_formatManager;
};

class JuceProcessorWrapper : public BaseAudioProcessor, public juce::AudioPlayHead
{
public:
    static constexpr UUID m_uuid = processor_ids::JuceProcessorWrapper;

    // Values of pluginFormatKind. VST and Audio Unit plug-ins cannot be hosted
    // on this platform (no VST SDK, no Audio Units); their kinds remain for
    // states stored elsewhere. LV2 plug-ins have a kind of their own.
    enum FormatKind : int32_t
    {
        OtherFormat = 1,
        Vst = 2,
        Vst3 = 3,
        AudioUnit = 4,
        Lv2 = 5
    };

    // Property ids read for the transport information.
    static constexpr int tempoProperty = 0;                 // float, beats per minute
    static constexpr int timeSignatureNumeratorProperty = 1; // int
    static constexpr int timeSignatureDenominatorProperty = 2;
    static constexpr int timeRangeProperty = 3; // velk::types::Range<long long>, samples

    // Creates the instance at once when the identifier is not empty (48 kHz,
    // 2048 samples); without one the wrapper waits for a saved state.
    JuceProcessorWrapper(std::shared_ptr<JuceProcessorFactory> factory, const std::string& identifier);
    ~JuceProcessorWrapper() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;

    void getParameterRange(int index, float& minimum, float& maximum) const override;
    bool hasParameter(int index) const override;
    // To the plug-in's default, as a gesture; nothing for an index it lacks.
    void resetParameterValue(int index) override;
    float getParameterValue(int index) const override;
    // Tells the listeners when notify is set.
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    ParameterDescription getParameterDescription(int index) const override;
    // The plug-in's own texts of its normalised values, and back.
    std::string formatParameterValue(int index, float value) const override;
    bool parseParameterValue(int index, const std::string& text, float& value) const override;
    int getNumOfParameters() const override;

    void reset() override;
    using BaseAudioProcessor::process;
    // Blocks longer than the prepared block size reach the plug-in in pieces.
    Signal32 process(const Signal32& input, bool bypass) override;

    // int32 identifier length, the identifier (UTF-8), int32 state size, the
    // plug-in's state, then the parameter block: uint64 parameterBlockMarker,
    // int32 count, count float32 values (plug-ins whose own state leaves out
    // their parameter values get them back from it; states without the block
    // still load). Without an instance the state last loaded for a plug-in
    // that could not be had is written back unchanged; false, writing
    // nothing, when there is none.
    bool saveState(std::shared_ptr<files::OutputStream> stream) override;
    // Reads what saveState wrote; every length is checked against the bytes
    // that remain before anything is allocated. False for a truncated or
    // negative length or when the named plug-in cannot be had: the wrapper is
    // then without an instance and keeps the identifier and the plug-in's
    // state bytes, so that saving it loses nothing.
    bool loadState(std::shared_ptr<files::InputStream> stream) override;
    static constexpr uint64_t parameterBlockMarker = 0x314B4C5650524D53ull;

    // The plug-in state kept while the plug-in is unavailable (empty when
    // none is kept).
    std::vector<uint8_t> getKeptPluginState() const;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    // AudioPlayHead: position, tempo and time signature for the plug-in.
    juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const override;

    bool hasInstance() const;
    // The factory the wrapper makes its instances with (may be null).
    const std::shared_ptr<JuceProcessorFactory>& getPluginFactory() const noexcept { return m_pluginFactory; }
    bool isPrepared() const noexcept { return m_prepared.load(); }
    int64_t getTransportPosition() const noexcept { return m_transportPosition.load(); }

    // Read directly by the plug-in menus, the apply window and its presets.
    std::unique_ptr<juce::AudioPluginInstance> pluginInstance;
    int32_t pluginFormatKind = OtherFormat;
    std::string pluginIdentifier;

private:
    class LatencyWatcher;
    class ProgramRefresher;

    // Moves the transport position on by the samples a block processed
    // (under the processing lock).
    void advanceTransport(int samples);
    // Any thread; allocates and locks nothing.
    void noticeProgramChange();
    // The program the instance holds now, or -1 (no instance or not VST3).
    int currentProgramNow() const;
    // Message thread, from the refresher.
    void refreshAfterProgramChange();
    void instanceParameterChanged(int index, float value);

    static int32_t formatKindFor(const juce::String& formatName);
    static bool writeParameterBlock(files::OutputStream& stream, const std::vector<float>& values);
    static std::vector<float> readParameterBlock(files::InputStream& stream);
    static juce::AudioChannelSet layoutFor(int channels);
    static void prepareKeepingParameters(juce::AudioPluginInstance& instance, double rate, int blockSize);
    // Prepares the instance for the current formats (under the lock).
    bool prepareInstance();
    // Replaces the instance (under the lock); the old one is deleted on the
    // message thread.
    void replaceInstance(std::unique_ptr<juce::AudioPluginInstance> next);
    static void disposeInstance(std::unique_ptr<juce::AudioPluginInstance> instance, bool prepared);

    std::atomic<bool> m_prepared{false};
    std::atomic<int64_t> m_transportPosition{0};
    std::shared_ptr<JuceProcessorFactory> m_pluginFactory;
    // The block size the instance was prepared with (0 when not prepared).
    int m_preparedBlockSize = 0;
    // Channel pointers of one plug-in call (sized when preparing).
    std::vector<float*> m_channelPointers;
    // The block the plug-in works in and the output of another channel count,
    // reused while the caller does not hold them.
    Signal32 m_working, m_output;
    juce::MidiBuffer m_midi;
    // Passes the plug-in's latency changes on to the processor's listeners.
    std::unique_ptr<LatencyWatcher> m_latencyWatcher;
    // A VST3 plug-in's audio processor (owned by the instance), asked for its
    // latency after every block: the framework hears of a change only later
    // on the message thread. Set when preparing, under the processing lock.
    void* m_vst3Processor = nullptr;
    // The latency the plug-in reported with its last block; -1 until a block
    // ran after the last prepare (the framework's value holds then). Written
    // under the processing lock, read from any thread.
    std::atomic<int> m_blockLatencySeen{-1};
    // State of a plug-in that could not be had (under the processing lock).
    bool m_hasKeptState = false;
    std::vector<uint8_t> m_keptState;
    // The parameter block read with it (kept the same way).
    std::vector<float> m_keptParameters;
    // The program last seen, and whether a refresh is due for a new one.
    std::atomic<int> m_lastProgram{-1};
    std::atomic<bool> m_programChanged{false};
    // While the refresh sets the state back, the instance's parameter
    // changes reach the listeners.
    std::atomic<bool> m_forwardInstanceChanges{false};
};
} // namespace velk::audio
