// ID3 tags: reading v2.3/v2.4 and v1 (v2.2 refused), writing v2.3 and v1, pictures, text
// encodings, malformed tags, and the judgement of outside tools.
#include "core/tests/support/ExternalTools.h"
#include <gtest/gtest.h>

#include "core/files/MemoryStream.h"
#include "formats/Id3Tags.h"
#include "formats/Metadata.h"
#include "formats/StringConversion.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace velk::files;
using velk::StringConversion;
using velk::Variant;
namespace md = velk::files::metadata;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace
{
// Takes the string's full length, so zeros inside it are kept and no terminator is added. A
// literal converts to std::string only up to its first zero, which is why the tests add zeros as
// separate Bytes{0} pieces.
Bytes bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The left side is taken by value and grown, so named operands such as title keep their content
// and can be used again.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Big-endian with all eight bits in use, as for v2.3 frame sizes: 1000 gives 00 00 03 E8.
Bytes be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Seven bits per byte with the top bit clear, most significant first: 200 = 1 * 128 + 72 gives 00
// 00 01 48. Bits above the 28th are dropped.
Bytes synchsafe(uint32_t v)
{
    return {uint8_t((v >> 21) & 0x7F), uint8_t((v >> 14) & 0x7F), uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
}

// A ten-byte header (four-character id, size, two flag bytes) before the payload. The size counts
// the payload alone; formatFlags goes into the second flag byte.
Bytes frameV3(const char* id, const Bytes& payload, uint8_t formatFlags = 0)
{
    return bytes(id) + be32(uint32_t(payload.size())) + Bytes{0, formatFlags} + payload;
}

// Differs from frameV3 only in the size coding. The two agree for payloads below 128 bytes, so a
// test that must tell them apart needs a longer one.
Bytes frameV4(const char* id, const Bytes& payload, uint8_t formatFlags = 0)
{
    return bytes(id) + synchsafe(uint32_t(payload.size())) + Bytes{0, formatFlags} + payload;
}

// The v2.2 layout has a three-character id, a 24-bit size and no flags, so the header is six bytes
// long.
Bytes frameV2(const char* id, const Bytes& payload)
{
    const auto n = uint32_t(payload.size());
    return bytes(id) + Bytes{uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)} + payload;
}

// The size in the header covers everything after the ten header bytes, including an extended
// header or padding that the caller has put into body.
Bytes tag(uint8_t major, uint8_t flags, const Bytes& body)
{
    return bytes("ID3") + Bytes{major, 0, flags} + synchsafe(uint32_t(body.size())) + body;
}

// The leading zero is the encoding byte for ISO-8859-1. The argument must already be Latin-1, such
// as "Caf\xE9", because nothing is converted here.
Bytes latin1Text(const std::string& latin1)
{
    return Bytes{0} + bytes(latin1);
}

// The calls here use the stream within the expression that creates the bytes, so a temporary
// vector is still alive while the tag is parsed.
std::shared_ptr<MemoryStream> streamOf(const Bytes& data)
{
    return std::make_shared<MemoryStream>(data.data(), int(data.size()));
}

// Version 1 selects the ID3v1 block and 2 the ID3v2 tag. The writer has to report success even
// when it has nothing to write, so an empty result is a valid outcome for callers to check.
Bytes written(ID3TagWriter& writer, int version)
{
    auto stream = std::make_shared<MemoryStream>();
    EXPECT_TRUE(writer.writeToStream(stream, version));
    return stream->toVector();
}

// The fallback text tells a property that is absent from one that is present but empty.
std::string text(const ID3TagReader& reader, int id)
{
    return reader.getProperty<std::string>(id, std::string("<missing>"));
}

// Just the signature and the start of the header chunk, not a picture that can be decoded. That is
// enough where the bytes are only carried through and compared.
const Bytes pngBytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R', 0, 0, 0, 0};
// The zeros inside would cut the data short if it were handled as a zero-terminated string.
const Bytes jpegBytes = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 0xFF, 0xD9};
} // namespace

// Writing and reading back -------------------------------------------------------

TEST(Id3Tags, TextFramesRoundTrip)
{
    // The properties that travel as ID3v2 text frames. Their number is also the expected count of
    // values at the end of the loop.
    const int ids[] = {md::Title, md::Artist,          md::Album, md::Copyright,
                       md::Isrc,  md::PublicationDate, md::Genre, md::TrackNumber};
    // Covers plain ASCII, Latin-1 letters, characters beyond Latin-1, one that needs a UTF-16
    // surrogate pair, and texts shaped like a genre reference or a track position that must not be
    // interpreted.
    const std::string texts[] = {"Plain", "Café crème", "日本語のタイトル", "Clef 𝄞 and ☕", "(17)", "3/12", ""};
    for (const auto& value : texts)
    {
        SCOPED_TRACE(value);
        ID3TagWriter writer;
        // Appending the id makes each value distinct, so two frames mixed up on either side show
        // as a mismatch. It also means that the empty text is written as the bare id, not as an
        // empty frame.
        for (int id : ids)
            writer.setProperty(id, value + std::to_string(id), true);
        // Not carried by ID3v2 frames.
        writer.setProperty(md::Description, std::string("comment"), true);
        ID3TagReader reader;
        ASSERT_TRUE(reader.parseV2(streamOf(written(writer, 2))));
        for (int id : ids)
            EXPECT_EQ(text(reader, id), value + std::to_string(id));
        // Eight values exactly: a ninth would mean that the description had been written after
        // all.
        EXPECT_EQ(reader.getValues().size(), std::size(ids));
    }
}

TEST(Id3Tags, WrittenBytes)
{
    ID3TagWriter writer;
    EXPECT_TRUE(written(writer, 2).empty()); // nothing to write
    writer.setProperty(md::Title, std::string("Hi"), true);
    // The payload is 7 bytes: encoding 1, the mark FF FE and two little-endian units, without a
    // terminator. With the ten-byte frame header this makes the tag size 17. Text frames use
    // UTF-16 even for plain ASCII such as "Hi".
    const Bytes expected = bytes("ID3") + Bytes{3, 0, 0, 0, 0, 0, 17} + bytes("TIT2") +
                           Bytes{0, 0, 0, 7, 0, 0, 1, 0xFF, 0xFE, 'H', 0, 'i', 0};
    EXPECT_EQ(written(writer, 2), expected);
    // The argument is the tag generation, not the minor version, so 3 does not mean v2.3. Values
    // other than 1 and 2 yield no bytes, yet still count as success in written().
    EXPECT_TRUE(written(writer, 3).empty());
    EXPECT_TRUE(written(writer, 0).empty());
    // Only string values become frames.
    ID3TagWriter typed;
    // With an integer as the only value there is no frame, and then the tag header is left out
    // too.
    typed.setProperty(md::Title, 5, true);
    EXPECT_TRUE(written(typed, 2).empty());
}

TEST(Id3Tags, PicturesRoundTrip)
{
    // 300000 needs more than 16 bits, so both the frame size and the tag size use three of their
    // bytes. As 7 is odd, the pattern runs through all 256 byte values, zero and 0xFF included.
    Bytes large(300000);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t(i * 7);
    struct Case
    {
        int type;
        int32_t format;
        std::string description;
        Bytes data;
    };
    // Types 0 and 20 are the two ends of the accepted range. The rest varies the description
    // (empty, ASCII, beyond Latin-1) and the data (none, short, large).
    const Case cases[] = {
        {3, MetaPicture::Png, "Front", pngBytes},
        {0, MetaPicture::Jpeg, "", jpegBytes},
        {20, MetaPicture::Png, "Ünïcode 封面", pngBytes},
        {4, MetaPicture::Jpeg, "Empty image", {}},
        {18, MetaPicture::Jpeg, "Large", large},
    };
    ID3TagWriter writer;
    writer.setProperty(md::Title, std::string("With pictures"), true);
    for (const auto& c : cases)
    {
        MetaPicture picture{c.description, uint8_t(c.type), c.format, c.data};
        // Each picture type has a property of its own, which is how five pictures fit into one
        // tag. The type is given twice, in the property id and in the picture, and the two agree
        // here.
        writer.setProperty(md::pictureProperty(c.type), Variant(picture), true);
    }
    const Bytes tagBytes = written(writer, 2);
    ID3TagReader reader;
    ASSERT_TRUE(reader.parseV2(streamOf(tagBytes)));
    EXPECT_EQ(text(reader, md::Title), "With pictures");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        const Variant value = reader.getVariant(md::pictureProperty(c.type));
        // Has to be fatal: the next line takes a reference to a MetaPicture, which needs the
        // variant to hold one.
        ASSERT_TRUE(value.isType<MetaPicture>());
        const auto& picture = value.getReference<MetaPicture>();
        EXPECT_EQ(picture.pictureType, c.type);
        EXPECT_EQ(picture.imageFormat, c.format);
        EXPECT_EQ(picture.description, c.description);
        EXPECT_EQ(picture.data, c.data);
    }
    // The title and five pictures, six values in all.
    EXPECT_EQ(reader.getValues().size(), 1 + std::size(cases));
}

TEST(Id3Tags, ASCIIPictureDescriptionsAreWrittenAsTheFormatDescribes)
{
    ID3TagWriter writer;
    writer.setProperty(md::pictureProperty(3), Variant(MetaPicture{"Cover", 3, MetaPicture::Jpeg, {1, 2}}), true);
    // Encoding 0, the MIME type with its zero, picture type 3, the description with a single zero,
    // then the data. Unlike text frames, an ASCII description is not turned into UTF-16, so one
    // zero byte ends it.
    const Bytes payload = Bytes{0} + bytes("image/jpeg") + Bytes{0, 3} + bytes("Cover") + Bytes{0, 1, 2};
    EXPECT_EQ(written(writer, 2), tag(3, 0, frameV3("APIC", payload)));
}

// Text decoding -------------------------------------------------------------------

TEST(Id3Tags, ParseStringEncodings)
{
    using R = ID3TagReader;
    struct Case
    {
        Bytes input;
        // A plain int, so that a value outside the named encodings, such as 4, can be put in the
        // table.
        int encoding;
        std::string expected;
    };
    // Text ends at the first zero character, even if more bytes follow. Bytes that are not valid
    // UTF-8 are taken as Latin-1 instead, so 43 61 66 E9 still gives "Café". The units D834 DD1E
    // combine to 0x10000 + (0x34 << 10) + 0x11E = U+1D11E. A surrogate without its partner and an
    // unknown encoding both give an empty text.
    const Case cases[] = {
        {bytes("Title") + Bytes{0, 'x'}, R::ISO_8859_1, "Title"},
        {Bytes{'C', 'a', 'f', 0xE9}, R::ISO_8859_1, "Café"},
        {Bytes{0xA9, ' ', 0xFF}, R::ISO_8859_1, "© ÿ"},
        {bytes("Café"), R::UTF8, "Café"},
        {Bytes{'C', 'a', 'f', 0xE9}, R::UTF8, "Café"}, // not UTF-8 after all
        {Bytes{0xFF, 0xFE, 'C', 0, 0xE9, 0}, R::UTF16_BOM, "Cé"},
        {Bytes{0xFE, 0xFF, 0, 'C', 0, 0xE9}, R::UTF16_BOM, "Cé"},
        {Bytes{'C', 0, 0xE9, 0}, R::UTF16_BOM, "Cé"}, // no mark: little-endian
        {Bytes{0, 'C', 0, 0xE9}, R::UTF16_BE, "Cé"},
        {Bytes{0, 'C', 0, 0xE9, 0x00}, R::UTF16_BE, "Cé"}, // odd last byte ignored
        {Bytes{0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}, R::UTF16_BOM, "A"},
        {Bytes{0xFF, 0xFE, 0x34, 0xD8, 0x1E, 0xDD}, R::UTF16_BOM, "𝄞"},
        {Bytes{0xFF, 0xFE, 0x34, 0xD8}, R::UTF16_BOM, ""}, // unpaired surrogate
        {bytes("abc"), 4, ""},
        {Bytes{}, R::UTF8, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(R::parseString(c.input.data(), int(c.input.size()), R::TextEncodingFormat(c.encoding)), c.expected)
            << c.expected;
    // A null pointer must be caught before the length is trusted, hence the length of 5.
    EXPECT_EQ(R::parseString(nullptr, 5, R::UTF8), "");
}

TEST(Id3Tags, StringConversion)
{
    // The extra parentheses keep the commas of the braced list from being read as macro arguments.
    EXPECT_EQ(StringConversion::convertToUTF16("a𝄞"), (std::u16string{u'a', 0xD834, 0xDD1E}));
    EXPECT_EQ(StringConversion::convertFromUTF16(std::u16string{u'a', 0xD834, 0xDD1E}), "a𝄞");
    // The explicit length keeps the zero and what follows it in the input; the conversion itself
    // then stops at that zero, in both directions.
    EXPECT_EQ(StringConversion::convertToUTF16(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(StringConversion::convertFromUTF16(std::u16string(u"ab\0cd", 5)), "ab");
    // One malformed sequence empties the whole result, so the valid "bad " in front is not
    // returned either. The inputs are a lead byte without its continuation, an overlong form of
    // "/", and U+D800 encoded as UTF-8.
    EXPECT_TRUE(StringConversion::convertToUTF16("bad \xC3").empty());
    EXPECT_TRUE(StringConversion::convertToUTF16("overlong \xC0\xAF").empty());
    EXPECT_TRUE(StringConversion::convertToUTF16("surrogate \xED\xA0\x80").empty());
    // A low surrogate without a high one before it, then a high one followed by an ordinary
    // character; both empty the result.
    EXPECT_TRUE(StringConversion::convertFromUTF16(std::u16string{u'a', 0xDC00}).empty());
    EXPECT_TRUE(StringConversion::convertFromUTF16(std::u16string{0xD800, u'b'}).empty());
    // Conversion to Latin-1 is lossy instead of failing: a character without a Latin-1 code
    // becomes "?" and the rest is kept.
    EXPECT_EQ(StringConversion::convertToLatin1("Café ☕"), "Caf\xE9 ?");
}

// Reading tags of other writers -------------------------------------------------------

TEST(Id3Tags, ReadsEveryVersionAndLayout)
{
    struct Case
    {
        const char* name;
        Bytes tag;
        std::string title;
        std::string year;
    };
    const Bytes title = latin1Text("Caf\xE9");
    Bytes padded = frameV3("TIT2", title) + frameV3("TYER", latin1Text("1999"));
    // Zero padding after the frames must end the frame loop without an error. The body of 300 = 2
    // * 128 + 44 bytes is stored as 00 00 02 2C; read as a plain big-endian number that would be
    // 556, more than the stream holds.
    padded.resize(300, 0);
    // A body with 0xFF bytes, unsynchronised: a zero after every 0xFF that is
    // followed by a zero or a byte of 0xE0 and above.
    Bytes unsynchronised;
    {
        // The FF FE mark is the spot that needs a stuffed zero: it becomes FF 00 FE. The frame
        // size still says 7, the length before stuffing, so the zeros have to be removed before
        // frames are measured.
        const Bytes plain = frameV3("TIT2", Bytes{1, 0xFF, 0xFE, 'C', 0, 0xE9, 0}) + frameV3("TYER", latin1Text("1999"));
        for (std::size_t i = 0; i < plain.size(); ++i)
        {
            unsynchronised.push_back(plain[i]);
            if (plain[i] == 0xFF && (i + 1 == plain.size() || plain[i + 1] == 0 || plain[i + 1] >= 0xE0))
                unsynchronised.push_back(0);
        }
        // Makes sure that the sample really contains a stuffed byte; without one the case would
        // pass for a reader that ignores the flag.
        EXPECT_GT(unsynchronised.size(), plain.size());
    }
    // Encoding 3 (UTF-8) and 200 characters make 201 bytes, stored as 00 00 01 49. Taken as a
    // plain number that would be 329, so a wrong size coding cannot go unnoticed.
    const Bytes longTitle = Bytes{3} + bytes(std::string(200, 'x'));
    // The v2.3 extended header size leaves out its own four bytes (6 more follow), while the v2.4
    // size includes them (4 + 2 = 6). In the frame with flags 0x03, four bytes of data length come
    // first, then 8 stuffed bytes that shrink to the 7 announced. The year is accepted from both
    // TYER and TDRC.
    const Case cases[] = {
        {"v2.3", tag(3, 0, frameV3("TIT2", title) + frameV3("TYER", latin1Text("1999"))), "Café", "1999"},
        {"v2.3 300 bytes with padding", tag(3, 0, padded), "Café", "1999"},
        {"v2.3 unsynchronised", tag(3, 0x80, unsynchronised), "Cé", "1999"},
        {"v2.3 extended header", tag(3, 0x40, be32(6) + Bytes(6, 0) + frameV3("TIT2", title)), "Café", "<missing>"},
        {"v2.4 synchsafe frame size", tag(4, 0, frameV4("TIT2", longTitle) + frameV4("TDRC", latin1Text("2001-05"))),
         std::string(200, 'x'), "2001-05"},
        {"v2.4 extended header", tag(4, 0x40, synchsafe(6) + Bytes{1, 0} + frameV4("TIT2", title)), "Café", "<missing>"},
        {"v2.4 unsynchronised frame with data length",
         tag(4, 0, frameV4("TIT2", synchsafe(7) + Bytes{1, 0xFF, 0x00, 0xFE, 'C', 0, 0xE9, 0}, 0x03)), "Cé", "<missing>"},
        {"v2.4 compressed frame skipped",
         tag(4, 0, frameV4("TIT2", Bytes{1, 2, 3}, 0x08) + frameV4("TYER", latin1Text("1999"))), "<missing>", "1999"},
        {"v2.3 unknown frames skipped",
         tag(3, 0, frameV3("COMM", bytes("xxxxxxxx")) + frameV3("x\x01!?", bytes("yy")) + frameV3("TIT2", title)),
         "Café", "<missing>"},
        {"unknown text encoding gives an empty text", tag(3, 0, frameV3("TIT2", Bytes{9, 'a', 'b'})), "", "<missing>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ID3TagReader reader;
        // Skipping a compressed or unknown frame is not an error: the result stays true and the
        // frames after it are still read.
        EXPECT_TRUE(reader.parseV2(streamOf(c.tag)));
        EXPECT_EQ(text(reader, md::Title), c.title);
        EXPECT_EQ(text(reader, md::PublicationDate), c.year);
    }
}

// The reader hands these texts on untouched: "(17)" is not resolved to a genre name, and "04/10"
// keeps its leading zero and its total.
TEST(Id3Tags, GenreAndTrackStayAsWritten)
{
    ID3TagReader reader;
    ASSERT_TRUE(reader.parseV2(
        streamOf(tag(3, 0, frameV3("TCON", latin1Text("(17)")) + frameV3("TRCK", latin1Text("04/10"))))));
    EXPECT_EQ(text(reader, md::Genre), "(17)");
    EXPECT_EQ(text(reader, md::TrackNumber), "04/10");
}

TEST(Id3Tags, ReadsPictureFrames)
{
    // The caller supplies the description together with its terminator, because that depends on
    // the encoding: one zero byte for encoding 0, two for UTF-16. The MIME type is followed by a
    // single zero in either case.
    const auto apic = [](uint8_t encoding, const std::string& mime, uint8_t type, const Bytes& description,
                         const Bytes& data) {
        return frameV3("APIC", Bytes{encoding} + bytes(mime) + Bytes{0, type} + description + data);
    };
    // Encoding 1 with an empty description: FF FE 00 00, then JPEG data.
    {
        ID3TagReader reader;
        // Both zeros after the mark belong to the terminator. If only one were consumed, the
        // picture data would start with a stray zero and no longer equal jpegBytes.
        ASSERT_TRUE(reader.parseV2(streamOf(tag(3, 0, apic(1, "image/jpeg", 3, {0xFF, 0xFE, 0, 0}, jpegBytes)))));
        const auto picture = reader.getProperty<MetaPicture>(md::pictureProperty(3));
        EXPECT_EQ(picture.description, "");
        EXPECT_EQ(picture.imageFormat, MetaPicture::Jpeg);
        EXPECT_EQ(picture.data, jpegBytes);
    }
    // UTF-16 description whose units contain zero bytes.
    {
        ID3TagReader reader;
        // The units are 0041, 0100 and the terminator 0000. In bytes, 41 00 00 01 has two zeros in
        // a row that straddle two units, so the search for the end must move in steps of two.
        // U+0100 is C4 80 in UTF-8.
        ASSERT_TRUE(reader.parseV2(
            streamOf(tag(3, 0, apic(1, "image/png", 0, {0xFF, 0xFE, 'A', 0, 0x00, 0x01, 0, 0}, pngBytes)))));
        const auto picture = reader.getProperty<MetaPicture>(md::pictureProperty(0));
        EXPECT_EQ(picture.description, "A\xC4\x80");
        EXPECT_EQ(picture.data, pngBytes);
    }
    // A v2.2 PIC frame is not read: the whole v2.2 tag is refused.
    {
        ID3TagReader reader;
        EXPECT_FALSE(reader.parseV2(
            streamOf(tag(2, 0, frameV2("PIC", Bytes{0} + bytes("JPG") + Bytes{4} + bytes("Back") + Bytes{0} + jpegBytes)))));
        EXPECT_FALSE(reader.hasProperty(md::pictureProperty(4)));
    }
    // Ignored: other image types, no MIME terminator, picture types without a slot.
    // A type outside 0..20 must not land on other metadata (0x1016 + 24 is HasBext).
    struct Ignored
    {
        const char* name;
        Bytes frame;
    };
    // An unknown encoding drops the whole picture here, whereas a text frame with an unknown
    // encoding still yields an empty text.
    const Ignored ignored[] = {
        {"gif", apic(0, "image/gif", 3, Bytes{0}, pngBytes)},
        {"no terminator", frameV3("APIC", Bytes{0} + bytes("image/png"))},
        {"type 21", apic(0, "image/png", 21, Bytes{0}, pngBytes)},
        {"type 24", apic(0, "image/png", 24, Bytes{0}, pngBytes)},
        {"type 255", apic(0, "image/png", 255, Bytes{0}, pngBytes)},
        {"bad encoding", apic(7, "image/png", 3, Bytes{0}, pngBytes)},
    };
    for (const auto& c : ignored)
    {
        SCOPED_TRACE(c.name);
        ID3TagReader reader;
        // A value set beforehand survives parsing. It acts as a guard: a picture stored under this
        // id would change its type, and one stored anywhere else would raise the count to two.
        reader.setProperty(md::HasBext, true, true);
        EXPECT_TRUE(reader.parseV2(streamOf(tag(3, 0, c.frame))));
        EXPECT_EQ(reader.getValues().size(), 1u);
        EXPECT_TRUE(reader.getVariant(md::HasBext).isType<bool>());
    }
    // A second picture of one type replaces the first.
    ID3TagReader reader;
    // Both frames have type 3 and so share one property; the later frame in the tag wins.
    ASSERT_TRUE(reader.parseV2(streamOf(tag(3, 0, apic(0, "image/png", 3, bytes("one") + Bytes{0}, pngBytes) +
                                                      apic(0, "image/jpeg", 3, bytes("two") + Bytes{0}, jpegBytes)))));
    EXPECT_EQ(reader.getProperty<MetaPicture>(md::pictureProperty(3)).description, "two");
}

TEST(Id3Tags, MalformedTagsAreRefusedCleanly)
{
    const Bytes title = frameV3("TIT2", latin1Text("Kept"));
    struct Case
    {
        const char* name;
        Bytes data;
        bool keepsTitle;
    };
    // Four bytes of 7F are the largest synchsafe size, 2^28 - 1, with no body behind them.
    Bytes hugeSize = bytes("ID3") + Bytes{3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    // The size byte 80 has its top bit set, which a synchsafe number cannot have.
    Bytes notSynchsafe = bytes("ID3") + Bytes{3, 0, 0, 0, 0, 0x80, 0};
    Bytes truncatedBody = tag(3, 0, title + title);
    // The header announces 30 bytes and 25 remain. The first title frame is complete, but the tag
    // is refused before any frame is taken from it.
    truncatedBody.resize(truncatedBody.size() - 5);
    // Two kinds of failure: a bad header, version or overall size leaves the reader without a
    // title, while a bad frame size stops parsing but keeps the frames read before it. With a size
    // of 2^32 - 1, adding the offset in 32 bits would wrap round to a small number, so the check
    // has to compare against the bytes left.
    const Case cases[] = {
        {"empty", {}, false},
        {"short header", bytes("ID3") + Bytes{3, 0, 0, 0, 0}, false},
        {"no ID3", bytes("ID4") + Bytes{3, 0, 0, 0, 0, 0, 0}, false},
        {"version 2.5", tag(5, 0, title), false},
        {"version 2.1", tag(1, 0, title), false},
        {"size larger than the stream", hugeSize, false},
        {"size not synchsafe", notSynchsafe, false},
        {"body cut short", truncatedBody, false},
        {"frame past the end", tag(3, 0, title + bytes("TALB") + be32(1000) + Bytes{0, 0, 0, 'x'}), true},
        {"frame size of 2^32 - 1", tag(3, 0, title + bytes("TALB") + be32(0xFFFFFFFF) + Bytes{0, 0, 0}), true},
        {"v2.4 frame size not synchsafe", tag(4, 0, frameV4("TIT2", latin1Text("Kept")) + bytes("TALB") +
                                                        Bytes{0, 0, 0x80, 0, 0, 0, 0}), true},
        {"extended header larger than the tag", tag(3, 0x40, be32(100) + title), false},
        {"version 2.2", tag(2, 0, frameV2("TT2", latin1Text("Kept")) + frameV2("TYE", latin1Text("1999"))), false},
        {"v2.2 compression", tag(2, 0x40, frameV2("TT2", latin1Text("x"))), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ID3TagReader reader;
        // False does not mean that nothing was read; the keepsTitle cases return false and still
        // hold the title.
        EXPECT_FALSE(reader.parseV2(streamOf(c.data)));
        EXPECT_EQ(text(reader, md::Title), c.keepsTitle ? "Kept" : "<missing>");
    }
    ID3TagReader reader;
    EXPECT_FALSE(reader.parseV2(nullptr));
    EXPECT_FALSE(reader.parseV1(nullptr));
    // There is no result to check: the call only has to return on a null frame, and the same
    // reader must still parse a tag afterwards.
    reader.setPictureFrameProperty(nullptr, 10);
    // Text frames of size 0 are skipped.
    EXPECT_TRUE(reader.parseV2(streamOf(tag(3, 0, frameV3("TIT2", {}) + frameV3("TALB", latin1Text("A"))))));
    EXPECT_EQ(text(reader, md::Title), "<missing>");
    EXPECT_EQ(text(reader, md::Album), "A");
}

TEST(Id3Tags, PictureFrameFromItsHeader)
{
    const Bytes frame = frameV3("APIC", Bytes{0} + bytes("image/png") + Bytes{0, 3, 'd', 0} + pngBytes);
    ID3TagReader reader;
    // The pointer is to the frame's header, but the size is that of the payload alone, hence the
    // ten bytes taken off.
    reader.setPictureFrameProperty(frame.data(), int(frame.size() - 10));
    EXPECT_EQ(reader.getProperty<MetaPicture>(md::pictureProperty(3)).data, pngBytes);
}

// ID3v1 ---------------------------------------------------------------------------

TEST(Id3Tags, Version1Layout)
{
    ID3TagWriter writer;
    writer.setProperty(md::Title, std::string("A title that is much longer than thirty bytes"), true);
    writer.setProperty(md::Artist, std::string("Café"), true);
    // The year field has four bytes, so only "2024" of the date is stored.
    writer.setProperty(md::PublicationDate, std::string("20240101"), true);
    // Thirty characters fill the comment field completely. The track number would need its last
    // two bytes, so the track set on the next line gives way to the comment.
    writer.setProperty(md::Description, std::string(30, 'c'), true);
    writer.setProperty(md::TrackNumber, std::string("5"), true);
    writer.setProperty(md::Genre, std::string("Rock"), true);
    const Bytes tagBytes = written(writer, 1);
    // The fixed offsets checked below: title 3, artist 33, album 63, year 93, comment 97, genre
    // 127. A shift in one field would move those behind it.
    ASSERT_EQ(tagBytes.size(), 128u);
    EXPECT_EQ(std::string(tagBytes.begin(), tagBytes.begin() + 3), "TAG");
    EXPECT_EQ(std::string(tagBytes.begin() + 3, tagBytes.begin() + 33), "A title that is much longer th");
    // The UTF-8 input is stored as Latin-1, four bytes instead of five, and the rest of the field
    // is filled with zeros.
    EXPECT_EQ(Bytes(tagBytes.begin() + 33, tagBytes.begin() + 38), (Bytes{'C', 'a', 'f', 0xE9, 0}));
    EXPECT_EQ(Bytes(tagBytes.begin() + 63, tagBytes.begin() + 93), Bytes(30, 0)); // no album
    EXPECT_EQ(std::string(tagBytes.begin() + 93, tagBytes.begin() + 97), "2024");
    EXPECT_EQ(std::string(tagBytes.begin() + 97, tagBytes.begin() + 127), std::string(30, 'c'));
    EXPECT_EQ(tagBytes[127], 17);

    // Read back: texts and the genre name (the full comment leaves no track).
    ID3TagReader reader;
    ASSERT_TRUE(reader.parseV1(streamOf(tagBytes)));
    EXPECT_EQ(text(reader, md::Title), "A title that is much longer th");
    EXPECT_EQ(text(reader, md::Artist), "Café");
    // A field holding only zeros is reported as absent, not as an empty text.
    EXPECT_EQ(text(reader, md::Album), "<missing>");
    EXPECT_EQ(text(reader, md::Genre), "Rock");
    EXPECT_EQ(text(reader, md::TrackNumber), "<missing>");
}

TEST(Id3Tags, Version1Genres)
{
    struct Case
    {
        const char* genre; // nullptr: not set
        int number;
    };
    // Names must match exactly, including case and trailing blanks. Anything else, even no genre
    // at all, falls back to 12, "Other". "Blues" and "Hard Rock" are the first and last entries, 0
    // and 79.
    const Case cases[] = {{"Rock", 17}, {"Blues", 0}, {"Hard Rock", 79}, {"rock", 12}, {"", 12}, {"Polka ", 12},
                          {"Other", 12}, {nullptr, 12}};
    for (const auto& c : cases)
    {
        ID3TagWriter writer;
        if (c.genre != nullptr)
            writer.setProperty(md::Genre, std::string(c.genre), true);
        // Indexing byte 127 relies on version 1 writing the full block even when no property is
        // set, where version 2 would write nothing.
        EXPECT_EQ(written(writer, 1)[127], c.number) << (c.genre ? c.genre : "none");
    }
    EXPECT_EQ(id3v1::genres.size(), 80u);
    EXPECT_STREQ(id3v1::genres[12], "Other");
}

TEST(Id3Tags, Version1Reading)
{
    // The comment is 28 bytes here, "Nice" and 24 zeros. The zero after it, at offset 125, marks
    // the byte at 126 as a track number, 7. The last byte is the genre.
    Bytes v11 = bytes("TAG") + bytes("Song   ") + Bytes(23, 0) + bytes("Art") + Bytes(27, 0) + Bytes(30, ' ') +
                bytes("1987") + bytes("Nice") + Bytes(24, 0) + Bytes{0, 7} + Bytes{200};
    ASSERT_EQ(v11.size(), 128u);
    ID3TagReader reader;
    ASSERT_TRUE(reader.parseV1(streamOf(v11)));
    // The blanks after "Song" are trimmed as well as the zeros.
    EXPECT_EQ(text(reader, md::Title), "Song");
    EXPECT_EQ(text(reader, md::Artist), "Art");
    EXPECT_EQ(text(reader, md::Album), "<missing>"); // blanks only
    EXPECT_EQ(text(reader, md::PublicationDate), "1987");
    EXPECT_EQ(text(reader, md::Description), "Nice");
    EXPECT_EQ(text(reader, md::TrackNumber), "7");
    EXPECT_EQ(text(reader, md::Genre), "<missing>"); // 200 is no genre

    // Damages one byte of the "TAG" marker and leaves the other fields as they were accepted
    // above.
    v11[0] = 'X';
    ID3TagReader refused;
    EXPECT_FALSE(refused.parseV1(streamOf(v11)));
    EXPECT_FALSE(refused.parseV1(streamOf(Bytes(v11.begin(), v11.begin() + 127))));
    // Refused input must leave no property behind.
    EXPECT_TRUE(refused.getValues().empty());
}

// Outside tools -------------------------------------------------------------------------

namespace
{
using velk::testsupport::haveTool;

// Collects standard output only; the exit status is dropped. If the command cannot be started the
// text is empty, so the searches made in it fail the test.
std::string run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

// A file that cannot be opened gives an empty vector, not an error, so callers must check for that
// where it matters.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const Bytes& data)
{
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before an outside tool opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Gives each test its own folder with fresh inputs. When SetUp skips, the test body does not run
// but TearDown does, so TearDown must cope with an empty root.
class ToolFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveTool("ffmpeg") || !haveTool("ffprobe"))
            GTEST_SKIP() << "ffmpeg is not installed";
        // Must be a writable array: mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/velk_id3_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Set only once the folder exists, so that TearDown removes nothing but a folder made
        // here.
        root = pattern;
        // Plain MP3 audio without tags, and a small PNG.
        ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i sine=d=0.3 -c:a libmp3lame "
                               "-write_id3v2 0 -write_xing 0 -fflags +bitexact -flags:a +bitexact '" + root + "/plain.mp3'").c_str()),
                  0);
        ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i color=blue:s=16x8 -frames:v 1 '" +
                               root + "/cover.png'").c_str()), 0);
    }
    void TearDown() override
    {
        // The overload with an error code keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }
    std::string root;
};

// The tags that ffprobe shows: "key=value" lines of the format section.
std::map<std::string, std::string> ffprobeTags(const std::string& file)
{
    std::map<std::string, std::string> tags;
    std::istringstream lines(run("ffprobe -hide_banner -loglevel error -show_entries format_tags -of default=nw=1 '" +
                                 file + "'"));
    // For "TAG:title=x" the key starts at 4 and is 9 - 4 = 5 characters long. The split is at the
    // first "=", so a value may contain more of them. Other lines are ignored.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("TAG:", 0) == 0 && line.find('=') != std::string::npos)
            tags[line.substr(4, line.find('=') - 4)] = line.substr(line.find('=') + 1);
    return tags;
}
} // namespace

TEST_F(ToolFolder, ToolsReadOurTags)
{
    const Bytes cover = readFile(root + "/cover.png");
    // An empty cover would make the later byte comparisons meaningless.
    ASSERT_FALSE(cover.empty());
    ID3TagWriter writer;
    writer.setProperty(md::Title, std::string("Café ☕ 𝄞"), true);
    writer.setProperty(md::Artist, std::string("Ünïcode Artist"), true);
    writer.setProperty(md::Album, std::string("Das Album"), true);
    writer.setProperty(md::PublicationDate, std::string("2024"), true);
    writer.setProperty(md::Genre, std::string("Rock"), true);
    writer.setProperty(md::TrackNumber, std::string("3/12"), true);
    writer.setProperty(md::Copyright, std::string("(c) 2024 Velk"), true);
    writer.setProperty(md::Isrc, std::string("USRC17607839"), true);
    writer.setProperty(md::pictureProperty(3), Variant(MetaPicture{"Cover ü", 3, MetaPicture::Png, cover}), true);

    const std::string file = root + "/tagged.mp3";
    // The places where players look: the ID3v2 tag before the audio, the ID3v1 block as the last
    // 128 bytes.
    writeFile(file, written(writer, 2) + readFile(root + "/plain.mp3") + written(writer, 1));

    // Not const because operator[] is used below; a tag that ffprobe did not show then reads as an
    // empty text and fails its comparison.
    auto tags = ffprobeTags(file);
    EXPECT_EQ(tags["title"], "Café ☕ 𝄞");
    EXPECT_EQ(tags["artist"], "Ünïcode Artist");
    EXPECT_EQ(tags["album"], "Das Album");
    EXPECT_EQ(tags["date"], "2024");
    EXPECT_EQ(tags["genre"], "Rock");
    EXPECT_EQ(tags["track"], "3/12");
    EXPECT_EQ(tags["copyright"], "(c) 2024 Velk");
    // ffprobe lists this one under its frame id instead of a readable name.
    EXPECT_EQ(tags["TSRC"], "USRC17607839");

    // The picture: an attached-picture stream with our description and the same bytes.
    const std::string streams = run("ffprobe -hide_banner -loglevel error -show_streams -of default=nw=1 '" + file + "'");
    EXPECT_NE(streams.find("codec_name=png"), std::string::npos);
    EXPECT_NE(streams.find("DISPOSITION:attached_pic=1"), std::string::npos);
    EXPECT_NE(streams.find("TAG:title=Cover ü"), std::string::npos);
    // ffprobe shows the picture type as a comment, so this text stands for type 3.
    EXPECT_NE(streams.find("TAG:comment=Cover (front)"), std::string::npos);
    // The stream is copied, not encoded again, so the extracted file can be compared byte for byte
    // with the cover.
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -i '" + file + "' -map 0:v -c copy -f image2 '" + root +
                           "/extracted.png'").c_str()), 0);
    EXPECT_EQ(readFile(root + "/extracted.png"), cover);

    // The ID3v1 tag alone.
    const std::string v1File = root + "/v1.mp3";
    // With no ID3v2 tag in the file, the values below can come only from the ID3v1 block.
    writeFile(v1File, readFile(root + "/plain.mp3") + written(writer, 1));
    tags = ffprobeTags(v1File);
    EXPECT_EQ(tags["album"], "Das Album");
    EXPECT_EQ(tags["genre"], "Rock");

    // This tool is optional: without it only this block is left out, and the ffprobe checks above
    // still count.
    if (haveTool("id3v2"))
    {
        const std::string listing = run("id3v2 -l '" + file + "'");
        EXPECT_NE(listing.find("TIT2 (Title/songname/content description): Café ☕ 𝄞"), std::string::npos) << listing;
        EXPECT_NE(listing.find("TRCK (Track number/Position in set): 3/12"), std::string::npos);
        // The listing gives description, type, MIME type and data size, so the byte count also
        // shows where the reader of the frame found the start of the data.
        EXPECT_NE(listing.find("APIC (Attached picture): (Cover ü)[, 3]: image/png, " + std::to_string(cover.size()) +
                               " bytes"),
                  std::string::npos)
            << listing;
        EXPECT_NE(listing.find("Year: 2024, Genre: Rock (17)"), std::string::npos);
        // ID3v1 text is ISO-8859-1; id3v2 prints its bytes as they stand.
        EXPECT_NE(run("id3v2 -l '" + v1File + "'").find("Artist: \xDCn\xEF" "code Artist"), std::string::npos);
    }
}

TEST_F(ToolFolder, WeReadTheToolsTags)
{
    const Bytes cover = readFile(root + "/cover.png");
    // The same metadata in both ID3v2 versions, whose frame size coding differs; the cover makes
    // the picture frame long enough for that to matter.
    for (int version : {3, 4})
    {
        SCOPED_TRACE(version);
        const std::string file = root + "/ffmpeg" + std::to_string(version) + ".mp3";
        // The cover is mapped as a second stream. Its title becomes the picture description and
        // its comment, "Cover (front)", selects picture type 3, which is where the picture is
        // looked up below.
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -i '" + root + "/plain.mp3' -i '" + root +
            "/cover.png' -map 0 -map 1 -c copy -id3v2_version " + std::to_string(version) +
            " -metadata title='Grüße 𝄞' -metadata artist='Ärtist' -metadata album=Album -metadata date=2023"
            " -metadata genre=Jazz -metadata track=7 -metadata:s:v title='Front' -metadata:s:v comment='Cover (front)' '" +
            file + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ID3TagReader reader;
        auto stream = std::make_shared<MemoryStream>();
        const Bytes data = readFile(file);
        stream->write(data.data(), int(data.size()));
        // Writing leaves the position at the end, so the stream is rewound for the tag to be found
        // at its start. The audio follows the tag, which the parser has to tolerate.
        stream->setPosition(0);
        ASSERT_TRUE(reader.parseV2(stream));
        EXPECT_EQ(text(reader, md::Title), "Grüße 𝄞");
        EXPECT_EQ(text(reader, md::Artist), "Ärtist");
        EXPECT_EQ(text(reader, md::Album), "Album");
        EXPECT_EQ(text(reader, md::PublicationDate), "2023");
        EXPECT_EQ(text(reader, md::Genre), "Jazz");
        EXPECT_EQ(text(reader, md::TrackNumber), "7");
        const Variant picture = reader.getVariant(md::pictureProperty(3));
        ASSERT_TRUE(picture.isType<MetaPicture>());
        EXPECT_EQ(picture.getReference<MetaPicture>().data, cover);
        EXPECT_EQ(picture.getReference<MetaPicture>().description, "Front");
    }

    if (haveTool("id3v2"))
    {
        // id3v2 writes ISO-8859-1 text as given: pass Latin-1 bytes.
        const std::string file = root + "/id3v2.mp3";
        // The tool edits the file in place, so it works on a copy and plain.mp3 stays without
        // tags.
        fs::copy_file(root + "/plain.mp3", file);
        // The shell's printf turns octal 351 into the single byte E9, the Latin-1 "é"; the
        // backslash is doubled for the C++ literal.
        ASSERT_EQ(std::system(("id3v2 --id3v2-only -t \"$(printf 'Caf\\351')\" -a Band -A Record -y 1990 -T 2 '" + file +
                               "' >/dev/null")
                                  .c_str()),
                  0);
        ID3TagReader reader;
        ASSERT_TRUE(reader.parseV2(streamOf(readFile(file))));
        EXPECT_EQ(text(reader, md::Title), "Café");
        EXPECT_EQ(text(reader, md::Artist), "Band");
        EXPECT_EQ(text(reader, md::Album), "Record");
        EXPECT_EQ(text(reader, md::PublicationDate), "1990");
        EXPECT_EQ(text(reader, md::TrackNumber), "2");
    }
}
