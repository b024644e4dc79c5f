// The anchor lists' exchange texts: CSV, clipboard text and Kalvio marker
// files, judged by Python's csv module and xmllint where they can be.

#include "captions/AnchorExchange.h"
#include "captions/ExchangeIo.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include "support/CaptionTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

using namespace velk;
using namespace velk::captions;
using velk::captiontest::readBytes;
using velk::captiontest::run;

namespace
{
// Samples per second, so 48 samples make one millisecond. The positions and lengths below are
// multiples of 48, which lets them pass through texts with millisecond times without rounding.
constexpr double rate = 48000.0;


// Builds one anchor for each text, in order, two seconds apart: 4800, 100800, 196800 and so on,
// which is 0.1 s, 2.1 s, 4.1 s. Markers get length 0, other types half a second. The expected time
// strings in the tests below follow from these numbers, so changing the start or the step breaks
// them.
AnchorList names(const std::vector<std::string>& texts, AnchorType type)
{
    AnchorList list;
    long long at = 4800;
    for (const auto& text : texts)
    {
        auto anchor = Anchor::create(type, at, type == AnchorType::Marker ? 0 : 24000);
        anchor->setName(text);
        list.push_back(anchor);
        at += 96000;
    }
    return list;
}

// Names that strain quoting and splitting: the separator of either text form, quotes inside and
// around a name, a leading blank, a two-byte UTF-8 character. The empty name leaves a line that
// ends in its separator, and that last empty field must still count.
const std::vector<std::string> awkwardNames = {"plain", "with, comma", "say \"hi\", then", "caf\xc3\xa9",
                                               " leading blank", "\"quoted\"", "tab\there", ""};
} // namespace

// Writer and reader get the same offset, so it cancels out here. The absolute times are pinned by
// the file form test, which compares the bytes.
TEST(AnchorCsv, NamesAndTimesComeBackUnderAnOffsetInBothLayouts)
{
    const ExchangeTimes times{rate, 480000}; // a clip time offset of 10 s
    for (const auto layout : {ExchangeLayout::marker, ExchangeLayout::region})
    {
        SCOPED_TRACE(layout == ExchangeLayout::region ? "region" : "marker");
        const auto type = layout == ExchangeLayout::region ? AnchorType::Region : AnchorType::Marker;
        const auto original = names(awkwardNames, type);
        const auto text = writeAnchorCsv(original, layout, times);
        const auto back = readAnchorCsv(text, layout, times);
        // The loop below steps a second iterator through the originals, so the counts must agree
        // before it starts.
        ASSERT_EQ(back.size(), original.size());
        auto o = original.begin();
        for (const auto& a : back)
        {
            EXPECT_EQ(a->getName(), (*o)->getName());
            EXPECT_EQ(a->getPosition(), (*o)->getPosition());
            EXPECT_EQ(a->getLength(), (*o)->getLength());
            EXPECT_EQ(a->getType(), type);
            EXPECT_FALSE(a->getFlag());
            ++o;
        }
    }
}

// Checks the bytes on disk first and then has an independent parser read the names, so that a
// quoting mistake shared by our writer and reader can't go unnoticed.
TEST(AnchorCsv, FileFormIsWhatPythonsCsvReads)
{
    testsupport::TemporaryFolder folder;
    const ExchangeTimes times{rate, 480000};
    const auto regions = names(awkwardNames, AnchorType::Region);
    const auto text = writeAnchorCsv(regions, ExchangeLayout::region, times);
    juce::String error;
    const auto path = folder.file("regions.csv");
    ASSERT_TRUE(writeTextFileSafely(juce::File(path), text, TextEncoding::utf8, error)) << error;

    const auto bytes = readBytes(path);
    // The header is 4+1+2+1+4 characters and a CR LF, 14 bytes, which is why the first row is
    // expected at offset 14 below. That row's anchor begins at sample 4800; with the 10 s offset
    // it reads 10.1 s, and its end half a second later reads 10.6 s.
    EXPECT_EQ(bytes.rfind("From,To,Text\r\n", 0), 0u) << "header first, no byte-order mark";
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    EXPECT_EQ(bytes.find("00:00:10:100,00:00:10:600,plain\r\n"), 14u) << bytes;
    // Counts line feeds that follow a carriage return apart from bare ones. The names hold no line
    // breaks, so the pairs must be one per name plus one for the header.
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n')
            (i > 0 && bytes[i - 1] == '\r' ? crlf : lf)++;
    EXPECT_EQ(lf, 0u);
    EXPECT_EQ(crlf, awkwardNames.size() + 1);

    // Without Python the test ends here as passed; the byte checks above have already run.
    if (!testsupport::havePythonModules("csv,json"))
        return;
    // The script drops the header row and prints the third column as JSON, so quotes, tabs and the
    // accented letter come through the pipe unambiguously. Opening with newline='' leaves the line
    // ends to the csv module.
    const auto fields = run("/usr/bin/python3 -c \"import csv,json,sys; "
                            "print(json.dumps([r[2] for r in list(csv.reader(open(sys.argv[1], newline='', "
                            "encoding='utf-8')))[1:]]))\" " + path);
    const auto expected = juce::JSON::parse(juce::String::fromUTF8(fields.c_str()));
    ASSERT_TRUE(expected.isArray()) << fields;
    ASSERT_EQ(size_t(expected.size()), awkwardNames.size()) << fields;
    for (size_t i = 0; i < awkwardNames.size(); ++i)
        EXPECT_EQ(expected[int(i)].toString().toStdString(), awkwardNames[i]);
}

// Each case is a whole text with the spans and names it must give. The offset is 0, so a time of
// one second is sample 48000.
TEST(AnchorCsv, ReaderRules)
{
    const ExchangeTimes times{rate, 0};
    struct Case
    {
        const char* what;
        const char* text;
        ExchangeLayout layout;
        // For a region the length is end minus begin: the case with begin 5 s and end 2 s expects
        // 0 rather than a negative length, and the signed begin is taken as 0, so its end at 1 s
        // gives 48000.
        std::vector<std::pair<long long, long long>> spans; // position, length
        std::vector<std::string> texts;
    };
    // The texts mix CR LF, bare LF and bare CR on purpose, as the reader has to accept the three
    // line ends. Most start with a throwaway "h" line because the first line is dropped unread.
    const std::vector<Case> cases = {
        {"first line is skipped whatever it holds", "00:00:01:000,first\r\n00:00:02:000,second\r\n",
         ExchangeLayout::marker, {{96000, 0}}, {"second"}},
        {"an empty line ends the import", "h\r\n00:00:01:000,a\r\n\r\n00:00:02:000,b\r\n", ExchangeLayout::marker,
         {{48000, 0}}, {"a"}},
        {"short lines skipped, extra fields ignored", "h\n00:00:01:000\n00:00:02:000,b,extra\n",
         ExchangeLayout::marker, {{96000, 0}}, {"b"}},
        {"an unparsable time counts as 0", "h\rnonsense,x\r", ExchangeLayout::marker, {{0, 0}}, {"x"}},
        {"an end before the begin gives length 0", "h\r\n00:00:05:000,00:00:02:000,back\r\n",
         ExchangeLayout::region, {{240000, 0}}, {"back"}},
        {"blanks around commas stay in the name", "h\r\n00:00:01:000,00:00:02:000, spaced \r\n",
         ExchangeLayout::region, {{48000, 48000}}, {" spaced "}},
        {"a signed time is not placed before the start", "h\r\n-1:00:00:000,00:00:01:000,s\r\n",
         ExchangeLayout::region, {{0, 48000}}, {"s"}},
        {"a region file read as labels names them by their end",
         "h\r\n00:00:01:000,00:00:02:000,r\r\n", ExchangeLayout::marker, {{48000, 0}}, {"00:00:02:000"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto anchors = readAnchorCsv(c.text, c.layout, times);
        ASSERT_EQ(anchors.size(), c.spans.size());
        size_t i = 0;
        for (const auto& a : anchors)
        {
            EXPECT_EQ(a->getPosition(), c.spans[i].first);
            EXPECT_EQ(a->getLength(), c.spans[i].second);
            EXPECT_EQ(a->getName(), c.texts[i]);
            ++i;
        }
    }
}

// The clipboard form has no header line, so the first line is data already. A name is quoted when
// it holds a tab or a quote, and inner quotes are doubled.
TEST(AnchorClipboard, TabTextRoundTripsAndNeedsTheExactFieldCount)
{
    const ExchangeTimes times{rate, 0};
    const auto labels = names({"one", "tab\tinside", "quote\" mid"}, AnchorType::Marker);
    const auto text = writeAnchorClipboard(labels, ExchangeLayout::marker, times);
    EXPECT_EQ(text, "00:00:00:100\tone\r\n00:00:02:100\t\"tab\tinside\"\r\n00:00:04:100\t\"quote\"\" mid\"\r\n");
    const auto back = readAnchorClipboard(text, ExchangeLayout::marker, times);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back.back()->getName(), "quote\" mid");
    EXPECT_EQ((*std::next(back.begin()))->getName(), "tab\tinside");

    // CSV-style lines or extra tabs give nothing; existing order is kept.
    EXPECT_TRUE(readAnchorClipboard("00:00:01:000,a\n00:00:01:000\ta\tb\n", ExchangeLayout::marker, times).empty());
    // With the region layout three fields are the right count: begin 1 s and end 3 s give 96000
    // samples.
    const auto regions = readAnchorClipboard("00:00:01:000\t00:00:03:000\tr\n", ExchangeLayout::region, times);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions.front()->getType(), AnchorType::Region);
    EXPECT_EQ(regions.front()->getLength(), 96000);
}

// The offset is one second here, so the first label at sample 4800 is written as 1.1 s. Unlike the
// CSV times, these have a point before the milliseconds.
TEST(KalvioFile, ExportIsValidXmlAndReadsBack)
{
    testsupport::TemporaryFolder folder;
    const ExchangeTimes times{rate, 48000};
    AnchorList anchors = names({"label <&> one", "caf\xc3\xa9"}, AnchorType::Marker);
    // The loop begins at 96000, before the second label at 100800, yet it is added last. It is
    // also expected last when read back, so the order of the list is kept and not sorted by
    // position.
    auto loop = Anchor::create(AnchorType::SamplerLoop, 96000, 12000);
    loop->setName("loop");
    anchors.push_back(loop);
    // juce::Time counts months from 0, so month 2 is March.
    const auto text = writeKalvio(anchors, times, juce::Time(2024, 2, 5, 14, 7, 9));
    EXPECT_TRUE(text.contains("<kalvio:CreateDate>Tue Mar 5 14:07:09 2024</kalvio:CreateDate>")) << text;
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto path = folder.file("markers.xml");
    juce::String error;
    ASSERT_TRUE(writeTextFileSafely(juce::File(path), text, TextEncoding::utf8, error));

    // The queries match on local-name() so that xmllint needs no binding for the prefix. The "no"
    // element holds 1 in the three markers alike; it is not a running number. A label has no
    // length and gets dashes as its duration.
    if (testsupport::haveTools({"xmllint"}))
    {
        EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
        const auto nos = run("xmllint --xpath \"count(//*[local-name()='no' and text()='1'])\" " + path);
        const auto colours =
            run("xmllint --xpath \"count(//*[local-name()='color' and text()='0xffffffff'])\" " + path);
        EXPECT_EQ(nos, "3");
        EXPECT_EQ(colours, "3");
        EXPECT_EQ(run("xmllint --xpath \"string(//*[local-name()='marker'][1]/*[local-name()='duration'])\" " +
                      path), "--:--:--:--");
        EXPECT_EQ(run("xmllint --xpath \"string(//*[local-name()='marker'][1]/*[local-name()='position'])\" " +
                      path), "00:00:01.100");
    }

    AnchorList back;
    ASSERT_EQ(readKalvio(text, times, back), KalvioResult::ok);
    ASSERT_EQ(back.size(), 3u);
    auto it = back.begin();
    EXPECT_EQ((*it)->getType(), AnchorType::Marker);
    EXPECT_EQ((*it)->getPosition(), 4800);
    EXPECT_EQ((*it)->getName(), "label <&> one");
    ++it;
    EXPECT_EQ((*it)->getName(), "caf\xc3\xa9");
    ++it;
    // A sampler loop comes back as a region marker.
    EXPECT_EQ((*it)->getType(), AnchorType::Region);
    EXPECT_EQ((*it)->getPosition(), 96000);
    EXPECT_EQ((*it)->getLength(), 12000);
}

TEST(KalvioFile, ReaderRules)
{
    const ExchangeTimes times{rate, 0};
    // Puts markers into a list element that is neither the first child nor written in lower case;
    // the reader must still find it, though the prefix is not declared.
    const auto wrap = [](const std::string& markers) {
        return juce::String("<?xml version=\"1.0\"?><root><other/><KALVIO:MARKERLISTS>") + markers +
               "</KALVIO:MARKERLISTS></root>";
    };
    AnchorList anchors;
    // Four entries give three anchors: the names of the entry elements don't matter, and the one
    // without a position is skipped. A missing or dashed duration makes a marker, while 0.5 s
    // makes a region of 24000 samples.
    ASSERT_EQ(readKalvio(wrap("<m><kalvio:position>00:00:01.000</kalvio:position><kalvio:comment>a</kalvio:comment>"
                              "</m><x><kalvio:position>00:00:02.000</kalvio:position><kalvio:duration>--:--:--:--"
                              "</kalvio:duration></x><y><kalvio:comment>no position</kalvio:comment></y>"
                              "<z><kalvio:position>00:00:03.000</kalvio:position><kalvio:duration>00:00:00.500"
                              "</kalvio:duration></z>"),
                         times, anchors),
              KalvioResult::ok);
    ASSERT_EQ(anchors.size(), 3u);
    EXPECT_EQ(anchors.front()->getType(), AnchorType::Marker);
    EXPECT_EQ(anchors.front()->getName(), "a");
    EXPECT_EQ((*std::next(anchors.begin()))->getType(), AnchorType::Marker);
    EXPECT_EQ(anchors.back()->getType(), AnchorType::Region);
    EXPECT_EQ(anchors.back()->getLength(), 24000);

    // The second position ends in ":12", a frame count instead of milliseconds. That refuses the
    // whole file, although the first marker is readable, and the caller's list must stay as it
    // was.
    AnchorList untouched = names({"keep"}, AnchorType::Marker);
    EXPECT_EQ(readKalvio(wrap("<m><kalvio:position>00:00:01.000</kalvio:position></m>"
                              "<m><kalvio:position>00:00:10:12</kalvio:position></m>"),
                         times, untouched),
              KalvioResult::frames);
    EXPECT_EQ(untouched.size(), 1u) << "a refused file hands back nothing";
    EXPECT_EQ(readKalvio("not xml <", times, untouched), KalvioResult::notXml);
    EXPECT_EQ(readKalvio("<root><markers/></root>", times, untouched), KalvioResult::noMarkers);
    // An empty marker list is a success, unlike a file with no such list at all. The three anchors
    // from the first read must be gone, so a successful read replaces the contents and doesn't
    // append.
    EXPECT_EQ(readKalvio(wrap(""), times, anchors), KalvioResult::ok);
    EXPECT_TRUE(anchors.empty());
}

TEST(ExchangeFiles, AFailedWriteKeepsTheOldFile)
{
    testsupport::TemporaryFolder folder;
    const juce::File target(folder.file("old.csv"));
    ASSERT_TRUE(target.replaceWithText("old content"));
    juce::String error;
    // A file-size limit makes the write fail part-way, even for root.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so the process may raise it again without privileges. The
    // signal is ignored above because its default action would end the process; ignored, the write
    // fails with an error instead.
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 100000 characters, far above the limit of 4096 bytes.
    const juce::String big = juce::String::repeatedString("0123456789", 10000);
    const bool written = writeTextFileSafely(target, big, TextEncoding::utf8, error);
    // The limit covers the whole process, so it is lifted before any check can report or leave the
    // test. That is why the result is held in a variable first.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(target.loadFileAsString(), "old content");
    const int entries = target.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories);
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";

    // A folder as the target and a file in a folder that doesn't exist must both be reported as
    // failures.
    EXPECT_FALSE(writeTextFileSafely(target.getParentDirectory(), "x", TextEncoding::utf8, error));
    EXPECT_FALSE(writeTextFileSafely(juce::File(folder.file("missing/x.csv")), "x", TextEncoding::utf8, error));
}

TEST(ExchangeFiles, ReadsAreBoundedAndDecodeByteOrderMarks)
{
    testsupport::TemporaryFolder folder;
    const juce::File big(folder.file("big.srt"));
    {
        // Seeking to the limit and writing one byte makes a file one byte too long without writing
        // its contents out. The block closes the stream, so the byte is on disk before the read.
        juce::FileOutputStream out(big);
        out.setPosition(maximumFileSize);
        out.writeByte('x');
    }
    EXPECT_FALSE(readTextFile(big).has_value());
    EXPECT_FALSE(readTextFile(juce::File(folder.file("none"))).has_value());
    EXPECT_FALSE(readTextFile(big.getParentDirectory()).has_value());

    const auto utf16 = encodeText(juce::String::fromUTF8("a\xc3\xa9\xf0\x9f\x98\x80"), TextEncoding::utf16le);
    // Two bytes of byte-order mark, then four 16-bit units: one for each of the first two
    // characters and a surrogate pair for the last, 10 bytes in all.
    EXPECT_EQ(utf16.getSize(), 2u + 2 * 4);
    EXPECT_EQ(decodeText(utf16.getData(), utf16.getSize()), juce::String::fromUTF8("a\xc3\xa9\xf0\x9f\x98\x80"));
    const unsigned char be[] = {0xFE, 0xFF, 0x00, 'h', 0x00, 'i'};
    EXPECT_EQ(decodeText(be, sizeof be), "hi");
    // After the UTF-8 mark, 0xC3 announces a two-byte character, but "k" can't continue it. The
    // stray byte becomes U+FFFD and the "k" survives.
    const unsigned char bad[] = {0xEF, 0xBB, 0xBF, 'o', 0xC3, 'k'};
    EXPECT_EQ(decodeText(bad, sizeof bad), juce::String::fromUTF8("o\xef\xbf\xbdk"));
    // A bare LF gains a CR, an existing pair is not doubled, and a lone CR is left alone.
    EXPECT_EQ(withCrLf("a\nb\r\nc\rd"), "a\r\nb\r\nc\rd");
}
