// Reads outside bytes as a keyboard shortcut file: the reader finds the
// mappings element or nothing, and every mapping's id and key text read as
// the framework's restore reads them, bounded by the input.

#include "Applications/Tessiva/ShortcutEditor.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CUSTOMSHORTCUTS>\r\n"
                             "  <KEYMAPPINGS basedOnDefaults=\"0\">\r\n"
                             "    <MAPPING commandId=\"10008\" description=\"Save\" key=\"ctrl + S\"/>\r\n"
                             "    <MAPPING commandId=\"100b6\" description=\"Save Workspace...\" key=\"ctrl + alt + S\"/>\r\n"
                             "    <UNMAPPING commandId=\"10003\" key=\"F5\"/>\r\n"
                             "  </KEYMAPPINGS>\r\n</CUSTOMSHORTCUTS>\r\n";
    seeds->emplace_back(file.begin(), file.end());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const auto mappings = velk::shortcutfiles::readMappings(text);
    if (mappings == nullptr)
        return 0;
    if (mappings->getTagName() != "KEYMAPPINGS")
        std::abort();
    size_t count = 0;
    for (auto* mapping : mappings->getChildIterator())
    {
        if (++count > size)
            std::abort();
        (void)mapping->getStringAttribute("commandId").getHexValue32();
        (void)juce::KeyPress::createFromDescription(mapping->getStringAttribute("key"));
    }
    return 0;
}
