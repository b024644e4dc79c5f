// Parses outside bytes as ID3v2 and ID3v1 tags, and as a single picture frame.
// Every parse must end, stay within the input and store only well-formed
// values; what was read must survive a write and a second read.
#include "core/files/MemoryStream.h"
#include "formats/Id3Tags.h"
#include "formats/Metadata.h"
#include "formats/StringConversion.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace velk::files;

namespace
{
std::shared_ptr<MemoryStream> streamOf(const uint8_t* data, size_t size)
{
    // Callers limit the size to 4 MiB first, so the cast cannot overflow.
    return std::make_shared<MemoryStream>(data, static_cast<int>(size));
}

// Holds for all the parsers: whatever a tag contained, the reader may only store pictures under
// picture ids and valid UTF-8 strings under the ids from Title to TrackNumber.
void checkValues(const ID3TagReader& reader)
{
    for (const auto& [id, value] : reader.getValues())
    {
        if (metadata::isPictureProperty(id))
        {
            if (!value.isType<MetaPicture>())
                std::abort();
            const auto& picture = value.getReference<MetaPicture>();
            // The picture type is stored twice, in the value and as the offset of its id, and both
            // must agree: a picture under Pictures + 3 has type 3.
            if (picture.pictureType != id - metadata::Pictures || picture.imageFormat < 0 || picture.imageFormat > 1)
                std::abort();
            if (!velk::StringConversion::isValidUTF8(picture.description))
                std::abort();
        }
        else if (id >= metadata::Title && id <= metadata::TrackNumber)
        {
            // The type is tested first, so get runs only on a value that is a string.
            if (!value.isType<std::string>() || !velk::StringConversion::isValidUTF8(value.get<std::string>()))
                std::abort();
        }
        else
            std::abort(); // a tag stores nothing else
    }
}
} // namespace

// Each input takes four separate passes: ID3v2 with a round trip, ID3v1, a picture frame and a
// bare text. Each parsing pass has its own reader, so no value carries over from one to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 22))
        return 0;
    {
        ID3TagReader reader;
        // The result is ignored on purpose: a tag that fails to parse may still leave values
        // behind, and these have to be well formed too.
        reader.parseV2(streamOf(data, size));
        checkValues(reader);

        // Writing what was read and reading it back gives the same values.
        ID3TagWriter writer;
        for (const auto& [id, value] : reader.getValues())
            writer.setProperty(id, value, false);
        auto out = std::make_shared<MemoryStream>();
        // Writing must succeed even when the reader found no values at all.
        if (!writer.writeToStream(out, 2))
            std::abort();
        // Without values there is nothing to compare, so no demand is made on parsing the written
        // bytes.
        if (!reader.getValues().empty())
        {
            ID3TagReader again;
            // The same stream was just written, so it has to go back to the start before it is
            // read.
            out->setPosition(0);
            if (!again.parseV2(out))
                std::abort();
            // Goes through the values of the first reader: each must come back equal. Additional
            // values in the second reader are not looked for.
            for (const auto& [id, value] : reader.getValues())
            {
                const auto copy = again.getVariant(id);
                if (value.isType<std::string>() && copy.get<std::string>() != value.get<std::string>())
                    std::abort();
                if (value.isType<MetaPicture>() && !(copy.get<MetaPicture>() == value.get<MetaPicture>()))
                    std::abort();
            }
        }
    }
    {
        ID3TagReader reader;
        reader.parseV1(streamOf(data, size));
        checkValues(reader);
    }
    // The lower limit keeps size - 10 from wrapping around; an input of exactly ten bytes passes a
    // length of 0.
    if (size >= 10 && size < (1u << 20))
    {
        ID3TagReader reader;
        reader.setPictureFrameProperty(data, static_cast<int>(size - 10));
        checkValues(reader);
    }
    if (size >= 1)
    {
        // The low two bits of the first byte pick the encoding, so 0x07 gives 3 and no byte leads
        // outside 0 to 3. The remaining bytes are the text, which is empty for a one-byte input.
        // The result must be valid UTF-8 in each case.
        const auto encoding = static_cast<ID3TagReader::TextEncodingFormat>(data[0] & 3);
        const std::string text = ID3TagReader::parseString(data + 1, static_cast<int>(size - 1), encoding);
        if (!velk::StringConversion::isValidUTF8(text))
            std::abort();
    }
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    ID3TagWriter writer;
    writer.setProperty(metadata::Title, std::string("Caf\xC3\xA9 title"), true);
    writer.setProperty(metadata::Artist, std::string("Artist"), true);
    writer.setProperty(metadata::Genre, std::string("Rock"), true);
    writer.setProperty(metadata::TrackNumber, std::string("3/12"), true);
    // The offset of the id repeats the type inside the picture, as checkValues requires after
    // reading.
    writer.setProperty(metadata::Pictures + 3,
                       Variant(MetaPicture{"Front", 3, MetaPicture::Png, {0x89, 'P', 'N', 'G', 1, 2, 3}}), true);
    writer.setProperty(metadata::Pictures + 0,
                       Variant(MetaPicture{"\xC3\x9C", 0, MetaPicture::Jpeg, {0xFF, 0xD8, 0xFF}}), true);
    // One writer fills a fresh stream per version, so each seed holds a single tag. An ID3v1 tag
    // has no place for the pictures.
    for (int version : {2, 1})
    {
        auto out = std::make_shared<MemoryStream>();
        writer.writeToStream(out, version);
        seeds->push_back(out->toVector());
    }
    // A version 2.4 tag with a synchsafe frame size and an unsynchronised frame.
    seeds->push_back({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 23, 'T', 'I', 'T', '2', 0, 0, 0, 5, 0, 2, 1, 0xFF, 0, 0xFE, 'A',
                      'T', 'A', 'L', 'B', 0, 0, 0, 2, 0, 0, 3, 'x'});
    // Version 2.2.
    seeds->push_back({'I', 'D', '3', 2, 0, 0, 0, 0, 0, 10, 'T', 'T', '2', 0, 0, 4, 0, 'a', 'b', 'c'});
}
