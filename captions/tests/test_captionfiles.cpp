// The caption editor's files: captions XML, SubRip (judged by ffmpeg's
// demuxer), the RTF transcript (judged by unrtf), plain text and the marker
// export, and loading captions into a clip.

#include "captions/CaptionFiles.h"
#include "captions/ExchangeIo.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/AudioClip.h"
#include "formats/Metadata.h"

#include "support/CaptionTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace velk;
using namespace velk::captions;
using velk::captiontest::readBytes;
using velk::captiontest::run;

namespace
{
// One second is 48000 samples, from which the expected positions and lengths follow.
constexpr double rate = 48000.0;


// Builds a caption from times in seconds. The length is the difference of the two converted ends,
// so the caption ends exactly where its end time converts to, without a second rounding. From 1 to
// 2.5 seconds gives position 48000 and length 72000. Texts are taken as UTF-8 and the colour has
// its alpha in the top byte.
std::shared_ptr<Anchor> caption(double from, double to, const char* text, const char* actor = "Host",
                                uint32_t colour = 0xFFFF8800, int id = 1)
{
    return makeCaption(secondsToSamples(from, rate), secondsToSamples(to, rate) - secondsToSamples(from, rate), id,
                       juce::String::fromUTF8(text), juce::String::fromUTF8(actor), colour);
}

// A clip without audio that still has a sample rate, which is needed because loadCaptionsFile()
// and loadSubRipFile() are given no rate of their own.
std::shared_ptr<audio::AudioClip> makeClip()
{
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(audio::AudioFormat(1, rate));
    return clip;
}

// Returns start and duration, in seconds, of each subtitle packet ffprobe finds. It prints one
// packet per line, so "2.000000,3.000000" becomes {2, 3}. Error output is mixed in, and lines
// without a comma are skipped. The path stands in single quotes and must not contain one.
std::vector<std::pair<double, double>> ffprobeTimes(const std::string& path)
{
    const auto out = run("ffprobe -v error -show_packets -show_entries packet=pts_time,duration_time -of csv=p=0 '" +
                         path + "' 2>&1");
    std::vector<std::pair<double, double>> times;
    juce::StringArray lines;
    lines.addLines(juce::String(out));
    for (const auto& line : lines)
        if (line.containsChar(','))
            times.emplace_back(line.upToFirstOccurrenceOf(",", false, false).getDoubleValue(),
                               line.fromFirstOccurrenceOf(",", false, false).getDoubleValue());
    return times;
}
} // namespace

TEST(CaptionsXml, RoundTripsTimesMetadataAndColours)
{
    testsupport::TemporaryFolder folder;
    auto clip = makeClip();
    clip->setProperty(files::metadata::Title, std::string("Hearing"), false);
    clip->setProperty(files::metadata::Client, std::string("A & B \"ltd\""), false);
    // Added later caption first, so the file's order has to come from sorting. The metadata and
    // one text contain &, quotes and angle brackets, which must be escaped in XML and come back
    // unchanged.
    clip->AnchorSupport::addAnchor(caption(3.0, 4.0, "second", "Narrator", 0xFF112233, 7));
    clip->AnchorSupport::addAnchor(caption(1.0, 2.5, "first <line>", "Host", 0xFFFF8800, 3));

    const juce::File first(folder.file("a.captions"));
    // The empty range {0, 0} writes all captions with their own times; compare the real range
    // further down.
    ASSERT_TRUE(saveCaptionsFile(*clip, first, {0, 0}));
    const auto text = first.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<captions title=\"Hearing\""))
        << text;
    // Either spelling of the number is accepted, as both read back as the same time.
    EXPECT_TRUE(text.contains("begin=\"1.0\"") || text.contains("begin=\"1\"")) << text;
    EXPECT_TRUE(text.contains("color=\"#FF8800\"")) << text;
    EXPECT_LT(text.indexOf("first"), text.indexOf("second")) << "sorted by position";

    auto other = makeClip();
    ASSERT_TRUE(loadCaptionsFile(*other, first));
    const auto loaded = sortedCaptions(*other);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.front()->getPosition(), 48000);
    EXPECT_EQ(loaded.front()->getLength(), 72000);
    EXPECT_EQ(loaded.back()->getPosition(), 144000);
    EXPECT_EQ(loaded.back()->getLength(), 48000);
    EXPECT_EQ(captionColour(*loaded.front(), 0), 0xFFFF8800u);
    EXPECT_EQ(captionId(*loaded.back()), 7);
    EXPECT_EQ(captionText(*loaded.front()), "first <line>");
    EXPECT_EQ(captionActor(*loaded.back()), "Narrator");
    EXPECT_TRUE(loaded.front()->getFlag()) << "captions are locked when read";
    EXPECT_EQ(other->getProperty<std::string>(files::metadata::Client, ""), "A & B \"ltd\"");
    EXPECT_TRUE(other->getUndoNames().empty()) << "an import adds no undo step";

    const juce::File second(folder.file("b.captions"));
    ASSERT_TRUE(saveCaptionsFile(*other, second, {0, 0}));
    // Writing what was read gives the same bytes, so times, ids, colours, metadata and order all
    // survive the trip.
    EXPECT_EQ(readBytes(first.getFullPathName().toStdString()), readBytes(second.getFullPathName().toStdString()));

    // A range writes times relative to it, clamped.
    const auto ranged = writeCaptionsXml(*clip, sortedCaptions(*clip), rate, {96000, 168000});
    // The range runs from 2 to 3.5 seconds. The first caption, 48000 to 120000, is cut to 96000 to
    // 120000 and becomes position 0, length 24000. The second, 144000 to 192000, is cut at 168000
    // and becomes position 48000, length 24000.
    const auto project = readCaptionsXml(ranged, rate);
    ASSERT_TRUE(project);
    ASSERT_EQ(project->captions.size(), 2u);
    EXPECT_EQ(project->captions.front()->getPosition(), 0);
    EXPECT_EQ(project->captions.front()->getLength(), 24000);
    EXPECT_EQ(project->captions.back()->getPosition(), 48000);
    EXPECT_EQ(project->captions.back()->getLength(), 24000);
}

TEST(CaptionsXml, ReaderDefaultsAndRefusals)
{
    // An id is read up to its first non-digit, so "12ab" gives 12. The unknown element is skipped
    // without refusing the file, and a caption without times is still kept.
    const auto project = readCaptionsXml("<captions><caption begin=\"2\" end=\"1\" id=\"12ab\"/><other/>"
                                         "<caption color=\"#FF8800\" text=\"x\"/></captions>",
                                         rate);
    ASSERT_TRUE(project);
    ASSERT_EQ(project->captions.size(), 2u);
    const auto& a = *project->captions.front();
    EXPECT_EQ(a.getPosition(), 96000);
    EXPECT_EQ(a.getLength(), 0) << "an end before the begin gives length 0";
    EXPECT_EQ(captionId(a), 12);
    EXPECT_EQ(captionColour(a, 0), 0xFF000000u) << "no colour reads as opaque black";
    // Six colour digits carry no alpha; the reader makes the colour opaque.
    EXPECT_EQ(captionColour(*project->captions.back(), 0), 0xFFFF8800u);
    EXPECT_TRUE(project->metadata.empty());

    // The root element's name is compared with case, so well-formed XML with another root is
    // refused just like text that is no XML.
    EXPECT_FALSE(readCaptionsXml("<Captions/>", rate));
    EXPECT_FALSE(readCaptionsXml("no xml", rate));
    auto clip = makeClip();
    EXPECT_FALSE(loadCaptionsFile(*clip, juce::File("/nonexistent/x.captions")));
    EXPECT_EQ(clip->getNumOfAnchors(), 0u);
}

TEST(SubRip, OverlapsBecomeEntriesThatFfmpegReads)
{
    testsupport::TemporaryFolder folder;
    AnchorList sorted = {caption(0, 10, "A", "Host", 0xFFFF8800), caption(2, 5, "B")};
    // Without its colour property, B is written as #000000 in the coloured form below.
    sorted.back()->removeProperty(Anchor::Color, false);
    const auto text = encodeSRT(sorted, rate, 0, false);
    // SubRip entries are cut wherever a caption begins or ends. A from 0 to 10 and B from 2 to 5
    // give the cuts 0, 2, 5 and 10, hence three entries, and the middle one carries both texts on
    // separate lines.
    EXPECT_EQ(text, "1\r\n00:00:00,000 --> 00:00:02,000\r\nA\r\n\r\n"
                    "2\r\n00:00:02,000 --> 00:00:05,000\r\nA\r\nB\r\n\r\n"
                    "3\r\n00:00:05,000 --> 00:00:10,000\r\nA\r\n\r\n");
    const auto coloured = encodeSRT(sorted, rate, 0, true);
    EXPECT_TRUE(coloured.contains("<font color=\"#FF8800\">A</font>\r\n<font color=\"#000000\">B</font>"))
        << coloured;

    // Identical captions share one entry; a zero-length caption gives none.
    const auto same = encodeSRT({caption(1, 2, "x"), caption(1, 2, "y"), caption(3, 3, "z")}, rate, 0, false);
    EXPECT_EQ(same, "1\r\n00:00:01,000 --> 00:00:02,000\r\nx\r\ny\r\n\r\n");
    // The time offset is added.
    EXPECT_TRUE(encodeSRT({caption(1, 2, "x")}, rate, 48000 * 3600, false).contains("01:00:01,000 --> 01:00:02,000"));

    const auto path = folder.file("a.srt");
    juce::String error;
    ASSERT_TRUE(writeTextFileSafely(juce::File(path), text, TextEncoding::utf16le, error));
    const auto bytes = readBytes(path);
    ASSERT_GE(bytes.size(), 4u);
    // The literal is split in two because a hex escape takes as many hex digits as follow: "\xFE1"
    // would be read as one character. The explicit length 4 keeps the zero byte.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE" "1\0", 4)) << "UTF-16LE with a byte-order mark";

    // Without ffprobe the test ends here, with the checks above already made.
    if (!testsupport::haveTools({"ffprobe"}))
        return;
    const auto times = ffprobeTimes(path);
    // Pairs of start and duration, not start and end: the entry from 2 to 5 seconds is {2, 3}.
    const std::vector<std::pair<double, double>> expected = {{0, 2}, {2, 3}, {5, 5}};
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i)
    {
        EXPECT_NEAR(times[i].first, expected[i].first, 1e-6);
        EXPECT_NEAR(times[i].second, expected[i].second, 1e-6);
    }
}

TEST(SubRip, ReaderRules)
{
    struct Case
    {
        const char* what;
        const char* text;
        // Expected position, length and text of each caption, in samples at 48 kHz.
        std::vector<std::tuple<long long, long long, std::string>> captions;
    };
    // Lines of one entry are joined with CR LF even when the input has bare line feeds. The number
    // before an entry need not start at 1. In the blank-line case the second entry ends at 0.5
    // seconds, before its begin at 1, and so gets length 0. An entry without any text line gives
    // no caption.
    const std::vector<Case> cases = {
        {"one entry without a final line break", "1\n00:00:01,000 --> 00:00:02,500\nonly",
         {{48000, 72000, "only"}}},
        {"last entry without a line break is kept",
         "1\r\n00:00:01,000 --> 00:00:02,000\r\na\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nb",
         {{48000, 48000, "a"}, {144000, 48000, "b"}}},
        {"lines joined, tags removed, lone > kept",
         "7\n00:00:00,000 --> 00:00:01,000\n<i>it</i> is\na > b\n\n",
         {{0, 48000, "it is\r\na > b"}}},
        {"a < without > cuts the rest", "1\n00:00:00,000 --> 00:00:01,000\nkeep <cut this\n",
         {{0, 48000, "keep "}}},
        {"extra blank lines between entries", "\n\n1\n00:00:00,000 --> 00:00:01,000\na\n\n\n\n2\n"
                                              "00:00:01,000 --> 00:00:00,500\nb\n",
         {{0, 48000, "a"}, {48000, 0, "b"}}},
        {"a number and a time line alone are no entry", "1\n00:00:00,000 --> 00:00:01,000\n", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto captions = readSubRip(c.text, rate, 0);
        // Stops this test on a wrong count, as the loop below indexes the expected captions by the
        // ones that were read.
        ASSERT_EQ(captions.size(), c.captions.size());
        size_t i = 0;
        for (const auto& a : captions)
        {
            EXPECT_EQ(a->getPosition(), std::get<0>(c.captions[i]));
            EXPECT_EQ(a->getLength(), std::get<1>(c.captions[i]));
            EXPECT_EQ(captionText(*a).toStdString(), std::get<2>(c.captions[i]));
            // SubRip has no field for a speaker, and these texts give no colour, so the reader
            // fills in "Unknown" and opaque white.
            EXPECT_EQ(captionActor(*a), "Unknown");
            EXPECT_EQ(captionColour(*a, 0), 0xFFFFFFFFu);
            ++i;
        }
    }
    // Times are read with the offset taken off.
    const auto offsetRead = readSubRip("1\n00:00:11,000 --> 00:00:12,000\nx\n", rate, 480000);
    ASSERT_EQ(offsetRead.size(), 1u);
    // 11 seconds are 528000 samples; less the offset of 480000 this leaves 48000.
    EXPECT_EQ(offsetRead.front()->getPosition(), 48000);
}

TEST(SubRip, FilesFfmpegWritesImportWithTheirTimes)
{
    VELK_NEED_TOOLS("ffmpeg");
    testsupport::TemporaryFolder folder;
    const auto vtt = folder.file("in.vtt");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(vtt) << "WEBVTT\n\n00:00:01.250 --> 00:00:03.000\nHello <b>there</b>\n\n"
                          "00:00:04.000 --> 00:00:06.500\nsecond\nline\n";
    const auto srt = folder.file("out.srt");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + vtt + "' '" + srt + "'").c_str()), 0);
    auto clip = makeClip();
    ASSERT_TRUE(loadSubRipFile(*clip, juce::File(srt), 0));
    const auto captions = sortedCaptions(*clip);
    ASSERT_EQ(captions.size(), 2u);
    // 1.25 seconds are 60000 samples, and the 1.75 seconds up to 3.0 are 84000. The second caption
    // starts at 4 seconds and lasts 2.5, which gives 192000 and 120000.
    EXPECT_EQ(captions.front()->getPosition(), 60000);
    EXPECT_EQ(captions.front()->getLength(), 84000);
    EXPECT_EQ(captionText(*captions.front()), "Hello there");
    EXPECT_EQ(captions.back()->getPosition(), 192000);
    EXPECT_EQ(captions.back()->getLength(), 120000);
    EXPECT_EQ(captionText(*captions.back()), "second\r\nline");
    EXPECT_TRUE(clip->getUndoNames().empty());

    // Our own UTF-16 output reads back the same way.
    const auto path = folder.file("own.srt");
    juce::String error;
    // The last argument of encodeSRT() asks for colour tags, so reading the file back also has to
    // strip them. The loader is not told the encoding and must recognise UTF-16 itself.
    ASSERT_TRUE(writeTextFileSafely(juce::File(path), encodeSRT(captions, rate, 0, true), TextEncoding::utf16le,
                                    error));
    auto again = makeClip();
    ASSERT_TRUE(loadSubRipFile(*again, juce::File(path), 0));
    const auto back = sortedCaptions(*again);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.back()->getPosition(), 192000);
    EXPECT_EQ(captionText(*back.back()), "second\r\nline");
}

TEST(Transcripts, RtfReadsInUnrtfWithUnicodeEscapes)
{
    testsupport::TemporaryFolder folder;
    auto clip = makeClip();
    clip->setProperty(files::metadata::Title, std::string("Caf\xc3\xa9 {talk}"), false);
    // The speaker's name ends in U+1F600, given as four UTF-8 bytes, and the second text holds the
    // three characters that RTF itself uses: the backslash and both braces.
    const AnchorList sorted = {caption(1, 2, "Bonjour caf\xc3\xa9", "Ren\xc3\xa9\xf0\x9f\x98\x80"),
                               caption(3, 4, "back\\slash }brace{")};
    // The project keeps a plain pointer, so the clip must outlive it. JUCE counts months from 0,
    // so (2024, 0, 2) is 2 January and appears as 2024-01-02.
    TranscriptProject project{clip.get(), juce::Time(0), "C:\\dir\\a.wav", juce::Time(2024, 0, 2, 12, 0)};
    const auto rtf = encodeRTF(sorted, rate, exchangeTimeSettings(hourMinSecMs, 0), project);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard\r\n"));
    // The letter is U+00E9, decimal 233. The question mark after the number is what a reader
    // without Unicode support shows instead.
    EXPECT_TRUE(rtf.contains("Bonjour caf\\u233?")) << rtf;
    EXPECT_TRUE(rtf.contains("{\\b Ren\\u233?}")) << "a character above U+FFFF is left out";
    // A single backslash would start a control word, so each one in the path is doubled in the
    // document.
    EXPECT_TRUE(rtf.contains("C:\\\\dir\\\\a.wav"));
    EXPECT_TRUE(rtf.contains("{\\b Revision date:\\tab}2024-01-02\\par"));
    EXPECT_TRUE(rtf.endsWith("}\r\n}"));
    // The document must be pure ASCII, so that writing it in an eight-bit encoding cannot change
    // any character.
    for (auto p = rtf.getCharPointer(); !p.isEmpty();)
        ASSERT_LT(uint32_t(p.getAndAdvance()), 128u);

    const auto path = folder.file("t.rtf");
    juce::String error;
    ASSERT_TRUE(writeTextFileSafely(juce::File(path), rtf, TextEncoding::eightBit, error));
    if (!testsupport::haveTools({"unrtf"}))
        return;
    // The text form shows characters beyond ASCII as "?", the HTML form names them.
    const auto shown = juce::String::fromUTF8(run("unrtf --text '" + path + "' 2>/dev/null").c_str());
    const auto html = juce::String::fromUTF8(run("unrtf --html '" + path + "' 2>/dev/null").c_str());
    EXPECT_TRUE(html.contains("Bonjour caf&eacute;")) << html;
    EXPECT_TRUE(html.contains("Ren&eacute;")) << html;
    EXPECT_TRUE(shown.contains("back\\slash }brace{")) << "braces in texts do not break the document: " << shown;
    EXPECT_TRUE(html.contains("Caf&eacute; {talk}")) << html;
    EXPECT_TRUE(shown.contains("Transcription")) << shown;
}

TEST(Transcripts, PlainTextAndCreationDates)
{
    auto clip = makeClip();
    const AnchorList sorted = {caption(1, 2, "one"), caption(3, 4, "two")};
    // A blank follows each text, the last one included. A title, once set, goes first with an
    // empty line after it.
    EXPECT_EQ(encodePlainText(sorted, clip.get()), "one two ");
    clip->setProperty(files::metadata::Title, std::string("T"), false);
    EXPECT_EQ(encodePlainText(sorted, clip.get()), "T\r\n\r\none two ");
    // Line ends that are already CR LF are not doubled: the title's stay as they were.
    const auto bytes = encodeText(withCrLf(encodePlainText(sorted, clip.get())), TextEncoding::utf8);
    EXPECT_EQ(bytes.toString(), "T\r\n\r\none two ") << "UTF-8 without a byte-order mark";

    testsupport::TemporaryFolder folder;
    const juce::File file(folder.file("src.wav"));
    ASSERT_TRUE(file.replaceWithText("x"));
    const auto created = fileCreationTime(file);
    // The file was made just now, and a tolerance of one minute allows for a slow machine. A path
    // that does not exist and an empty File both give time 0 instead of failing.
    EXPECT_LT(std::abs(created.toMilliseconds() - juce::Time::getCurrentTime().toMilliseconds()), 60000);
    EXPECT_EQ(fileCreationTime(juce::File("/nonexistent/file")).toMilliseconds(), 0);
    EXPECT_EQ(fileCreationTime(juce::File()).toMilliseconds(), 0);
}

TEST(CaptionMarkers, ColoursMapToTheNearestPaletteHue)
{
    // The result has the colour's bytes in reverse order: 0xFF632466 gives 0x00662463, and red
    // gives 0x000000ff. Pure green and pure blue come back as other shades, since the answer is
    // the palette entry with the closest hue and not the colour itself.
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        {0xFFFFFFFF, "0x000000ff"}, // white has hue 0 like the palette's red
        {0xFFFF6B06, "0xffffffff"}, // the first palette colour
        {0xFFFF0000, "0x000000ff"},
        {0xFFFFFF00, "0x0000ffff"},
        {0xFF00FF00, "0x00057308"},
        {0xFF0000FF, "0x00d57308"},
        {0xFF632466, "0x00662463"},
    };
    for (const auto& [colour, text] : cases)
        EXPECT_EQ(markerColour(colour), text) << std::hex << colour;

    auto c = caption(1, 2.5, "text & more");
    // The offset of 48000 samples is one second and moves the position from 1 to 2 seconds, while
    // the duration stays 1.5.
    const auto xml = writeCaptionMarkers({c}, rate, 48000, juce::Time(2024, 0, 1, 0, 0));
    EXPECT_TRUE(xml.contains("<kalvio:position>00:00:02.000</kalvio:position>")) << xml;
    EXPECT_TRUE(xml.contains("<kalvio:duration>00:00:01.500</kalvio:duration>")) << xml;
    EXPECT_TRUE(xml.contains("<kalvio:comment>text &amp; more</kalvio:comment>")) << xml;
    EXPECT_TRUE(xml.contains("<kalvio:color>0x000000ff</kalvio:color>") ||
                xml.contains("<kalvio:color>0xffffffff</kalvio:color>"));
}
