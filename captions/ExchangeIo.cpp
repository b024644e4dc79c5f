/*
 * Moves text between disk files and strings, in both directions. Reading goes from readTextFile
 * through decodeText, which picks the encoding from the first bytes. Writing goes from
 * writeTextFileSafely through withCrLf and encodeText to writeFileSafely, which deals in plain
 * bytes and reports a reason on failure. The time helpers at the end stand apart from the file
 * work. The functions share no state, so they can be called in any order.
 */
#include "captions/ExchangeIo.h"

#include "core/Utf8Text.h"

#include <cmath>
#include <limits>

namespace velk::captions
{
juce::String decodeText(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Both UTF-16 marks are tested before UTF-8 because FF and FE never occur in valid UTF-8. The
    // size test comes first, so empty or one-byte input is not read past its end.
    if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
    {
        const bool little = bytes[0] == 0xFF;
        std::u32string chars;
        chars.reserve((size - 2) / 2);
        // An odd last byte is ignored, since a unit needs two bytes.
        for (size_t i = 2; i + 1 < size; i += 2)
        {
            const uint32_t unit = little ? uint32_t(bytes[i] | (bytes[i + 1] << 8)) : uint32_t((bytes[i] << 8) | bytes[i + 1]);
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < size)
            {
                const uint32_t next = little ? uint32_t(bytes[i + 2] | (bytes[i + 3] << 8))
                                             : uint32_t((bytes[i + 2] << 8) | bytes[i + 3]);
                if (next >= 0xDC00 && next < 0xE000)
                {
                    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600. The extra step of 2 skips the low half, which would otherwise be
                    // read again as a lone surrogate.
                    chars.push_back(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // A surrogate without its partner becomes U+FFFD. Zero units are dropped because the
            // string built below ends at the first zero.
            if (unit >= 0xD800 && unit < 0xE000)
                chars.push_back(0xFFFD);
            else if (unit != 0)
                chars.push_back(unit);
        }
        return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(chars.c_str())));
    }
    size_t skip = 0;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        skip = 3;
    const auto text = text::wellFormedUtf8(reinterpret_cast<const char*>(bytes) + skip, size - skip);
    return juce::String::fromUTF8(text.data(), int(text.size()));
}

std::optional<juce::String> readTextFile(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() > maximumFileSize)
        return std::nullopt;
    juce::FileInputStream stream(file);
    if (stream.failedToOpen())
        return std::nullopt;
    juce::MemoryBlock data;
    // Bounded even when the file grows after the size check.
    stream.readIntoMemoryBlock(data, maximumFileSize + 1);
    // The read asks for one byte more than the limit, so a file that grew past it shows up here as
    // too large instead of being cut off silently. A file of exactly the limit passes.
    if (juce::int64(data.getSize()) > maximumFileSize || stream.getStatus().failed())
        return std::nullopt;
    return decodeText(data.getData(), data.getSize());
}

// Looks back one byte at each LF, so "a\nb\r\n" becomes "a\r\nb\r\n" and a second pass changes
// nothing.
juce::String withCrLf(const juce::String& text)
{
    // On the UTF-8 bytes: CR and LF never occur inside a multi-byte sequence.
    const char* bytes = text.toRawUTF8();
    const size_t size = text.getNumBytesAsUTF8();
    std::string result;
    result.reserve(size + size / 16 + 16);
    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            result += '\r';
        result += bytes[i];
    }
    return juce::String::fromUTF8(result.data(), int(result.size()));
}

juce::MemoryBlock encodeText(const juce::String& text, TextEncoding encoding)
{
    juce::MemoryBlock block;
    switch (encoding)
    {
        case TextEncoding::utf8:
            block.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
            break;
        case TextEncoding::utf16le:
        {
            // The stream may hold the block larger than the text until it is destroyed. The case's
            // own scope ends it before the block is returned, so the block's size is then the
            // written length.
            juce::MemoryOutputStream out(block, false);
            out.writeByte(char(0xFF));
            out.writeByte(char(0xFE));
            for (auto p = text.getCharPointer(); !p.isEmpty();)
            {
                auto c = uint32_t(p.getAndAdvance());
                if (c >= 0x10000)
                {
                    // The reverse of the joining in decodeText: 0x1F600 less 0x10000 is 0xF600,
                    // whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
                    c -= 0x10000;
                    out.writeShort(short(0xD800 + (c >> 10)));
                    out.writeShort(short(0xDC00 + (c & 0x3FF)));
                }
                else
                    out.writeShort(short(c));
            }
            break;
        }
        case TextEncoding::eightBit:
        {
            juce::MemoryOutputStream out(block, false);
            for (auto p = text.getCharPointer(); !p.isEmpty();)
                out.writeByte(char(p.getAndAdvance() & 0xFF));
            break;
        }
    }
    return block;
}

// Each early return leaves the target untouched, because only the final rename changes it. The
// TemporaryFile object deletes its file when it goes out of scope.
bool writeFileSafely(const juce::File& target, const void* data, size_t size, juce::String& error)
{
    if (target.isDirectory())
    {
        error = "it is a folder";
        return false;
    }
    if (!target.getParentDirectory().isDirectory())
    {
        error = "its folder does not exist";
        return false;
    }
    // Beside the target, so that the rename stays on one file system.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream(temporary.getFile(), 32768);
        if (stream.failedToOpen())
        {
            error = stream.getStatus().getErrorMessage();
            return false;
        }
        if (!stream.write(data, size))
        {
            error = stream.getStatus().failed() ? stream.getStatus().getErrorMessage() : juce::String("the write failed");
            return false;
        }
        // JUCE's flush also waits for the disk (fsync).
        stream.flush();
        // Buffered data may fail only at the flush, so status and length are checked again after
        // it.
        if (stream.getStatus().failed() || stream.getPosition() != juce::int64(size))
        {
            error = stream.getStatus().getErrorMessage();
            return false;
        }
    }
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        error = "the file could not be replaced";
        return false;
    }
    return true;
}

// Line ends are changed while the text is still a string, since encodeText may give two bytes per
// unit.
bool writeTextFileSafely(const juce::File& target, const juce::String& text, TextEncoding encoding,
                         juce::String& error)
{
    const auto block = encodeText(withCrLf(text), encoding);
    return writeFileSafely(target, block.getData(), block.getSize(), error);
}

// Fixed values keep a bar and beat text independent of any clip: a beat is 0.5 seconds and a bar 2
// seconds.
TimeFormatSettings exchangeTimeSettings(TimeMode mode, int64_t offset)
{
    TimeFormatSettings settings;
    settings.timeMode = mode;
    settings.beatsPerMinute = 120.0;
    settings.beatsPerBar = 4;
    settings.sampleOffset = offset;
    return settings;
}

// On refusal the position keeps the value the caller gave it.
bool parseTime(const juce::String& text, double sampleRate, const TimeFormatSettings& settings, int64_t& position,
               bool isDuration)
{
    if (!text.containsAnyOf("0123456789"))
        return false;
    return TimeString::parse(text, sampleRate, settings, position, isDuration);
}

int64_t secondsToSamples(double seconds, double sampleRate)
{
    const double value = seconds * sampleRate;
    // NaN has to be caught first: it fails both limit comparisons below and would reach the
    // integer cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // Slightly below 2^63 (about 9.223e18), so the cast of the limit itself still fits. Infinities
    // end at the limits too.
    constexpr double limit = 9.2e18;
    if (value >= limit)
        return int64_t(limit);
    if (value <= -limit)
        return -int64_t(limit);
    return int64_t(std::round(value));
}
} // namespace velk::captions
