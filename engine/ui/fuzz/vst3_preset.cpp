// Checks outside bytes as a VST3 preset file the way the apply window does
// before it hands a preset to a plug-in. Nothing may crash or read outside
// the input, and bytes that pass must hold their chunk list and every chunk.
#include "engine/ui/PluginPresets.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace velk::audio;

namespace
{
std::uint64_t get64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string id = presets::vst3PresetClassId(data, size);
    const bool any = presets::isValidVst3Preset(data, size, {});
    const bool own = presets::isValidVst3Preset(data, size, id);
    const bool other = presets::isValidVst3Preset(data, size, std::string(32, '0'));
    if (own != any || (other && !any) || (any && id.empty()))
        std::abort();
    if (any)
    {
        const std::uint64_t list = get64(data + 40);
        if (list + 8 > size || std::memcmp(data + list, "List", 4) != 0)
            std::abort();
        std::uint32_t count = 0;
        std::memcpy(&count, data + list + 4, 4);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const std::uint8_t* entry = data + list + 8 + std::size_t(i) * 20;
            if (entry + 20 > data + size || get64(entry + 4) + get64(entry + 12) > size)
                std::abort();
        }
    }
    return 0;
}
