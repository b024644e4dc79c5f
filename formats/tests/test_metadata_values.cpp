// Typed metadata access, checked against what the codecs store.

#include "formats/AiffDecoder.h"
#include "formats/AiffEncoder.h"
#include "formats/MetadataValues.h"
#include "formats/Wave64Decoder.h"
#include "formats/Wave64Encoder.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include "core/files/MemoryStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velk;
using namespace velk::files;
namespace md = velk::files::metadata;

namespace
{
// Checks at compile time and at run time that a metadata id is tied to exactly one value type. The
// two concepts turn a rejected call into false, so the static_asserts can state which calls must
// not compile. The tests then go around the typed calls with untyped setProperty, and check
// run-time ids through holdsDeclaredType. The last test writes a short file per format with typed
// values, reads it back and checks the type of what the reader stored.
template <int Id, typename V>
concept Settable = requires(PropertyContainer& p, V v) { md::set<Id>(p, v); };

// Only the id is tested here. The container is const, so get must be callable without write
// access.
template <int Id>
concept Readable = requires(const PropertyContainer& p) { md::get<Id>(p); };
} // namespace

// A value of the wrong type does not compile, neither does an id without a
// type.
static_assert(Settable<md::Title, const char*>);
static_assert(Settable<md::Title, std::string>);
static_assert(!Settable<md::Title, int>);
static_assert(Settable<md::Tempo, float>);
// A double would convert to float implicitly, so this holds only because set compares types
// instead of accepting whatever converts. The int and long cases below rest on the same rule.
static_assert(!Settable<md::Tempo, double>);
static_assert(Settable<md::MidiKey, int>);
static_assert(!Settable<md::MidiKey, unsigned int>);
static_assert(!Settable<md::MidiKey, long>);
static_assert(Settable<md::BextTimeReference, unsigned long long>);
static_assert(!Settable<md::BextTimeReference, int>);
// Ids in a range are formed by adding an offset to its first id, and each keeps the type of the
// range: unsigned int for timers, so int is refused at offset 3.
static_assert(!Settable<md::CartTimerUsage + 3, int>);
static_assert(Settable<md::CartTimerValue + 7, unsigned int>);
static_assert(!Settable<md::SampleNumberFormat, int>);
// declval supplies a container without building one, which works because decltype never evaluates
// the call.
static_assert(std::is_same_v<decltype(md::get<md::Pictures + 3>(std::declval<PropertyContainer&>())),
                             std::optional<MetaPicture>>);
static_assert(!Readable<md::PicturesRangeEnd>);
// This id has no type of its own, although the reader test below uses it as the inclusive upper
// bound of the metadata ids.
static_assert(!Readable<md::LastMetadataProperty>);

TEST(MetadataValues, AValueStoredUnderAnotherTypeReadsAsAbsent)
{
    PropertyContainer properties;
    // setProperty takes any Variant, so an unsigned 60 lands under an int id and a double 128.0
    // under a float id.
    properties.setProperty(md::MidiKey, Variant(60u), false);
    properties.setProperty(md::Tempo, Variant(128.0), false);
    EXPECT_FALSE(md::get<md::MidiKey>(properties).has_value());
    EXPECT_FALSE(md::get<md::Tempo>(properties).has_value());
    // The fallback also covers a value of the wrong type: the result is 7, not the stored 60
    // converted.
    EXPECT_EQ(md::get<md::MidiKey>(properties, 7), 7);
    EXPECT_FALSE(md::holdsDeclaredType(md::MidiKey, properties.getVariant(md::MidiKey)));

    // Typed writes to the same ids replace the mistyped values, so the reads that were empty above
    // now succeed.
    md::set<md::MidiKey>(properties, 61);
    md::set<md::Tempo>(properties, 128.0f);
    md::set<md::Title>(properties, "Take");
    EXPECT_EQ(md::get<md::MidiKey>(properties), 61);
    EXPECT_EQ(md::get<md::Tempo>(properties), 128.0f);
    EXPECT_EQ(md::get<md::Title>(properties), std::string("Take"));
    EXPECT_FALSE(md::get<md::Artist>(properties).has_value());
}

TEST(MetadataValues, RunTimeIdsAreCheckedTheSameWay)
{
    struct Case
    {
        int id;
        Variant value;
        bool holds;
    };
    // Picture 20 and timer 8 are accepted. The range end marker and the ids one step outside the
    // metadata bounds have no declared type, so no value can match them.
    const Case cases[] = {
        {md::Title, Variant(std::string("a")), true},
        {md::Title, Variant(3), false},
        {md::pictureProperty(20), Variant(MetaPicture{}), true},
        {md::pictureProperty(20), Variant(std::string("a")), false},
        {md::cartTimerUsageProperty(8), Variant(1u), true},
        {md::cartTimerValueProperty(1), Variant(1), false},
        {md::BextTimeReference, Variant(5ull), true},
        {md::PicturesRangeEnd, Variant(1), false},
        {md::FirstMetadataProperty - 1, Variant(1), false},
        {md::LastMetadataProperty + 1, Variant(1), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(md::holdsDeclaredType(c.id, c.value), c.holds);
    }

    PropertyContainer properties;
    properties.setProperty(md::cartTimerUsageProperty(2), Variant(9u), false);
    // A signed 9 under an unsigned id: the usage of timer 2 reads as 9 while its value reads as
    // absent.
    properties.setProperty(md::cartTimerValueProperty(2), Variant(9), false);
    EXPECT_EQ(md::getCartTimerUsage(properties, 2), 9u);
    EXPECT_FALSE(md::getCartTimerValue(properties, 2).has_value());
    // Indexes outside the range give an empty result instead of reaching a neighbouring id.
    EXPECT_FALSE(md::getCartTimerUsage(properties, 0).has_value());
    EXPECT_FALSE(md::getCartTimerUsage(properties, 9).has_value());
    EXPECT_FALSE(md::getPicture(properties, 21).has_value());
}

// Every metadata value a reader hands out has the type of its id, so typed
// reads find what untyped ones would.
TEST(MetadataValues, ReadersStoreEveryValueUnderItsType)
{
    // The factories return base class pointers, so one loop body serves all formats and each pass
    // starts with fresh objects.
    struct Format
    {
        const char* name;
        std::function<std::unique_ptr<BaseAudioEncoder>()> encoder;
        std::function<std::unique_ptr<BaseAudioDecoder>()> decoder;
    };
    const Format formats[] = {
        {"wav", [] { return std::make_unique<WaveEncoder>(); }, [] { return std::make_unique<WaveDecoder>(); }},
        {"w64", [] { return std::make_unique<Wave64Encoder>(); }, [] { return std::make_unique<Wave64Decoder>(); }},
        {"aiff", [] { return std::make_unique<AiffEncoder>(); }, [] { return std::make_unique<AiffDecoder>(); }},
    };
    for (const Format& format : formats)
    {
        SCOPED_TRACE(format.name);
        auto encoder = format.encoder();
        md::set<md::Title>(*encoder, "Title");
        md::set<md::Artist>(*encoder, "Artist");
        md::set<md::TrackNumber>(*encoder, "3");
        md::set<md::HasBext>(*encoder, true);
        md::set<md::BextDescription>(*encoder, "Description");
        md::set<md::BextTimeReference>(*encoder, 48000ull);
        md::set<md::HasCart>(*encoder, true);
        md::set<md::CartTitle>(*encoder, "Cart");
        md::set<md::CartTimerUsage + 0>(*encoder, 0x53454330u);
        md::set<md::CartTimerValue + 0>(*encoder, 1234u);
        md::set<md::Tempo>(*encoder, 96.0f);
        md::set<md::MeterNumerator>(*encoder, 3);
        md::set<md::MeterDenominator>(*encoder, 4);
        md::set<md::NumberOfBeats>(*encoder, 12);
        md::set<md::MidiKey>(*encoder, 60);
        md::set<md::FineTuning>(*encoder, 25.0f);
        auto stream = std::make_shared<MemoryStream>();
        ASSERT_TRUE(encoder->createStreamEncoder(stream, {2, 48000.0}));
        encoder->write(audio::Signal32(2, 64, 0.25f));
        ASSERT_TRUE(encoder->closeEncoder());

        // Copied after closeEncoder, so whatever closing still writes is included. The vector
        // outlives the decoder's use of the stream built on its data.
        const auto bytes = stream->toVector();
        auto decoder = format.decoder();
        ASSERT_TRUE(decoder->openStream(std::make_shared<MemoryStream>(bytes.data(), int(bytes.size()))));
        int seen = 0;
        for (const auto& [id, value] : decoder->getValues())
        {
            // getValues can also hold ids outside the metadata range, which have no declared type
            // to check here.
            if (id < md::FirstMetadataProperty || id > md::LastMetadataProperty)
                continue;
            ++seen;
            EXPECT_TRUE(md::holdsDeclaredType(id, value)) << "property 0x" << std::hex << id;
        }
        // Without a lower bound the loop would pass for a reader that stores no metadata at all.
        EXPECT_GE(seen, 3);
        EXPECT_EQ(md::get<md::Title>(*decoder), std::string("Title"));
        // The test never picks a sample format, so this expects 16-bit integer from each encoder's
        // defaults, stored under the enum type and not as an int.
        EXPECT_EQ(md::get<md::SampleNumberFormat>(*decoder), audio::NumberFormat::Int16);
    }
}
