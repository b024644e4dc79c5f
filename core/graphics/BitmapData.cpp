/*
 * Keeps a bitmap's pixels in a vector and lays a JUCE image over them, so drawing through JUCE and
 * access through the raw pointer reach the same bytes. createBitmapData checks the request, sizes
 * the vector and then builds the image through BufferPixelData, which holds only a pointer and the
 * strides. As the image does not own the bytes, it has to be dropped before the vector is resized
 * or destroyed. Copying out reads the vector directly, without the image.
 */
#include "core/graphics/BitmapData.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace velk::graphics
{
namespace
{
// JUCE image data over a buffer that the bitmap owns: rows without padding,
// so the buffer keeps the layout callers rely on.
class BufferPixelData final : public juce::ImagePixelData
{
public:
    // The pointer is borrowed: the buffer must hold height rows of this stride and stay in place
    // as long as the object is used.
    BufferPixelData(juce::Image::PixelFormat format, int width, int height, uint8_t* pixels, int pixelStride)
        : juce::ImagePixelData(format, width, height),
          m_pixels(pixels),
          m_pixelStride(pixelStride),
          m_lineStride(width * pixelStride)
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        // Listeners are told before drawing starts, since anything they derived from the old
        // pixels goes stale.
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(*this));
    }

    void initialiseBitmapData(juce::Image::BitmapData& bitmap, int x, int y,
                              juce::Image::BitmapData::ReadWriteMode mode) override
    {
        // For a bitmap 10 pixels wide with 4 bytes per pixel, x = 2 and y = 3 give 2 * 4 + 3 * 40
        // = 128.
        const std::size_t offset = static_cast<std::size_t>(x) * static_cast<std::size_t>(m_pixelStride)
                                   + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_lineStride);
        bitmap.data = m_pixels + offset;
        // Counts the bytes from the first requested pixel to the end of the buffer, not just those
        // of the requested area.
        bitmap.size = static_cast<std::size_t>(height) * static_cast<std::size_t>(m_lineStride) - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = m_lineStride;
        bitmap.pixelStride = m_pixelStride;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        // The copy gets memory of its own and so does not depend on the bitmap's buffer. Rows are
        // copied one by one because a software image may pad its rows.
        juce::Image copy(pixelFormat, width, height, false, juce::SoftwareImageType());
        juce::Image::BitmapData target(copy, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            std::memcpy(target.getLinePointer(y), m_pixels + static_cast<std::size_t>(y) * m_lineStride,
                        static_cast<std::size_t>(m_lineStride));
        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override
    {
        return std::make_unique<juce::SoftwareImageType>();
    }

private:
    uint8_t* m_pixels;
    int m_pixelStride;
    int m_lineStride;
};

[[noreturn]] void throwNoContext()
{
    throw std::runtime_error("In CoreGraphicsImageData::createImageData: Unable to create CoreGraphics context.");
}
} // namespace

CoreGraphicsBitmapData::~CoreGraphicsBitmapData()
{
    // Members are destroyed in reverse order of declaration, so m_pixels would go before
    // m_context. Dropping the image here releases it while its bytes still exist.
    m_context = juce::Image();
}

void CoreGraphicsBitmapData::createBitmapData(int width, int height, BitmapFormat format)
{
    int bytesPerPixel = 0;
    juce::Image::PixelFormat pixelFormat = juce::Image::ARGB;
    switch (format)
    {
        case RGB32:
            // Drawn as ARGB: colour blending does not depend on the destination
            // alpha, so the top byte is the only difference, and it is ignored.
            bytesPerPixel = 4;
            pixelFormat = juce::Image::ARGB;
            break;
        case ARGB32:
            bytesPerPixel = 4;
            pixelFormat = juce::Image::ARGB;
            break;
        case Alpha8:
            bytesPerPixel = 1;
            pixelFormat = juce::Image::SingleChannel;
            break;
        // Throwing here also keeps a bytesPerPixel of zero from reaching the division below.
        default:
            throw std::runtime_error("In CoreGraphicsBitmapData::createBitmapData: Bitmap format not supported.");
    }

    // The renderer addresses rows and the whole buffer with int strides.
    if (width <= 0 || height <= 0 || width > INT_MAX / bytesPerPixel
        || static_cast<long long>(width) * bytesPerPixel * height > INT_MAX)
        throwNoContext();

    // Bytes already there are kept; new ones are zero.
    m_context = juce::Image();
    try
    {
        // Bytes keep their offsets, not their pixel positions: growing an ARGB32 bitmap from 4 to
        // 8 pixels wide turns the old rows 0 and 1 into the new row 0.
        m_pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * bytesPerPixel, 0);
    }
    catch (const std::bad_alloc&)
    {
        // The old image is already gone at this point, so the bitmap becomes empty rather than
        // keeping sizes without a surface.
        m_pixels = {};
        m_width = m_height = m_bytesPerPixel = 0;
        throwNoContext();
    }
    // Built only after the resize, which may have moved the storage.
    m_context = juce::Image(juce::ImagePixelData::Ptr(
        new BufferPixelData(pixelFormat, width, height, m_pixels.data(), bytesPerPixel)));
    m_width = width;
    m_height = height;
    m_bytesPerPixel = bytesPerPixel;
    m_format = format;
}

void CoreGraphicsBitmapData::copyBitmapData(unsigned char* destination, int rowSize)
{
    if (destination == nullptr || rowSize <= 0 || m_pixels.empty())
        return;
    const std::size_t ownRow = static_cast<std::size_t>(m_width) * m_bytesPerPixel;
    const std::size_t count = std::min(ownRow, static_cast<std::size_t>(rowSize));
    const bool flipped = m_format == Alpha8;
    for (int row = 0; row < m_height; ++row)
    {
        // With three rows, an Alpha8 copy takes source rows 2, 1 and 0.
        const int source = flipped ? m_height - 1 - row : row;
        std::memcpy(destination, m_pixels.data() + static_cast<std::size_t>(source) * ownRow, count);
        // When rowSize exceeds the bitmap's own row, the extra bytes in the destination are left
        // untouched.
        destination += rowSize;
    }
}

unsigned char* CoreGraphicsBitmapData::createBitmapDataPointer()
{
    // data() of an empty vector need not be null, so the empty case is spelled out for callers
    // that test the pointer.
    return m_pixels.empty() ? nullptr : m_pixels.data();
}

void CoreGraphicsBitmapData::releaseBitmapDataPointer() {}

BitmapImage::BitmapImage(int width, int height, BitmapFormat format)
{
    createBitmapData(width, height, format);
}
} // namespace velk::graphics
