// Plug-in state chunks come from host projects and preset files: a chunk of
// any shape is read without crashing, throwing or allocating beyond its
// size, and one that is refused leaves the parameters as they were.

#include "PlugIns/shell/ProcessorWrapper.h"
#include "PlugIns/shell/tests/products/ShellTestEffect.h"
#include "core/files/MemoryStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace
{
struct Product
{
    std::shared_ptr<velk::shelltest::ShellTestEffect> effect;
    std::unique_ptr<velk::ProcessorWrapper> wrapper;
};

constexpr uint32_t code = 0x56735461; // "VsTa"

Product& product()
{
    static Product* p = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-fuzz-chunk-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
                ::setenv(name, pattern.c_str(), 1);
        auto* made = new Product();
        made->effect = std::make_shared<velk::shelltest::ShellTestEffect>("Shell Test A", false, false);
        made->wrapper = std::make_unique<velk::ProcessorWrapper>(made->effect, "Shell Suite", "Shell Test A", code,
                                                                 "1.2.3", -1, velk::ProcessorWrapper::stereoBuses());
        return made;
    }();
    return *p;
}

std::vector<float> values(velk::audio::BaseAudioProcessor& p)
{
    std::vector<float> v;
    for (int i = 0; i < p.getNumOfParameters(); ++i)
        v.push_back(p.hasParameter(i) ? p.getParameterValue(i) : 0.0f);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& p = product();
    const auto before = values(*p.effect);
    const auto name = p.effect->getCurrentPresetName();
    juce::MemoryInputStream in(data, size, false);
    const bool accepted = p.wrapper->setParameterSettings(in);
    if (!accepted && (values(*p.effect) != before || p.effect->getCurrentPresetName() != name))
        std::abort(); // a refused chunk changed the instance
    for (int i = 0; i < p.effect->getNumOfParameters(); ++i)
        if (p.effect->hasParameter(i))
        {
            float lo = 0.0f, hi = 0.0f;
            p.effect->getParameterRange(i, lo, hi);
            const float v = p.effect->getParameterValue(i);
            if (!(v >= lo && v <= hi))
                std::abort();
        }
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto& p = product();
    p.effect->setParameterValue(0, -4.5f);
    p.effect->setParameterValue(4, 3.0f);
    p.effect->setCurrentPresetName(juce::String::fromUTF8("Gro\xc3\x9f" "e Halle"));
    juce::MemoryBlock chunk;
    p.wrapper->getStateInformation(chunk);
    const auto* bytes = static_cast<const uint8_t*>(chunk.getData());
    const std::vector<uint8_t> whole(bytes, bytes + chunk.getSize());
    seeds->push_back(whole);

    auto state = std::make_shared<velk::files::MemoryStream>();
    p.effect->saveState(state);
    const size_t stateEnd = 12 + size_t(state->getLength());
    // Cut at each field: maker, code, version, inside the state, the marker,
    // the length, inside the name.
    for (size_t cut : {size_t(2), size_t(6), size_t(10), size_t(14), stateEnd - 2, stateEnd + 4, stateEnd + 10,
                       whole.size() - 3})
        if (cut < whole.size())
            seeds->emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
    // The older name form.
    std::vector<uint8_t> old(whole.begin(), whole.begin() + std::ptrdiff_t(stateEnd));
    for (uint8_t b : {0x3E, 0x47, 0x43, 0x09, 0x4A, 0xAF, 0x04, 0x87})
        old.push_back(b);
    for (char c : std::string("Old Hall"))
        old.push_back(uint8_t(c));
    old.push_back(0);
    seeds->push_back(old);
    // Another product's code.
    auto other = whole;
    other[4] = 0x62;
    seeds->push_back(other);
    // A damaged parameter count and a negative name length.
    auto count = whole;
    count[15] = 0x7F;
    seeds->push_back(count);
    auto negative = whole;
    for (size_t i = stateEnd + 8; i < stateEnd + 12; ++i)
        negative[i] = 0xFF;
    seeds->push_back(negative);
}
