// Selection files: what they select, when they switch to the spectrogram,
// and which ones are refused.

#include "core/tests/support/TemporaryFolder.h"
#include "waveeditor/ClipFiles.h"
#include "waveeditor/SelectionFile.h"
#include "waveeditor/tests/support/ClipFilesHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using namespace velk;

namespace
{
// Made when first used: the speaker tables are statics of the library.
const audio::AudioFormat& stereoFormat()
{
    // Two channels matter here: the channel cases below expect a ChannelSelection of two flags,
    // left first.
    static const audio::AudioFormat format(2, 44100.0);
    return format;
}

// The body goes in unescaped, so a caller passes well-formed XML unless it wants a refusal. The
// root is a parameter so that RefusedDocuments can vary its name and case.
std::string document(const std::string& body, const std::string& root = "selection")
{
    return "<?xml version=\"1.0\"?>\n<" + root + ">" + body + "</" + root + ">";
}
} // namespace

TEST(SelectionFile, RangesChannelsAndSpectrogramSwitch)
{
    // The rows pin how lenient parsing is. Element names ignore case, but attribute names do not:
    // "Begin" is not found and reads as 0. Numbers take their leading digits, so "12abc" gives 12,
    // and a whole number too large for long long stops at its maximum. A frequency that is not
    // finite as a float, such as "nan" or "1e99", becomes 0. Ranges are not put in order, so a
    // missing end leaves { 42, 0 }.
    const struct
    {
        const char* title;
        std::string body;
        bool hasTime;
        types::Range<long long> time;
        bool hasFrequency;
        types::Range<float> frequency;
        // Empty means the Channels property must be absent. That differs from { false, false },
        // which a channels element without children gives: the property is present and selects no
        // channel. Short names such as "L" do not count.
        std::optional<ChannelSelection> channels;
        bool shape;
    } cases[] = {
        { "time only", "<timerange begin=\"100\" end=\"2000\"/>", true, { 100, 2000 }, false, {}, {}, false },
        { "first time range counts", "<TimeRange begin=\"-5\" end=\"7\"/><timerange begin=\"1\" end=\"2\"/>", true,
          { -5, 7 }, false, {}, {}, false },
        { "missing end reads 0", "<timerange begin=\"42\"/>", true, { 42, 0 }, false, {}, {}, false },
        { "leading digits", "<timerange begin=\"12abc\" end=\" 99999999999999999999\"/>", true,
          { 12, 9223372036854775807LL }, false, {}, {}, false },
        { "attribute names are exact", "<timerange Begin=\"100\" end=\"5\"/>", true, { 0, 5 }, false, {}, {}, false },
        { "frequency range", "<frequencyrange begin=\"100.5\" end=\"4000\"/>", false, {}, true, { 100.5f, 4000.0f },
          {}, false },
        { "not a number reads 0", "<frequencyrange begin=\"nan\" end=\"1e99\"/>", false, {}, true, { 0.0f, 0.0f }, {},
          false },
        { "channels by long name, case ignored", "<channels><left/><RIGHT/></channels>", false, {}, false, {},
          ChannelSelection({ true, true }), false },
        { "one channel", "<channels><Right/><L/></channels>", false, {}, false, {}, ChannelSelection({ false, true }),
          false },
        { "no channel children", "<channels/>", false, {}, false, {}, ChannelSelection({ false, false }), false },
        { "a shape", "<filtershape><startpath sampleindex=\"0\" frequency=\"100\"/>"
                     "<addline sampleindex=\"1000\" frequency=\"100\"/><addline sampleindex=\"1000\" frequency=\"900\"/>"
                     "<endpath/></filtershape>",
          false, {}, false, {}, {}, true },
        { "empty root", "", false, {}, false, {}, {}, false },
        { "unknown elements", "<other begin=\"1\"/>text", false, {}, false, {}, {}, false },
    };
    for (const auto& c : cases)
    {
        // All rows share the assertions below, so the title is what tells a failing row apart.
        SCOPED_TRACE(c.title);
        const auto selection = SelectionFile::parse(document(c.body), stereoFormat());
        // Stops the whole test when a row is refused, because the checks below dereference the
        // optional. An empty root or unknown elements still parse, to a selection with nothing
        // set.
        ASSERT_TRUE(selection.has_value());
        EXPECT_EQ(selection->hasTimeRange, c.hasTime);
        // When no range is expected, only the flag is checked; the value left in the range is not
        // part of the contract.
        if (c.hasTime)
        {
            EXPECT_EQ(selection->timeRange, c.time);
        }
        EXPECT_EQ(selection->hasFrequencyRange, c.hasFrequency);
        if (c.hasFrequency)
        {
            EXPECT_EQ(selection->frequencyRange, c.frequency);
        }
        EXPECT_EQ(selection->hasProperty(Selection::Channels), c.channels.has_value());
        if (c.channels)
        {
            EXPECT_EQ(selection->getChannelSelection(), *c.channels);
        }
        EXPECT_EQ(selection->hasFilterShape(), c.shape);
        // A time range or channels alone never call for the spectrogram; a frequency range or a
        // shape does, each on its own.
        EXPECT_EQ(SelectionFile::spectrogramNeeded(*selection), c.hasFrequency || c.shape);
    }
}

// Path steps before a started path, or after its end, are left out; a path
// the file leaves open is closed.
TEST(SelectionFile, ShapesIgnoreStepsWithoutAPath)
{
    // The stray steps carry values that would show if they were kept: the first would lower the
    // lowest frequency from 100 to 5, the last would move the earliest time from 0 to -7777.
    const char* const steps = "<addline sampleindex=\"5\" frequency=\"5\"/><endpath/>"
                              "<startpath sampleindex=\"0\" frequency=\"100\"/>"
                              "<addline sampleindex=\"1000\" frequency=\"100\"/>"
                              "<addline sampleindex=\"1000\" frequency=\"900\"/><endpath/>"
                              "<addline sampleindex=\"-7777\" frequency=\"-5\"/><endpath/>";
    const auto selection = SelectionFile::parse(document(std::string("<filtershape>") + steps + "</filtershape>"), stereoFormat());
    ASSERT_TRUE(selection.has_value());
    const audio::TimeFrequencyGeometry shape = selection->getFilterShape();
    EXPECT_TRUE(shape.isClosed());
    // One polygon means that the surplus endpath elements before and after the path started no
    // further ones.
    ASSERT_EQ(shape.getPolygons().size(), 1u);
    EXPECT_EQ(shape.getEarliestTime(), 0);
    EXPECT_EQ(shape.getLatestTime(), 1000);
    EXPECT_EQ(shape.getLowestFrequency(), 100.0f);
    EXPECT_EQ(shape.getHighestFrequency(), 900.0f);

    // No endpath here: the parser has to close the triangle itself.
    const auto open = SelectionFile::parse(
        document("<filtershape><startpath sampleindex=\"0\" frequency=\"1\"/>"
                 "<addline sampleindex=\"9\" frequency=\"1\"/><addline sampleindex=\"9\" frequency=\"8\"/></filtershape>"),
        stereoFormat());
    ASSERT_TRUE(open.has_value());
    EXPECT_TRUE(open->getFilterShape().isClosed());

    // Points beyond what a double holds exactly are brought within it.
    const auto far = SelectionFile::parse(
        document("<filtershape><startpath sampleindex=\"9223372036854775807\" frequency=\"1\"/>"
                 "<addline sampleindex=\"-9223372036854775808\" frequency=\"1\"/>"
                 "<addline sampleindex=\"0\" frequency=\"8\"/><endpath/></filtershape>"),
        stereoFormat());
    ASSERT_TRUE(far.has_value());
    // The inputs are the ends of long long, 2^63 - 1 and -2^63; they come back as 2^53 and -2^53,
    // the limits up to which a double holds each whole number.
    EXPECT_EQ(far->getFilterShape().getLatestTime(), 1LL << 53);
    EXPECT_EQ(far->getFilterShape().getEarliestTime(), -(1LL << 53));
    // The stored start point itself is limited, not just the reported extent.
    EXPECT_EQ(far->getFilterShape().getCommandList().front().sampleTime, 1LL << 53);

    // A filtershape whose steps are all ignored still sets the shape, but an empty one, so
    // hasFilterShape() alone does not promise any geometry.
    const auto onlySteps =
        SelectionFile::parse(document("<filtershape><addline sampleindex=\"1\" frequency=\"1\"/></filtershape>"), stereoFormat());
    ASSERT_TRUE(onlySteps.has_value());
    EXPECT_TRUE(onlySteps->hasFilterShape());
    EXPECT_TRUE(onlySteps->getFilterShape().isEmpty());
}

TEST(SelectionFile, RefusedDocuments)
{
    // Unlike the elements inside it, the root must match "selection" exactly, case included. The
    // other texts are malformed, empty, or have a declaration but no root element.
    for (const std::string& text :
         { document("<timerange begin=\"1\" end=\"2\"/>", "Selection"), document("", "SELECTION"),
           document("", "selections"), std::string("<selection><timerange></selection>"), std::string(""),
           std::string("not xml"), std::string("<?xml version=\"1.0\"?>") })
        EXPECT_FALSE(SelectionFile::parse(text, stereoFormat()).has_value()) << text;
}

// Through the clip's file operations: a selection file replaces the editor's
// selection (switching to the spectrogram first where it needs one); an
// unreadable one is reported and changes nothing. The clip is never touched.
TEST(SelectionFile, LoadedThroughTheClipsFileOperations)
{
    testsupport::TemporaryFolder folder("selectionfile");
    const struct
    {
        // The extensions differ in case on purpose: each spelling must be taken as a selection
        // file.
        const char* name;
        std::string text;
        bool readable;
        // Read for readable rows only. The shape row shows that a lone startpath is enough to need
        // the spectrogram.
        bool spectrogram;
    } cases[] = {
        { "time.tvsel", document("<timerange begin=\"10\" end=\"20\"/>"), true, false },
        { "band.TVSEL", document("<frequencyrange begin=\"10\" end=\"20\"/>"), true, true },
        { "shape.TvSel", document("<filtershape><startpath sampleindex=\"1\" frequency=\"1\"/></filtershape>"), true,
          true },
        { "upper.tvsel", document("<timerange begin=\"10\" end=\"20\"/>", "Selection"), false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before loadFile reads it.
        std::ofstream(folder.file(c.name)) << c.text;
        // A new host for each row keeps the recorded errors and selections from adding up across
        // rows.
        clipfilestest::TestHost host;
        auto clip = std::make_shared<audio::AudioClip>();
        clip->setFormat(stereoFormat());
        ClipFiles files(clip, host);
        // The result is true for the unreadable row as well, so it does not tell whether a
        // selection was applied; the host's errors do.
        EXPECT_TRUE(files.loadFile(files::File(folder.file(c.name)), false));
        // No task is left running on the clip, so the host's records can be checked at once,
        // without waiting.
        EXPECT_TRUE(clip->getRunningTasks().empty());
        // The selection file must not become the clip's own file, neither in its path property nor
        // as the host's source file.
        EXPECT_FALSE(clip->hasProperty(audio::AudioClip::FilePathProperty));
        EXPECT_TRUE(host.sourceFile.isEmpty());
        if (c.readable)
        {
            EXPECT_TRUE(host.errors.empty());
            // Must hold before the index 0 below is used.
            ASSERT_EQ(host.appliedSelections.size(), 1u);
            EXPECT_EQ(host.spectrogramSwitches[0], c.spectrogram);
        }
        else
        {
            EXPECT_EQ(host.errors, std::vector<std::string>({ "Unable to parse selection file" }));
            EXPECT_TRUE(host.appliedSelections.empty());
        }
    }
    // A missing selection file counts as unreadable.
    clipfilestest::TestHost host;
    // This clip is given no format, and the missing file is still reported with the same message.
    ClipFiles files(std::make_shared<audio::AudioClip>(), host);
    EXPECT_TRUE(files.loadFile(files::File(folder.file("missing.tvsel")), true));
    EXPECT_EQ(host.errors, std::vector<std::string>({ "Unable to parse selection file" }));
}
