// Outside text offered as a preset (a file or the clipboard): reading it must
// never crash, hang or allocate without bound, and what it sets must stay
// within the processor's parameters and custom data.
#include "core/audio/ProcessorState.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
class FuzzProcessor : public velk::audio::BaseAudioProcessor, public velk::audio::BaseCustomData
{
public:
    FuzzProcessor()
    {
        m_amount.initialize("Amount", "%", 0.0f, 100.0f, 50.0f, 2);
        m_mode.initialize("Mode", "", 0.0f, 3.0f, 1.0f, 0);
        setParameterSlot(0, &m_amount);
        setParameterSlot(2, &m_mode);
    }
    std::string getName() const override { return "Fuzz: Presets"; }
    velk::UUID getUniqueIdentifier() const override
    {
        return velk::UUID::fromBytes({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
    }
    void getCustomDataElements(std::vector<velk::audio::ProcessorDataElement>& elements) override
    {
        elements.emplace_back("Blob", blob.data(), int32_t(blob.size()));
    }
    void setCustomDataElements(const std::vector<velk::audio::ProcessorDataElement>& elements) override
    {
        blob.clear();
        for (const auto& e : elements)
            if (e.name == "Blob")
                blob = e.getBytes();
    }

    velk::audio::TypedProcessorParameter<float> m_amount;
    velk::audio::TypedProcessorParameter<float> m_mode;
    std::vector<uint8_t> blob;
};

class Bound : public FuzzProcessor, public velk::ProcessorSettingsManager
{
public:
    Bound() { initializePresetHandling(this); }
};

// The user preset folder goes to a temporary folder, removed at exit.
std::filesystem::path& configFolder()
{
    static std::filesystem::path folder;
    return folder;
}

void removeConfigFolder()
{
    std::error_code ignored;
    if (!configFolder().empty())
        std::filesystem::remove_all(configFolder(), ignored);
}

Bound& processor()
{
    static Bound* instance = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-fuzz-presets-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
        {
            configFolder() = pattern;
            ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
            std::atexit(removeConfigFolder);
        }
        return new Bound();
    }();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& p = processor();
    const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), int(size));
    p.loadPresetText(text);
    for (int i : { 0, 2 })
    {
        float lo = 0, hi = 0;
        p.getParameterRange(i, lo, hi);
        const float v = p.getParameterValue(i);
        if (!(v >= lo && v <= hi))
            std::abort();
    }
    juce::MemoryBlock block;
    velk::ProcessorSettingsManager::decodeBinaryData(text, block);
    velk::UUID id;
    velk::ProcessorSettingsManager::identifierFromText(text, id);
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto add = [seeds](const juce::String& s) {
        const char* t = s.toRawUTF8();
        seeds->emplace_back(t, t + std::strlen(t));
    };
    auto& p = processor();
    p.blob = { 1, 2, 3, 4, 5 };
    p.setParameterValue(0, 12.5f);
    add(velk::ProcessorSettingsManager::presetToText(*p.createPresetXml("Seed")));
    add("<Preset><ParameterSettings processor-id=\"03020100-0504-0706-08090a0b0c0d0e0f\">"
        "<Parameter id=\"2\" value=\"1e300\"/><Parameter id=\"99999999999\" value=\"1\"/>"
        "</ParameterSettings><CustomData><Blob binaryData=\"2000000000.AA\"/></CustomData></Preset>");
    add("<S><?x?>text</S>");
    // Presets of the compressor, the limiter and the multiband compressor
    // (refused here: another processor); the last with crossovers out of
    // order and values out of range.
    add("<Preset><ParameterSettings processor-id=\"a1e5bafe-b0ee-4ac0-940509bfff86ab90\">"
        "<Parameter id=\"0\" value=\"-30\"/><Parameter id=\"1\" value=\"4\"/>"
        "<Parameter id=\"11\" value=\"3\"/></ParameterSettings><CustomData/></Preset>");
    add("<Preset><ParameterSettings processor-id=\"328e1182-ba46-447d-8ebe2c5f209aaee6\">"
        "<Parameter id=\"0\" value=\"40\"/><Parameter id=\"7\" value=\"2.6\"/>"
        "<Parameter id=\"8\" value=\"nan\"/></ParameterSettings><CustomData/></Preset>");
    add("<Preset><ParameterSettings processor-id=\"6501ce9b-0e7e-49c4-867abe2c5ac32e37\">"
        "<Parameter id=\"24\" value=\"8000\"/><Parameter id=\"25\" value=\"1000\"/>"
        "<Parameter id=\"26\" value=\"3000\"/><Parameter id=\"27\" value=\"1e9\"/>"
        "<Parameter id=\"46\" value=\"-inf\"/></ParameterSettings><CustomData/></Preset>");
}
