#pragma once

// The host-facing plug-in processor around one effect processor: identity,
// bus layouts, the block path with latency compensation, host parameters,
// programs and the state chunk, the suite's settings file and the language.
//
// Threads: the host's message thread constructs, configures, saves and
// restores; its audio thread runs processBlock. The block path takes no lock
// and, once a block size has been met, allocates nothing.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/SignalQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velk
{
class BaseTheme;
class ParameterWrapper;

namespace files
{
class InputStream;
}

// The maker's name as hosts show it.
inline constexpr const char* companyName = "Velk Digital";

namespace theme
{
// The look and feel of every panel of this plug-in file, made by the first
// plug-in processor and deleted with the last (themeRefCount counts them).
extern std::unique_ptr<BaseTheme> themePtr;
extern int themeRefCount;
} // namespace theme

class ProcessorWrapper : public juce::AudioProcessor,
                         public audio::BaseAudioProcessor::Listener,
                         public juce::VSTCallbackHandler
{
public:
    // Leading bytes of a chunk: "VELK" read as a big-endian number.
    static constexpr uint32_t makerCode = 0x56454C4Bu;
    static constexpr uint64_t presetNameMarker = 0x8704AF4A0943473Full;
    // The older name form (a zero-terminated 8-bit name); read, never written.
    static constexpr uint64_t oldPresetNameMarker = 0x8704AF4A0943473Eull;
    // Program changes this long after a state load are ignored (hosts send
    // the stored program number after the chunk).
    static constexpr uint32_t programChangeQuietMs = 200;

    // The framework keeps its bus description protected; factories name it here.
    using BusesProperties = juce::AudioProcessor::BusesProperties;
    // Stereo "Input" and "Output", the buses of most products.
    static BusesProperties stereoBuses();

    // A negative major version is read from the version text.
    ProcessorWrapper(std::shared_ptr<audio::BaseAudioProcessor> processor, const juce::String& suiteName,
                     const juce::String& productName, uint32_t pluginCode, const juce::String& versionText,
                     int majorVersion, const juce::AudioProcessor::BusesProperties& buses);
    ~ProcessorWrapper() override;

    // Identity ------------------------------------------------------------
    const juce::String getName() const override;
    virtual juce::String getShortName() const;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    void updateTrackProperties(const TrackProperties& properties) override;
    // The two VST2 host calls (JUCE 7.0.5's VSTCallbackHandler); no VST2 host
    // loads this platform's builds, they are kept for the identity answers.
    juce::pointer_sized_int handleVstManufacturerSpecific(juce::int32 index, juce::pointer_sized_int value,
                                                          void* pointer, float option) override;
    juce::pointer_sized_int handleVstPluginCanDo(juce::int32 index, juce::pointer_sized_int value, void* pointer,
                                                 float option) override;

    // Buses ---------------------------------------------------------------
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    static audio::AudioFormat getFormatFromChannelSet(const juce::AudioChannelSet& set, double sampleRate);

    // Processing ----------------------------------------------------------
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void reset() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void internalProcess(juce::AudioBuffer<float>& buffer, bool bypassed);
    // A layout change leaves blocks silent until the next prepareToPlay.
    void processorLayoutsChanged() override;

    // Editor --------------------------------------------------------------
    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;

    // Programs and state --------------------------------------------------
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& name) override;
    void getStateInformation(juce::MemoryBlock& block) override;
    void getCurrentProgramStateInformation(juce::MemoryBlock& block) override;
    void setStateInformation(const void* data, int size) override;
    void setCurrentProgramStateInformation(const void* data, int size) override;
    void getParameterSettings(juce::OutputStream& out);
    // True when the chunk is this product's and its processor state loaded.
    // A refused chunk leaves the parameters and the preset name as they were.
    bool setParameterSettings(juce::InputStream& in);
    // Reads the processor state and the preset name behind the version code;
    // false when the processor refused its state.
    virtual bool parseSettings(std::shared_ptr<files::InputStream> stream, uint32_t versionCode);
    int32_t getVersionCode() const { return versionCodeOf(versionText); }
    static int32_t versionCodeOf(const juce::String& versionText);

    // Settings file and language ------------------------------------------
    std::unique_ptr<juce::PropertiesFile> createPropertiesFile();
    void initializeLocalization();
    static juce::File getLocalizationFile(const juce::String& name, const juce::String& code);
    void loadProcessorProperties();
    void saveProcessorProperties();
    void reloadUiProperties(juce::Component* panel);
    void saveUiProperties(juce::Component* panel);
    // The settings file's application name: the suite name, with the major
    // version appended when it does not end in a letter or digit, without
    // blanks and colons.
    static juce::String applicationNameFor(const juce::String& suiteName, int majorVersion);
    juce::PropertiesFile* getPropertiesFile() const { return propertiesFile.get(); }

    // Listener ------------------------------------------------------------
    void parameterChanged(int, float, const void*) override {}
    void settingsChanged() override {}
    void formatChanged(const audio::AudioFormat&, const audio::AudioFormat&) override {}
    void parameterDescriptionChanged(int index) override;

    std::shared_ptr<audio::BaseAudioProcessor> getBaseAudioProcessor() const { return processor; }
    const juce::String& getProductName() const { return productName; }
    const juce::String& getSuiteName() const { return suiteName; }
    uint32_t getPluginCode() const { return pluginCode; }
    int getMajorVersion() const { return majorVersion; }
    int getMaximumChannelCount() const { return maximumChannelCount; }
    int getCompensationLatency() const { return compensationLatency; }
    int getReportedLatency() const { return reportedLatency; }

    // The millisecond counter of the program-change window (the framework's
    // by default); tests set their own.
    void setClock(std::function<uint32_t()> clock) { millisecondCounter = std::move(clock); }

protected:
    // Identity subclasses lower it after construction.
    int maximumChannelCount = 64;

private:
    class Settings;

    void primeQueues();
    void emptyQueues();
    audio::Signal32& inputBlockFor(size_t bus, int channels, int length);
    // Samples offset .. offset + length of the host's buffer through the
    // effect, at most the prepared block length.
    void processPiece(juce::AudioBuffer<float>& buffer, int offset, int length, bool bypassed);
    std::vector<std::pair<int, std::string>> processorPersistentProperties() const;
    juce::String processorKeyName() const;
    // Stores this processor's own keys into the shared file, keeping what
    // other plug-ins of the suite wrote there since it was read.
    void saveOwnKeys();

    std::unique_ptr<juce::PropertiesFile> propertiesFile;
    juce::String productName;
    uint32_t pluginCode = 0;
    juce::String suiteName;
    int majorVersion = 0;
    juce::String versionText;
    uint32_t stateLoadTime = 0;
    int compensationLatency = 0;
    int reportedLatency = 0;
    // The effect refused the host's formats (a neural effect without its
    // model): blocks are silent until a later prepare is accepted.
    bool formatRefused = false;
    std::shared_ptr<audio::BaseAudioProcessor> processor;
    std::vector<audio::SignalQueue32> latencyQueues;
    std::map<int, ParameterWrapper*> parameterMap;
    std::function<uint32_t()> millisecondCounter;

    // Block path storage, made in prepareToPlay: a few input blocks per bus
    // (a block stays in use while a queue still holds an output sharing it),
    // one taken-out block per output bus, a shared block of zeros for priming.
    std::vector<std::vector<audio::Signal32>> inputPools;
    std::vector<audio::Signal32> inputs;
    std::vector<audio::Signal32> outputs;
    std::vector<audio::Signal32> delayed;
    audio::Signal32 zeros;
    // Each bus's channel count and first channel in the host's buffer, as
    // prepared; the block path reads these instead of asking the framework.
    struct BusChannels
    {
        int channels = 0;
        int first = 0;
    };
    std::vector<BusChannels> inputBuses, outputBuses;
    int preparedInputChannels = 0;
    // The block length prepared for: longer host blocks reach the effect in
    // pieces of it.
    int preparedBlockLength = 0;
    std::atomic<bool> layoutPrepared{false};
    audio::Signal32 mainOutput;
};
} // namespace velk
