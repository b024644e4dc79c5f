/*
 * Builds the icon typeface once from font bytes linked into the program, and makes each icon font
 * from that one shared typeface.
 */
#include "ui/themes/FontAwesomeIcons.h"

#include "ui/themes/Typefaces.h"

namespace velk::embedded
{
extern const unsigned char FontAwesome[];
extern const std::size_t FontAwesome_size;
extern const unsigned char FontAwesomeCopyright[];
extern const std::size_t FontAwesomeCopyright_size;
} // namespace velk::embedded

namespace velk
{
juce::Typeface::Ptr FontAwesomeIcons::getTypeface()
{
    static const juce::Typeface::Ptr face = [] {
        auto made = typefaces::typefaceFromMemory(embedded::FontAwesome, embedded::FontAwesome_size);
        jassert(made != nullptr); // the build embeds a checked font file
        return made;
    }();
    return face;
}

juce::Font FontAwesomeIcons::getFont(float height)
{
    // If the typeface is null, the default font at the same height is used.
    if (auto face = getTypeface())
        return juce::Font(face).withHeight(height);
    return juce::Font(height);
}

std::string_view FontAwesomeIcons::licence()
{
    // The length comes from the size constant, not from a terminator.
    return {reinterpret_cast<const char*>(embedded::FontAwesomeCopyright), embedded::FontAwesomeCopyright_size};
}
} // namespace velk
