#pragma once

// Stock colour palettes that map a spectrogram's magnitudes to colours.

#include "core/graphics/GraphicsTypes.h"

#include <cstdint>
#include <set>
#include <vector>

namespace velk::graphics
{
class ColorGradient
{
public:
    /** One colour stop; entries of a gradient are ordered by position. */
    struct GradientEntry
    {
        Color color;
        float position = 0.0f;

        friend bool operator<(const GradientEntry& a, const GradientEntry& b) { return a.position < b.position; }
    };
};

/** Stored as a 32-bit integer in property maps. */
enum StockPalette : int32_t
{
    Standard = 0,
    BlackToGreen = 1,
    Fire = 2,
    TrafficLight = 3,
    ColorSpectrum = 4,
    Legacy = 5,
    WhiteToBlack = 6,
    BlackToWhite = 7
};

class Palettes
{
public:
    /** The palette's colour stops; any unknown value gives BlackToWhite. */
    static std::set<ColorGradient::GradientEntry> createPaletteGradient(StockPalette palette);

    /** 1024 colours, entry i sampled at i / 1024, as 0xAARRGGBB. The count
        has no effect. */
    static std::vector<uint32_t> createColorTable(StockPalette palette, int numColors = 1024);
};
} // namespace velk::graphics
