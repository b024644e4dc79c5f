/*
 * Builds the stock palettes as gradients of opaque colour stops and samples them into tables of
 * packed 32-bit colours. A table request first builds the palette's gradient, then finds the two
 * stops around each of 1024 evenly spaced positions and blends them linearly. Nothing is cached or
 * shared, so each call does the whole work again.
 */
#include "core/graphics/Palettes.h"

#include <initializer_list>
#include <iterator>

namespace velk::graphics
{
namespace
{
struct Stop
{
    float position;
    float red, green, blue;
};

std::set<ColorGradient::GradientEntry> gradientOf(std::initializer_list<Stop> stops)
{
    std::set<ColorGradient::GradientEntry> gradient;
    for (const Stop& s : stops)
        gradient.insert({Color{1.0f, s.red, s.green, s.blue}, s.position});
    return gradient;
}

constexpr float byte(int value)
{
    return static_cast<float>(value) / 255.0f;
}

// Truncates instead of rounding, so 0.5 gives 127. The value becomes unsigned before the shift
// because 255 shifted by 24 would not fit a signed int. A component above 1 would spill into the
// neighbouring byte.
uint32_t toByte(float component, int shift)
{
    return static_cast<uint32_t>(static_cast<int>(component * 255.0f)) << shift;
}
} // namespace

std::set<ColorGradient::GradientEntry> Palettes::createPaletteGradient(StockPalette palette)
{
    switch (palette)
    {
        case Standard:
            return gradientOf({{0.0f, 0.0f, 0.0f, 0.0f},
                               {0.4f, byte(36), byte(82), byte(132)},
                               {0.75f, byte(232), byte(143), 0.0f},
                               {0.9f, 1.0f, byte(229), 0.0f},
                               {1.0f, 1.0f, 1.0f, 1.0f}});
        case BlackToGreen:
            return gradientOf({{0.0f, 0.0f, 0.0f, 0.0f}, {0.8f, 0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}});
        case Fire:
            return gradientOf({{0.0f, 0.0f, 0.0f, 0.0f},
                               {0.6f, 1.0f, 0.0f, 0.0f},
                               {0.9f, 1.0f, 1.0f, 0.0f},
                               {1.0f, 1.0f, 1.0f, 1.0f}});
        case TrafficLight:
            return gradientOf({{0.0f, 0.0f, 0.0f, 0.0f},
                               {0.33f, 0.0f, 0.5f, 0.0f},
                               {0.67f, 0.8f, 0.8f, 0.0f},
                               {1.0f, 1.0f, 0.0f, 0.0f}});
        case ColorSpectrum:
            return gradientOf({{0.0f, byte(64), byte(62), byte(124)},
                               {0.2f, byte(140), byte(154), byte(47)},
                               {0.4f, byte(224), byte(210), byte(2)},
                               {0.6f, byte(250), byte(156), 0.0f},
                               {0.8f, byte(193), byte(63), 0.0f},
                               {1.0f, byte(103), byte(14), 0.0f}});
        case Legacy:
            return gradientOf({{0.0f, 0.0f, 0.0f, 0.0f},
                               {0.33f, 0.25f, 0.25f, 0.25f},
                               {0.66f, byte(238), byte(172), byte(24)},
                               {1.0f, 1.0f, 1.0f, 1.0f}});
        case WhiteToBlack:
            return gradientOf({{0.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}});
        // Any value without a case of its own also gets this gradient.
        case BlackToWhite:
        default:
            return gradientOf({{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}});
    }
}

// The table has 1024 entries whatever count is asked for.
std::vector<uint32_t> Palettes::createColorTable(StockPalette palette, int /*numColors*/)
{
    const std::set<ColorGradient::GradientEntry> gradient = createPaletteGradient(palette);
    std::vector<uint32_t> table(1024);
    for (int i = 0; i < 1024; ++i)
    {
        // Dividing by 1024 keeps t below 1, so the last entry stops just short of the final
        // colour: BlackToWhite ends at 0xFFFEFEFE.
        const float t = static_cast<float>(i) / 1024.0f;
        auto next = gradient.begin();
        // Needs the set to iterate by rising position. A stop exactly at t ends the scan and gets
        // the full weight below.
        while (next != gradient.end() && next->position < t)
            ++next;

        Color color; // all zero when no stop lies at or after t
        // Position 0 lands on the first stop, which has no predecessor to blend with.
        if (next != gradient.end() && next == gradient.begin())
        {
            color = next->color;
        }
        else if (next != gradient.end())
        {
            const auto& previous = *std::prev(next);
            // The previous stop lies before t and the next at or after it, so the divisor is
            // positive. For Fire at entry 768, t is 0.75, halfway between 0.6 and 0.9, which gives
            // 0xFFFF7F00.
            const float w = (t - previous.position) / (next->position - previous.position);
            const float rest = 1.0f - w;
            color.alpha = next->color.alpha * w + previous.color.alpha * rest;
            color.red = next->color.red * w + previous.color.red * rest;
            color.green = next->color.green * w + previous.color.green * rest;
            color.blue = next->color.blue * w + previous.color.blue * rest;
        }
        // Alpha takes the top byte, then red, green and blue; adding equals a bitwise or while
        // each part fits its byte.
        table[static_cast<std::size_t>(i)] =
            toByte(color.alpha, 24) + toByte(color.red, 16) + toByte(color.green, 8) + toByte(color.blue, 0);
    }
    return table;
}
} // namespace velk::graphics
