// Outside states and preset texts given to the equalizers and the de-esser:
// loading never crashes, keeps every parameter within its range, leaves the
// reduced equalizer's hidden phase mode and latency alone, and a state that
// loads saves, loads and saves again to the same bytes.
#include "core/files/MemoryStream.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerProcessors.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::audio;
using velk::files::MemoryStream;

// std::abort also works where NDEBUG removes assert, and the fuzzer reports the abort as a crash
// and keeps the input.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Presets may be looked up in the user folder: a temporary one.
void useTemporaryConfigFolder()
{
    // The initializer of a static local runs once per process, so the folder is made on the first
    // call and kept for later inputs. mkdtemp writes the real name over the X characters of
    // pattern, which is why pattern can then be given to setenv.
    static const bool done = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-fuzz-effects-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        return true;
    }();
    (void) done;
}

// The numbering is shared: the tag byte of an input, the seeds and the cast in checkBounds all
// rely on 1 being the reduced equalizer.
std::unique_ptr<BaseAudioProcessor> make(int kind)
{
    if (kind == 0)
        return std::make_unique<EqualizeProcessor>();
    if (kind == 1)
        return std::make_unique<RodezivuRuvavProcessor>();
    return std::make_unique<SibrelProcessor>();
}

std::vector<uint8_t> save(BaseAudioProcessor& p)
{
    auto out = std::make_shared<MemoryStream>();
    require(p.saveState(out));
    return out->toVector();
}

void checkBounds(BaseAudioProcessor& p, int kind)
{
    for (int i = 0; i < p.getNumOfParameters(); ++i)
    {
        // Indices may have gaps, so a missing one is skipped.
        if (!p.hasParameter(i))
            continue;
        float low = 0.0f, high = 0.0f;
        p.getParameterRange(i, low, high);
        const float v = p.getParameterValue(i);
        // Comparisons with NaN are false, so a NaN value fails here as well as one outside the
        // range.
        require(v >= low && v <= high);
    }
    if (kind == 1)
    {
        // The static cast holds only while kind is the number that p was made with.
        auto& reduced = static_cast<RodezivuRuvavProcessor&>(p);
        // These are the two indices the seeds set on a full equalizer. Even after loading such a
        // state the reduced one must not show them, and its phase mode must stay at minimum phase.
        require(!reduced.hasParameter(73) && !reduced.hasParameter(74));
        require(reduced.getFilterParams().phaseMode.getValue() == FirEqualizer::MinimumPhase);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One byte is needed for the tag, and the limit of 1 MiB keeps the conversions of size to int
    // in range.
    if (size < 1 || size > (1u << 20))
        return 0;
    useTemporaryConfigFolder();
    const int kind = data[0] % 3;
    const bool text = (data[0] & 0x80) != 0;
    auto p = make(kind);
    auto* settings = dynamic_cast<ProcessorSettingsManager*>(p.get());
    require(settings != nullptr);
    bool loaded = false;
    // The body has no terminating zero, so its length is passed along. A text load leaves loaded
    // false: its bounds are checked, but the round trip below is skipped.
    if (text)
        settings->loadPresetText(juce::String::fromUTF8(reinterpret_cast<const char*>(data + 1), int(size - 1)));
    else
        loaded = p->loadState(std::make_shared<MemoryStream>(data + 1, int(size - 1)));
    // This holds after a refused load too: the loading flag may not stay set on any path.
    require(!p->isLoadingState());
    checkBounds(*p, kind);
    if (loaded)
    {
        // The first reload may settle values below display resolution.
        const auto first = save(*p);
        // Each reload goes into a new processor, so a value missing from the saved bytes can't
        // survive in an old object.
        auto again = make(kind);
        require(again->loadState(std::make_shared<MemoryStream>(first.data(), int(first.size()))));
        const auto second = save(*again);
        auto third = make(kind);
        require(third->loadState(std::make_shared<MemoryStream>(second.data(), int(second.size()))));
        // The second and third saves are compared, not the first, which may still differ.
        require(save(*third) == second);
        checkBounds(*third, kind);
    }
    return 0;
}

// A seed is one tag byte followed by the body, the form that LLVMFuzzerTestOneInput takes apart.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    useTemporaryConfigFolder();
    auto withTag = [](uint8_t tag, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> s{tag};
        s.insert(s.end(), body.begin(), body.end());
        return s;
    };
    auto textOf = [](const juce::String& t) {
        const char* raw = t.toRawUTF8();
        // The pointer belongs to the string, so the bytes are copied while it lives; strlen leaves
        // out the final zero.
        return std::vector<uint8_t>(raw, raw + std::strlen(raw));
    };
    for (uint8_t kind = 0; kind < 3; ++kind)
    {
        auto p = make(kind);
        p->setParameterValue(0, 3.0f);
        seeds->push_back(withTag(kind, save(*p)));
        auto* settings = dynamic_cast<ProcessorSettingsManager*>(p.get());
        seeds->push_back(withTag(uint8_t(0x80 | kind),
                                 textOf(ProcessorSettingsManager::presetToText(*settings->createPresetXml("Seed")))));
    }
    // A full equalizer's state and preset in linear phase, given to the
    // reduced one.
    EqualizeProcessor full;
    full.setParameterValue(73, 2.0f);
    full.setParameterValue(74, 40.0f);
    seeds->push_back(withTag(1, save(full)));
    seeds->push_back(withTag(0x81, textOf(ProcessorSettingsManager::presetToText(*full.createPresetXml("Full")))));
    // 115 pairs with NaN and infinities, and a count past the pairs.
    std::vector<uint8_t> raw(4);
    // The layout is a 4-byte count, then 8 bytes per pair: index, then value. 115 pairs make 4 +
    // 920 = 924 bytes.
    const int32_t count = 115;
    std::memcpy(raw.data(), &count, 4);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1e30f};
    for (int32_t i = 0; i < 115; ++i)
    {
        // The four values take turns: index 73 gets 73 % 4 = 1, infinity, and index 74 gets minus
        // infinity.
        const float v = specials[i % 4];
        const size_t at = raw.size();
        raw.resize(at + 8);
        std::memcpy(&raw[at], &i, 4);
        std::memcpy(&raw[at + 4], &v, 4);
    }
    seeds->push_back(withTag(0, raw));
    seeds->push_back(withTag(1, raw));
    // Only the count changes: it promises 100000 pairs while 920 bytes follow. The two seeds above
    // hold copies and keep 115.
    const int32_t past = 100000;
    std::memcpy(raw.data(), &past, 4);
    seeds->push_back(withTag(2, raw));
}
