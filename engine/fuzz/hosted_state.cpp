// Loads outside bytes as the saved state of a hosted plug-in processor. The
// known list names one plug-in of an in-process test format, so both the
// identifier and the plug-in state are read. A load must never read past the
// bytes, allocate beyond them, or crash; a successful one saves again.
#include "core/files/MemoryStream.h"
#include "engine/HostedPluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
const char* const fakeFormatName = "FuzzFormat";

class FakeInstance : public juce::AudioPluginInstance
{
public:
    explicit FakeInstance(const juce::PluginDescription& d) : m_description(d) {}
    void fillInPluginDescription(juce::PluginDescription& d) const override { d = m_description; }
    const juce::String getName() const override { return m_description.name; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& block) override { block = m_state; }
    void setStateInformation(const void* data, int size) override { m_state.replaceAll(data, size_t(size)); }

private:
    juce::PluginDescription m_description;
    juce::MemoryBlock m_state;
};

class FakeFormat : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return fakeFormatName; }
    void findAllTypesForFile(juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType(const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier(const juce::String& id) override { return id; }
    bool pluginNeedsRescanning(const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist(const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins(const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    bool requiresUnblockedMessageThreadDuringCreation(const juce::PluginDescription&) const override { return false; }
    void createPluginInstance(const juce::PluginDescription& d, double, int, PluginCreationCallback callback) override
    {
        callback(std::make_unique<FakeInstance>(d), {});
    }
};

struct Host
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<JuceProcessorFactory> factory;
    std::string identifier;

    Host()
    {
        formats.addFormat(new FakeFormat());
        juce::PluginDescription d;
        d.name = "Fuzz";
        d.pluginFormatName = fakeFormatName;
        d.fileOrIdentifier = "fuzz";
        d.uniqueId = 1;
        known.addType(d);
        identifier = d.createIdentifierString().toStdString();
        factory = std::make_shared<JuceProcessorFactory>(&known, &formats);
    }
};

Host& host()
{
    static Host* instance = new Host(); // lives to the process's end
    return *instance;
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    files::MemoryStream s;
    s.writeString(host().identifier);
    s.writeValue(int32_t(5));
    s.writeFully("state", 5);
    seeds->push_back(s.toVector());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // Half the inputs name the known plug-in, so the state part is reached.
    std::vector<uint8_t> bytes(data, data + size);
    if (size > 0 && (data[0] & 1) != 0)
    {
        files::MemoryStream s;
        s.writeString(host().identifier);
        s.writeFully(data + 1, int(size - 1));
        bytes = s.toVector();
    }

    JuceProcessorWrapper wrapper(host().factory, std::string());
    auto input = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    if (wrapper.loadState(input))
    {
        auto output = std::make_shared<files::MemoryStream>();
        // What is written back is what was read, give or take the plug-in's own
        // rewrite (8 bytes) and the parameter block (marker, count, values).
        const long long limit = static_cast<long long>(bytes.size()) + 8 + 8 + 4LL * wrapper.getNumOfParameters();
        if (!wrapper.saveState(output) || output->getLength() > limit)
            __builtin_trap();
    }
    else if (!wrapper.hasInstance())
    {
        // A plug-in that cannot be had: what it kept is written back as it
        // was read, byte for byte.
        auto output = std::make_shared<files::MemoryStream>();
        if (wrapper.saveState(output))
        {
            const auto written = output->toVector();
            if (written.size() > bytes.size() || !std::equal(written.begin(), written.end(), bytes.begin()))
                __builtin_trap();
        }
    }
    return 0;
}
