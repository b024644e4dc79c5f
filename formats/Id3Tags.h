#pragma once

// ID3 tags: reading ID3v2.3, v2.4 and ID3v1 tags into the metadata
// model (metadata::MetadataProperties), writing ID3v2.3 and ID3v1 tags.
//
// Frames and properties: TIT2 Title, TPE1 Artist, TALB Album, TCOP Copyright,
// TSRC Isrc, TYER PublicationDate (TDRC in v2.4 as well), TCON Genre, TRCK
// TrackNumber, APIC pictures under metadata::Pictures + picture type. Tags of
// version 2.2 (three-character frame ids) and other versions are refused.
// Texts are stored as UTF-8; ISO-8859-1 texts are converted.

#include "core/PropertyContainer.h"
#include "core/files/Streams.h"
#include "formats/Metadata.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace velk::files
{
namespace id3v1
{
// The ID3v1 genres, numbers 0 to 79.
extern const std::array<const char*, 80> genres;
// The genre number written for a genre that is not in the list ("Other").
constexpr int OtherGenre = 12;
} // namespace id3v1

class ID3TagReader : public PropertyContainer
{
public:
    enum TextEncodingFormat : uint8_t
    {
        ISO_8859_1 = 0,
        UTF16_BOM = 1,
        UTF16_BE = 2,
        UTF8 = 3
    };

    // Largest tag body read (a tag declaring more is refused). Synchsafe sizes
    // cannot exceed 256 MiB anyway.
    static constexpr int MaxTagSize = 1 << 28;

    // Parses an ID3v2 tag (versions 2.3 and 2.4) starting at the stream's
    // position; values land in this map. True when the tag was read to its end
    // or to its padding. False for a missing or unsupported header, a tag
    // longer than the stream, or a frame with an impossible size (values read
    // before it stay). Never throws; allocates at most the declared tag size,
    // and only after checking that the stream holds it.
    bool parseV2(std::shared_ptr<InputStream> stream);

    // Parses a 128-byte ID3v1 (or v1.1) tag starting at the stream's
    // position: title, artist, album, year, comment, track number and genre.
    // False when the stream does not hold "TAG" and 125 more bytes.
    bool parseV1(std::shared_ptr<InputStream> stream);

    // Decodes frame text: encodings 0 (converted from ISO-8859-1) and 3 up to
    // the first zero byte, 1 and 2 as UTF-16 (1: little-endian unless it
    // starts with FE FF; a leading byte order mark is dropped) up to the first
    // zero unit. Another encoding gives an empty text.
    static std::string parseString(const uint8_t* text, int length, TextEncodingFormat encoding);

    // Reads one v2.3/v2.4 APIC frame (frame points at its 10-byte header,
    // frameSize counts the bytes after the header). PNG and JPEG pictures of
    // types 0 to 20 are stored; anything else is ignored.
    void setPictureFrameProperty(const uint8_t* frame, int frameSize);

private:
    bool parseFrames(const uint8_t* body, int size, int majorVersion, bool unsynchronised);
    void setTextFrame(int propertyId, const uint8_t* data, int size);
    // body/size: the frame's payload.
    void setPicture(const uint8_t* body, int size);
};

class ID3TagWriter : public PropertyContainer
{
public:
    // version 2 writes an ID3v2.3 tag (nothing when no property of the tag is
    // present), version 1 a 128-byte ID3v1 tag, any other value nothing.
    // False when the stream did not take every byte.
    bool writeToStream(std::shared_ptr<OutputStream> stream, int version);

    // One text frame: UTF-16 with byte order mark FF FE, no terminator.
    // False when the text does not fit a frame or the stream did not take it.
    bool writeStringFrame(std::shared_ptr<OutputStream> stream, const char* frameId, const std::string& text);

    // The ID3v1 genre number of a genre name: the last exact match, else 12.
    static int getGenreNumber(const std::string& genre);

private:
    bool writeV2(const std::shared_ptr<OutputStream>& stream);
    bool writeV1(const std::shared_ptr<OutputStream>& stream);
    bool writePictureFrame(const std::shared_ptr<OutputStream>& stream, const MetaPicture& picture);
};
} // namespace velk::files
