#pragma once

// Memory bitmaps for off-screen rendering. Pixels live in one buffer of rows
// of width × bytes-per-pixel bytes, top row first; drawing contexts
// (core/graphics/Graphics.h) render straight into that buffer.

#include "core/graphics/GraphicsTypes.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace velk::graphics
{
class BaseBitmapData
{
public:
    virtual ~BaseBitmapData() = default;

    virtual void createBitmapData(int width, int height, BitmapFormat format) = 0;
    /** Copies every row into `destination`, rowSize bytes per row. */
    virtual void copyBitmapData(unsigned char* destination, int rowSize) = 0;
    /** The first byte of the top row. */
    virtual unsigned char* createBitmapDataPointer() = 0;
    virtual void releaseBitmapDataPointer() = 0;
};

class CoreGraphicsBitmapData : public BaseBitmapData
{
public:
    CoreGraphicsBitmapData() = default;
    ~CoreGraphicsBitmapData() override;

    CoreGraphicsBitmapData(const CoreGraphicsBitmapData&) = delete;
    CoreGraphicsBitmapData& operator=(const CoreGraphicsBitmapData&) = delete;

    /** Sizes the buffer (bytes already there are kept, new ones are zero)
        and makes its drawing surface. Throws std::runtime_error for an
        unknown format, and for a size that is not positive or too large to
        address; the bitmap is then unchanged (or empty, when memory ran out). */
    void createBitmapData(int width, int height, BitmapFormat format) override;

    /** RGB32 and ARGB32 top row first, Alpha8 bottom row first. At most the
        bitmap's own row size is copied from each row; the destination still
        advances by rowSize. */
    void copyBitmapData(unsigned char* destination, int rowSize) override;

    /** Stays valid while the bitmap lives and is not created again; null
        before createBitmapData. */
    unsigned char* createBitmapDataPointer() override;
    /** Does nothing. */
    void releaseBitmapDataPointer() override;

    int getWidth() const noexcept { return m_width; }
    int getHeight() const noexcept { return m_height; }
    int getBytesPerPixel() const noexcept { return m_bytesPerPixel; }

private:
    friend class CoreGraphicsContext;

    // The drawing surface over m_pixels (invalid before createBitmapData).
    juce::Image m_context;
    std::vector<uint8_t> m_pixels;
    int m_bytesPerPixel = 0;
    int m_height = 0;
    int m_width = 0;
    BitmapFormat m_format = RGB32;
};

/** The visualizers' bitmap. */
class BitmapImage : public CoreGraphicsBitmapData
{
public:
    BitmapImage() = default;
    /** Calls createBitmapData. */
    BitmapImage(int width, int height, BitmapFormat format);
};
} // namespace velk::graphics
