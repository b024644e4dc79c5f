/*
 * Reads ID3v2.3, ID3v2.4 and ID3v1 tags into metadata properties and writes properties back as
 * ID3v2.3 or ID3v1. parseV2 checks the tag header, loads the whole body and hands it to
 * parseFrames, which walks the frames and passes text and pictures to setTextFrame and setPicture.
 * Both parsers read from the stream's current position, so the caller has to place it at the start
 * of the tag. The version 2 writer first collects its frames in memory, because the header in
 * front of them states their total size.
 */
#include "formats/Id3Tags.h"

#include "core/files/MemoryStream.h"
#include "formats/StringConversion.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace velk::files
{
namespace id3v1
{
// The position in this table is the genre number stored in the file, so entries must keep their
// order. getGenreNumber compares names exactly, so a changed spelling would also change which
// texts are recognised.
const std::array<const char*, 80> genres = {
    "Blues",        "Classic Rock",     "Country",          "Dance",        "Disco",       "Funk",
    "Grunge",       "Hip-Hop",          "Jazz",             "Metal",        "New Age",     "Oldies",
    "Other",        "Pop",              "R&B",              "Rap",          "Reggae",      "Rock",
    "Techno",       "Industrial",       "Alternative",      "Ska",          "Death Metal", "Pranks",
    "Soundtrack",   "Euro-Techno",      "Ambient",          "Trip-Hop",     "Vocal",       "Jazz+Funk",
    "Fusion",       "Trance",           "Classical",        "Instrumental", "Acid",        "House",
    "Game",         "Sound Clip",       "Gospel",           "Noise",        "AlternRock",  "Bass",
    "Soul",         "Punk",             "Space",            "Meditative",   "Instrumental Pop",
    "Instrumental Rock", "Ethnic",      "Gothic",           "Darkwave",     "Techno-Industrial",
    "Electronic",   "Pop-Folk",         "Eurodance",        "Dream",        "Southern Rock",
    "Comedy",       "Cult",             "Gangsta",          "Top 40",       "Christian Rap",
    "Pop/Funk",     "Jungle",           "Native American",  "Cabaret",      "New Wave",    "Psychadelic",
    "Rave",         "Showtunes",        "Trailer",          "Lo-Fi",        "Tribal",      "Acid Punk",
    "Acid Jazz",    "Polka",            "Retro",            "Musical",      "Rock & Roll", "Hard Rock"};
} // namespace id3v1

namespace
{
using namespace metadata;

// Length of the tag header and also of the header of each frame.
constexpr int HeaderSize = 10;
// Sizes the tag writer can express: four synchsafe bytes.
constexpr uint32_t MaxSynchsafe = (1u << 28) - 1;

uint32_t bigEndian32(const uint8_t* p)
{
    // Each byte is widened before the shift; as an int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// -1 when a byte has its top bit set (not synchsafe).
long long synchsafe32(const uint8_t* p)
{
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return -1;
    // Each byte carries seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257.
    return (static_cast<long long>(p[0]) << 21) | (p[1] << 14) | (p[2] << 7) | p[3];
}

void putBigEndian32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The reverse of synchsafe32: 257 becomes 00 00 02 01. Bits above the 28th are dropped, so the
// caller has to compare with MaxSynchsafe first.
void putSynchsafe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t((v >> 21) & 0x7F);
    p[1] = uint8_t((v >> 14) & 0x7F);
    p[2] = uint8_t((v >> 7) & 0x7F);
    p[3] = uint8_t(v & 0x7F);
}

// Removes the zero byte that unsynchronisation put after every 0xFF.
std::vector<uint8_t> resynchronise(const uint8_t* data, std::size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
    {
        out.push_back(data[i]);
        // Only one zero is skipped after each 0xFF: FF 00 00 becomes FF 00. An 0xFF at the very
        // end stays as it is.
        if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0x00)
            ++i;
    }
    return out;
}

struct FrameMapping
{
    const char* id;
    int property;
};

// Used for both versions that are read. TYER and TDRC share one property, so when a tag has both,
// the later frame stays.
constexpr FrameMapping textFramesV23[] = {
    {"TIT2", Title},     {"TPE1", Artist},          {"TALB", Album}, {"TCOP", Copyright}, {"TSRC", Isrc},
    {"TYER", PublicationDate}, {"TDRC", PublicationDate}, {"TCON", Genre}, {"TRCK", TrackNumber}};

int textFrameProperty(const uint8_t* id)
{
    // The identifier in a frame has no terminating zero, so exactly four bytes are compared.
    for (const auto& m : textFramesV23)
        if (std::memcmp(id, m.id, 4) == 0)
            return m.property;
    return -1;
}

// Folds only the text, so the expected string has to be given in lower case.
bool equalsIgnoringCase(const uint8_t* text, std::size_t length, const char* expected)
{
    if (std::strlen(expected) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
    {
        char c = static_cast<char>(text[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != expected[i])
            return false;
    }
    return true;
}

// Bytes that are not valid UTF-8 are taken as ISO-8859-1, so that the conversions that follow
// start from valid UTF-8.
std::string asUtf8(const std::string& text)
{
    if (StringConversion::isValidUTF8(text))
        return text;
    return StringConversion::convertFromLatin1(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The field ends at its first zero or, when it is completely filled, at its width. Padding spaces
// in front of that point are removed afterwards, so "Song", two spaces, a zero and leftovers give
// "Song".
std::string trimmedV1Field(const uint8_t* field, std::size_t width)
{
    std::size_t length = 0;
    while (length < width && field[length] != 0)
        ++length;
    while (length > 0 && field[length - 1] == ' ')
        --length;
    return StringConversion::convertFromLatin1(field, length);
}
} // namespace

// Reading -----------------------------------------------------------------------

std::string ID3TagReader::parseString(const uint8_t* text, int length, TextEncodingFormat encoding)
{
    if (text == nullptr || length <= 0)
        return {};
    const auto size = static_cast<std::size_t>(length);
    switch (encoding)
    {
        case ISO_8859_1: return StringConversion::convertFromLatin1(text, size);
        case UTF8:
        {
            std::size_t end = 0;
            while (end < size && text[end] != 0)
                ++end;
            // Text that is not UTF-8 after all is taken as ISO-8859-1.
            return asUtf8(std::string(reinterpret_cast<const char*>(text), end));
        }
        case UTF16_BOM:
        case UTF16_BE:
        {
            // A byte order mark decides over the declared encoding and is not part of the text.
            // Without one, UTF16_BE is read as big-endian and UTF16_BOM as little-endian: the
            // bytes 41 00 are then "A".
            bool bigEndian = encoding == UTF16_BE;
            std::size_t start = 0;
            if (size >= 2)
            {
                if (text[0] == 0xFE && text[1] == 0xFF)
                {
                    bigEndian = true;
                    start = 2;
                }
                else if (text[0] == 0xFF && text[1] == 0xFE)
                {
                    bigEndian = false;
                    start = 2;
                }
            }
            std::u16string units;
            units.reserve((size - start) / 2);
            // A single byte left over at the end is ignored, and a zero unit ends the text.
            for (std::size_t i = start; i + 1 < size; i += 2)
            {
                const char16_t unit = bigEndian ? char16_t((text[i] << 8) | text[i + 1])
                                                : char16_t((text[i + 1] << 8) | text[i]);
                if (unit == 0)
                    break;
                units += unit;
            }
            return StringConversion::convertFromUTF16(units);
        }
    }
    // Reached for an encoding number that is none of the cases, since callers cast it straight
    // from a byte of the file.
    return {};
}

// When this gives false because of a bad frame, the properties set from the frames before it
// remain.
bool ID3TagReader::parseV2(std::shared_ptr<InputStream> stream)
{
    if (stream == nullptr)
        return false;
    uint8_t header[HeaderSize];
    if (!stream->readFully(header, HeaderSize))
        return false;
    if (std::memcmp(header, "ID3", 3) != 0)
        return false;
    // Versions 2.3 and 2.4 only.
    const int major = header[3];
    if (major < 3 || major > 4 || header[4] == 0xFF)
        return false;
    const uint8_t flags = header[5];
    const long long declared = synchsafe32(header + 6);
    if (declared < 0 || declared > MaxTagSize)
        return false;
    // A negative value means that the stream cannot tell its length; the read below then decides.
    // Otherwise a declared size that cannot be there is refused before the body is read.
    const long long remaining = stream->getRemaining();
    if (remaining >= 0 && declared > remaining)
        return false;
    std::vector<uint8_t> body;
    if (!stream->readBytes(body, declared))
        return false;

    // Version 2.3 unsynchronises the whole body; 2.4 marks each frame.
    if ((flags & 0x80) && major < 4)
        body = resynchronise(body.data(), body.size());

    std::size_t offset = 0;
    if (flags & 0x40)
    {
        // Extended header: v2.3 size excludes its own four bytes, v2.4 includes them.
        if (body.size() < 4)
            return false;
        // A version 2.3 size of 6 therefore skips 10 bytes. The -1 that synchsafe32 gives for a
        // malformed size fails the lower bound below.
        long long extended = 0;
        if (major == 3)
            extended = static_cast<long long>(bigEndian32(body.data())) + 4;
        else
            extended = synchsafe32(body.data());
        if (extended < 4 || extended > static_cast<long long>(body.size()))
            return false;
        offset = static_cast<std::size_t>(extended);
    }
    return parseFrames(body.data() + offset, static_cast<int>(body.size() - offset), major, (flags & 0x80) != 0);
}

// Walks the frames one after another. Fewer than ten bytes at the end cannot hold a frame header
// and are ignored; a frame that claims more than the rest of the body ends the walk with false.
bool ID3TagReader::parseFrames(const uint8_t* body, int size, int majorVersion, bool unsynchronised)
{
    constexpr int frameHeader = 10;
    int offset = 0;
    while (offset <= size - frameHeader)
    {
        const uint8_t* frame = body + offset;
        if (frame[0] == 0)
            return true; // padding
        // Version 2.4 made frame sizes synchsafe: 00 00 02 01 means 513 in version 2.3 but 257 in
        // 2.4. The wide type keeps a large 2.3 size from turning negative.
        long long frameSize = 0;
        if (majorVersion == 3)
            frameSize = bigEndian32(frame + 4);
        else
            frameSize = synchsafe32(frame + 4);
        if (frameSize < 0 || frameSize > static_cast<long long>(size - offset - frameHeader))
            return false;

        // data and dataSize shrink to the actual content below, while frameSize keeps the stored
        // length for the step to the next frame.
        const uint8_t* data = frame + frameHeader;
        int dataSize = static_cast<int>(frameSize);
        // Lives outside the branches because data may point into it until the content has been
        // stored.
        std::vector<uint8_t> resynchronised;
        bool usable = true;
        if (majorVersion == 3)
        {
            const uint8_t format = frame[9];
            if (format & 0xC0) // compressed or encrypted
                usable = false;
            else if (format & 0x20) // grouping identity byte
            {
                data += 1;
                dataSize -= 1;
            }
        }
        else if (majorVersion == 4)
        {
            const uint8_t format = frame[9];
            if (format & 0x0C) // compressed or encrypted
                usable = false;
            else
            {
                // The additional fields stand in this order in front of the content, so the group
                // byte has to be skipped before the length. Each step may take dataSize below zero
                // when the frame is too short.
                if (format & 0x40) // grouping identity byte
                {
                    data += 1;
                    dataSize -= 1;
                }
                if (format & 0x01) // data length indicator
                {
                    data += 4;
                    dataSize -= 4;
                }
                // A negative size would become a huge one in the cast to size_t. Such frames are
                // passed over by the test further down.
                if (dataSize >= 0 && ((format & 0x02) || unsynchronised))
                {
                    resynchronised = resynchronise(data, static_cast<std::size_t>(dataSize));
                    data = resynchronised.data();
                    dataSize = static_cast<int>(resynchronised.size());
                }
            }
        }
        if (usable && dataSize > 0)
        {
            const int property = textFrameProperty(frame);
            if (property >= 0)
                setTextFrame(property, data, dataSize);
            else if (std::memcmp(frame, "APIC", 4) == 0)
                setPicture(data, dataSize);
        }
        // Cannot overflow: the size was checked against the rest of the body above. Frames that
        // were not usable are stepped over in the same way.
        offset += frameHeader + static_cast<int>(frameSize);
    }
    return true;
}

// The first byte gives the encoding and the rest is the text. A frame that holds only the encoding
// byte stores an empty text.
void ID3TagReader::setTextFrame(int propertyId, const uint8_t* data, int size)
{
    if (size < 1)
        return;
    // An unknown encoding gives an empty text.
    const auto encoding = static_cast<TextEncodingFormat>(data[0]);
    setProperty(propertyId, Variant(parseString(data + 1, size - 1, encoding)), true);
}

// Expects a pointer to the frame header, but the size of the body alone, so HeaderSize + frameSize
// bytes must be readable.
void ID3TagReader::setPictureFrameProperty(const uint8_t* frame, int frameSize)
{
    if (frame == nullptr || frameSize <= 0)
        return;
    setPicture(frame + HeaderSize, frameSize);
}

// The body holds an encoding byte, the MIME type with a terminating zero, a picture type byte, the
// description with its terminator, and the image up to the end. Whatever cannot be placed returns
// early and leaves the properties as they were.
void ID3TagReader::setPicture(const uint8_t* body, int size)
{
    if (size < 2)
        return;
    const uint8_t encoding = body[0];
    if (encoding > UTF8)
        return;
    int32_t imageFormat = MetaPicture::Png;
    // The search covers only the body, so a MIME type without its zero is noticed instead of being
    // read past the end.
    const auto* mimeEnd = static_cast<const uint8_t*>(std::memchr(body + 1, 0, static_cast<std::size_t>(size - 1)));
    if (mimeEnd == nullptr)
        return;
    const auto mimeLength = static_cast<std::size_t>(mimeEnd - (body + 1));
    if (equalsIgnoringCase(body + 1, mimeLength, "image/png"))
        imageFormat = MetaPicture::Png;
    else if (equalsIgnoringCase(body + 1, mimeLength, "image/jpeg")
             || equalsIgnoringCase(body + 1, mimeLength, "image/jpg"))
        imageFormat = MetaPicture::Jpeg;
    else
        return;
    // For "image/png" the zero is at index 10, the picture type at 11, and the description starts
    // at 12.
    int at = static_cast<int>(mimeEnd - body) + 1;
    if (at >= size)
        return;
    const int pictureType = body[at++];
    const int property = pictureProperty(pictureType);
    if (property < 0)
        return; // types above 20 have no slot

    // The description ends at a zero of the encoding's width, or at the end.
    const int descriptionStart = at;
    // These values stay when no terminator is found: all that is left is then description, and the
    // image is empty.
    int descriptionEnd = size;
    int dataStart = size;
    if (encoding == UTF16_BOM || encoding == UTF16_BE)
    {
        // Goes in whole units from the start of the description. In 41 00 00 01 the two zeros in
        // the middle belong to different characters and must not end the text.
        for (int i = descriptionStart; i + 1 < size; i += 2)
            if (body[i] == 0 && body[i + 1] == 0)
            {
                descriptionEnd = i;
                dataStart = i + 2;
                break;
            }
    }
    else
    {
        for (int i = descriptionStart; i < size; ++i)
            if (body[i] == 0)
            {
                descriptionEnd = i;
                dataStart = i + 1;
                break;
            }
    }

    MetaPicture picture;
    picture.pictureType = static_cast<uint8_t>(pictureType);
    picture.imageFormat = imageFormat;
    picture.description = parseString(body + descriptionStart, descriptionEnd - descriptionStart,
                                      static_cast<TextEncodingFormat>(encoding));
    picture.data.assign(body + dataStart, body + size);
    setProperty(property, Variant(std::move(picture)), true);
}

bool ID3TagReader::parseV1(std::shared_ptr<InputStream> stream)
{
    if (stream == nullptr)
        return false;
    uint8_t tag[128];
    // Takes the next 128 bytes, the full size of this tag, which normally stands at the end of a
    // file.
    if (!stream->readFully(tag, 128) || std::memcmp(tag, "TAG", 3) != 0)
        return false;
    const struct
    {
        int offset;
        int width;
        int property;
    } fields[] = {{3, 30, Title}, {33, 30, Artist}, {63, 30, Album}, {93, 4, PublicationDate}, {97, 30, Description}};
    for (const auto& field : fields)
    {
        // ID3v1.1: a zero at comment byte 28 and a track number in byte 29.
        const int width = field.property == Description && tag[125] == 0 && tag[126] != 0 ? 28 : field.width;
        const std::string text = trimmedV1Field(tag + field.offset, static_cast<std::size_t>(width));
        // An empty field leaves a property that is already set, for instance by a version 2 tag,
        // untouched.
        if (!text.empty())
            setProperty(field.property, Variant(text), true);
    }
    // The comment starts at 97, so its bytes 28 and 29 are 125 and 126. A track byte of 0 means no
    // track number, and the comment then keeps all 30 bytes.
    if (tag[125] == 0 && tag[126] != 0)
        setProperty(TrackNumber, Variant(std::to_string(tag[126])), true);
    // Numbers beyond the table have no name, so the genre is left unset.
    if (tag[127] < id3v1::genres.size())
        setProperty(Genre, Variant(std::string(id3v1::genres[tag[127]])), true);
    return true;
}

// Writing -----------------------------------------------------------------------

int ID3TagWriter::getGenreNumber(const std::string& genre)
{
    // Stays when no name matches. The comparison is exact, so "rock" is not found as "Rock".
    int number = id3v1::OtherGenre;
    for (std::size_t i = 0; i < id3v1::genres.size(); ++i)
        if (genre == id3v1::genres[i])
            number = static_cast<int>(i);
    return number;
}

bool ID3TagWriter::writeStringFrame(std::shared_ptr<OutputStream> stream, const char* frameId, const std::string& text)
{
    if (stream == nullptr || frameId == nullptr || std::strlen(frameId) != 4)
        return false;
    const std::u16string units = StringConversion::convertToUTF16(asUtf8(text));
    // The three extra bytes are the encoding and the byte order mark. Dividing the limit instead
    // of doubling the length keeps the test free of overflow.
    if (units.size() > (MaxSynchsafe - 3) / 2)
        return false;
    // "Rock" has 4 units, which gives a size of 2 * 4 + 3 = 11 and a frame of 21 bytes. The size
    // leaves out the frame header, and the two flag bytes stay zero from the vector.
    const auto size = static_cast<uint32_t>(2 * units.size() + 3);
    std::vector<uint8_t> frame(HeaderSize + size);
    std::memcpy(frame.data(), frameId, 4);
    // A plain number and not a synchsafe one, as version 2.3 wants it for frames and as
    // parseFrames reads it.
    putBigEndian32(frame.data() + 4, size);
    frame[10] = 1; // UTF-16 with byte order mark
    frame[11] = 0xFF;
    frame[12] = 0xFE;
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        frame[13 + 2 * i] = uint8_t(units[i] & 0xFF);
        frame[14 + 2 * i] = uint8_t(units[i] >> 8);
    }
    return stream->writeFully(frame.data(), static_cast<int>(frame.size()));
}

bool ID3TagWriter::writePictureFrame(const std::shared_ptr<OutputStream>& stream, const MetaPicture& picture)
{
    // Any format other than Jpeg is labelled as PNG.
    const std::string mime = picture.imageFormat == MetaPicture::Jpeg ? "image/jpeg" : "image/png";
    // ASCII descriptions go as ISO-8859-1; others as UTF-16 so that they survive.
    const std::string description = asUtf8(picture.description);
    bool ascii = true;
    for (unsigned char c : description)
        ascii = ascii && c < 0x80;
    std::vector<uint8_t> descriptionBytes;
    uint8_t encoding = 0;
    if (ascii)
    {
        descriptionBytes.assign(description.begin(), description.end());
        // The terminator has the width of the encoding, one byte here and two for UTF-16;
        // setPicture finds the start of the image by it.
        descriptionBytes.push_back(0);
    }
    else
    {
        encoding = 1;
        const std::u16string units = StringConversion::convertToUTF16(description);
        descriptionBytes = {0xFF, 0xFE};
        for (char16_t unit : units)
        {
            descriptionBytes.push_back(uint8_t(unit & 0xFF));
            descriptionBytes.push_back(uint8_t(unit >> 8));
        }
        descriptionBytes.push_back(0);
        descriptionBytes.push_back(0);
    }
    // Encoding, MIME type with its zero, picture type, description and image. A PNG of 1000 bytes
    // without a description gives 1 + 9 + 1 + 1 + 1 + 1000 = 1013. The limit below also keeps the
    // later casts to int in range.
    const uint64_t size = 1 + mime.size() + 1 + 1 + descriptionBytes.size() + picture.data.size();
    if (size > MaxSynchsafe)
        return false;
    std::vector<uint8_t> head;
    head.reserve(HeaderSize + 3 + mime.size() + descriptionBytes.size());
    head.insert(head.end(), {'A', 'P', 'I', 'C', 0, 0, 0, 0, 0, 0});
    putBigEndian32(head.data() + 4, static_cast<uint32_t>(size));
    head.push_back(encoding);
    head.insert(head.end(), mime.begin(), mime.end());
    head.push_back(0);
    head.push_back(picture.pictureType);
    head.insert(head.end(), descriptionBytes.begin(), descriptionBytes.end());
    if (!stream->writeFully(head.data(), static_cast<int>(head.size())))
        return false;
    // The image is written straight from the picture instead of being copied behind the head
    // first. An empty one needs no second write.
    return picture.data.empty()
           || stream->writeFully(picture.data.data(), static_cast<int>(picture.data.size()));
}

bool ID3TagWriter::writeToStream(std::shared_ptr<OutputStream> stream, int version)
{
    if (stream == nullptr)
        return false;
    if (version == 2)
        return writeV2(stream);
    if (version == 1)
        return writeV1(stream);
    // Any other version writes nothing and counts as success.
    return true;
}

bool ID3TagWriter::writeV2(const std::shared_ptr<OutputStream>& stream)
{
    auto frames = std::make_shared<MemoryStream>();
    const FrameMapping order[] = {{"TIT2", Title},     {"TPE1", Artist},          {"TALB", Album},
                                  {"TCOP", Copyright}, {"TSRC", Isrc},            {"TYER", PublicationDate},
                                  {"TCON", Genre},     {"TRCK", TrackNumber}};
    for (const auto& [id, property] : order)
    {
        const Variant value = getVariant(property);
        // Properties that are missing or hold another type are skipped; only a failed write ends
        // the tag.
        if (value.isType<std::string>() && !writeStringFrame(frames, id, value.get<std::string>()))
            return false;
    }
    for (int property = Pictures; property <= PicturesLast; ++property)
    {
        const Variant value = getVariant(property);
        if (!value.isType<MetaPicture>())
            continue;
        MetaPicture picture = value.get<MetaPicture>();
        // The slot decides the type, so the picture reads back into the same slot.
        picture.pictureType = static_cast<uint8_t>(property - Pictures);
        if (!writePictureFrame(frames, picture))
            return false;
    }
    const long long length = frames->getLength();
    // Without frames no tag is written at all, not even an empty header, and that is a success.
    if (length == 0)
        return true;
    if (length > static_cast<long long>(MaxSynchsafe))
        return false;
    // The 3 declares version 2.3, which the plain frame sizes and the TYER frame above depend on.
    // Unlike those frame sizes, the tag size is synchsafe, and it does not count these ten bytes.
    uint8_t header[HeaderSize] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    putSynchsafe32(header + 6, static_cast<uint32_t>(length));
    return stream->writeFully(header, HeaderSize) && stream->writeFully(frames->getData(), static_cast<int>(length));
}

bool ID3TagWriter::writeV1(const std::shared_ptr<OutputStream>& stream)
{
    // Starts out all zero, so shorter texts are padded with zeros and missing ones leave their
    // field empty.
    uint8_t tag[128] = {};
    std::memcpy(tag, "TAG", 3);
    const struct
    {
        int offset;
        int width;
        int property;
    } fields[] = {{3, 30, Title}, {33, 30, Artist}, {63, 30, Album}, {93, 4, PublicationDate}, {97, 30, Description}};
    for (const auto& field : fields)
    {
        // Converted before it is cut, so the width counts characters of one byte each and no UTF-8
        // sequence is split. A title of 40 characters keeps its first 30 and then has no
        // terminating zero, which trimmedV1Field allows for.
        const std::string text = StringConversion::convertToLatin1(asUtf8(getProperty(field.property, "")));
        std::memcpy(tag + field.offset, text.data(), std::min<std::size_t>(text.size(), std::size_t(field.width)));
    }
    const Variant genre = getVariant(Genre);
    // A genre that is missing, is no text or is not in the table is stored as OtherGenre.
    tag[127] = static_cast<uint8_t>(genre.isType<std::string>() ? getGenreNumber(genre.get<std::string>())
                                                                : id3v1::OtherGenre);
    return stream->writeFully(tag, 128);
}
} // namespace velk::files
