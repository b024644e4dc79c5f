#pragma once

// Value types of the drawing layer.

#include <cstdint>

namespace velk::graphics
{
/** Components from 0 to 1. */
struct Color
{
    float alpha = 0.0f;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;

    friend bool operator==(const Color&, const Color&) = default;
};

struct StockColors
{
    static constexpr Color Black{1.0f, 0.0f, 0.0f, 0.0f};
    static constexpr Color White{1.0f, 1.0f, 1.0f, 1.0f};
    static constexpr Color DarkGray{1.0f, 0.25f, 0.25f, 0.25f};
    static constexpr Color Green{1.0f, 0.0f, 1.0f, 0.0f};
    static constexpr Color Red{1.0f, 1.0f, 0.0f, 0.0f};
    static constexpr Color Yellow{1.0f, 1.0f, 1.0f, 0.0f};
    static constexpr Color TransparentBlack{0.0f, 0.0f, 0.0f, 0.0f};
};

struct Point
{
    float x = 0.0f;
    float y = 0.0f;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Size
{
    float width = 0.0f;
    float height = 0.0f;

    friend bool operator==(const Size&, const Size&) = default;
};

/** The corners (left, top) and (right, bottom). */
struct Rectangle
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

/** x' = a·x + c·y + tx, y' = b·x + d·y + ty. */
struct AffineTransform
{
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;
};

/** Size in points and two style codes (only the size is used here). */
struct FontProperties
{
    float size = 12.0f;
    int weight = 2;
    int style = 0;
};

/** Line width and two style codes (only the width is used here). */
struct StrokeStyle
{
    float width = 1.0f;
    int capStyle = 0;
    int joinStyle = 0;
};

enum class TextAlignment : int32_t
{
    Leading = 0,   ///< left, or top
    Center = 1,
    Trailing = 2,  ///< right, or bottom
    Justified = 3  ///< horizontal only
};

/** 8 bits per component; rows of width × bytes-per-pixel bytes, top row first. */
enum BitmapFormat : int32_t
{
    RGB32 = 0,  ///< 32-bit little-endian words, top byte ignored
    ARGB32 = 1, ///< premultiplied; bytes in memory: blue, green, red, alpha
    Alpha8 = 2  ///< alpha only
};
} // namespace velk::graphics
