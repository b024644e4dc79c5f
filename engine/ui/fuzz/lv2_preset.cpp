// Reads outside text as an LV2 preset the way the apply window does before
// it hands a preset's text to an LV2 plug-in: nothing may crash, hang or read
// outside the text, and a plug-in URI found must be one URI.
#include "engine/ui/PluginPresets.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string uri = velk::audio::presets::lv2PresetPluginUri(text.c_str());
    if (uri.find_first_of("<>") != std::string::npos)
        std::abort();
    return 0;
}
