#pragma once

// Reading and writing the text files the anchor lists and the caption editor
// exchange with other programs. Reads are bounded; writes go to a temporary
// file beside the target that replaces it only once complete and on disk.

#include "core/Anchor.h"
#include "ui/widgets/TimeString.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace velk::captions
{
// Caption and marker files larger than this are refused unread.
constexpr juce::int64 maximumFileSize = 16 * 1024 * 1024;

// The file's text: UTF-8 (a byte-order mark is dropped), or UTF-16 when it
// begins with a byte-order mark of either order; malformed UTF-8 becomes
// U+FFFD. Nothing for a missing file, a folder, a file above the limit or a
// failed read.
std::optional<juce::String> readTextFile(const juce::File& file);
// The same for bytes already in memory (fuzz targets, the clipboard).
juce::String decodeText(const void* data, size_t size);

enum class TextEncoding
{
    utf8,       // no byte-order mark
    utf16le,    // with a byte-order mark
    eightBit    // each character's low byte; callers pass 7-bit text
};

// Builds a long text piece by piece in linear time (a juce::String grows
// by copying on every append).
class TextBuilder
{
public:
    TextBuilder& operator<<(const juce::String& text)
    {
        bytes.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
        return *this;
    }
    TextBuilder& operator<<(const char* text)
    {
        bytes.append(text);
        return *this;
    }
    juce::String toString() const { return juce::String::fromUTF8(bytes.data(), int(bytes.size())); }

private:
    std::string bytes;
};

// Every lone LF of the text written as CR LF (CR LF pairs and lone CRs stay).
juce::String withCrLf(const juce::String& text);
juce::MemoryBlock encodeText(const juce::String& text, TextEncoding encoding);

// Writes the bytes into a temporary file in the target's folder, flushes it
// to the disk and renames it over the target. False with a reason when any
// step fails; the old target is then left as it was.
bool writeFileSafely(const juce::File& target, const void* data, size_t size, juce::String& error);
bool writeTextFileSafely(const juce::File& target, const juce::String& text, TextEncoding encoding,
                         juce::String& error);

// Exchange time texts: the given mode, tempo 120, 4 beats per bar, the offset.
TimeFormatSettings exchangeTimeSettings(TimeMode mode, int64_t offset);
// TimeString::parse that refuses a text without any digit (TimeString reads
// any text as some position).
bool parseTime(const juce::String& text, double sampleRate, const TimeFormatSettings& settings, int64_t& position,
               bool isDuration);

// The round-to-nearest of seconds × rate, halves away from zero, kept inside
// the 64-bit range (NaN gives 0).
int64_t secondsToSamples(double seconds, double sampleRate);
} // namespace velk::captions
