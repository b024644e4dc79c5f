// Outside bytes offered as a shared Typefaces file: the check must refuse
// what is no font, and a font it accepts must give glyph outlines and metrics
// without crashing.
#include "ui/themes/Typefaces.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto typeface = velk::typefaces::typefaceFromMemory(data, size);
    if (typeface == nullptr)
        return 0;
    juce::Path outline;
    for (juce::juce_wchar c : {juce::juce_wchar('A'), juce::juce_wchar(0x65e5), juce::juce_wchar(0x2423)})
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions(juce::String::charToString(c), glyphs, offsets);
        for (int g : glyphs)
            typeface->getOutlineForGlyph(g, outline);
    }
    (void) typeface->getAscent();
    (void) typeface->getStringWidth("Gain 12 dB");
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    juce::MemoryBlock font;
    if (juce::File("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").loadFileAsData(font))
    {
        const auto* bytes = static_cast<const uint8_t*>(font.getData());
        seeds->emplace_back(bytes, bytes + font.getSize());
        seeds->emplace_back(bytes, bytes + std::min<size_t>(font.getSize(), 4096));
    }
    seeds->push_back(std::vector<uint8_t>(1000, 0));
}
