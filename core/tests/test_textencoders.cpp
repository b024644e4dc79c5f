/*
 * Checks the plain text, Markdown, HTML and RTF encoders in two ways. Golden tests write a small
 * report or table through the shared helpers and compare the result character by character,
 * including escapes, column widths and line ends. The last test passes text full of markup
 * characters through outside programs and checks that a real reader shows it unchanged. Each
 * encoder collects its output in a string between begin and end, and what begin does to text
 * already there differs between formats.
 */
#include "core/tests/support/ExternalTools.h"
#include <gtest/gtest.h>

#include "core/FormattedTextEncoders.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using velk::BaseFormattedTextEncoder;
using Align = BaseFormattedTextEncoder::TextAlignment;

namespace
{
// Text beyond ASCII goes through this explicit conversion because a juce::String built straight
// from a char pointer expects ASCII only.
juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

// The small report every encoder writes: a heading, a paragraph and a table
// whose texts hold the characters each format has to escape.
juce::String encode(BaseFormattedTextEncoder& encoder)
{
    encoder.begin();
    encoder.writeHeader(1, "Report & <Summary>");
    encoder.writeParagraf("File: a<b&c.wav");
    // The arguments are the headers, one alignment per column and the rows. The second row holds a
    // backslash, a bar and a character beyond ASCII, which the formats treat differently.
    encoder.writeTable({"Name", "Value"}, {BaseFormattedTextEncoder::Left, BaseFormattedTextEncoder::Right},
                       {{"Peak", "-0.5 dB"}, {"C:\\x|y", utf8("\xc3\xa9")}});
    encoder.end();
    return encoder.getEncodedString();
}

// Writes a table and nothing else. Tests call it several times on one encoder and rely on begin to
// empty the text, as the plain text and Markdown encoders do. With the HTML encoder the results
// would pile up.
std::string table(BaseFormattedTextEncoder& encoder, const std::vector<juce::String>& headers,
                  const std::vector<Align>& alignments, const std::vector<std::vector<juce::String>>& rows)
{
    encoder.begin();
    encoder.writeTable(headers, alignments, rows);
    encoder.end();
    return encoder.getEncodedString().toStdString();
}

using velk::testsupport::haveTool;

// Runs `command` with the text in a temporary file as its last argument and
// returns what it prints.
std::string runTool(const std::string& command, const juce::String& input)
{
    // The file is deleted when this object goes out of scope, so it has to live until the tool has
    // finished and the pipe is closed.
    juce::TemporaryFile file;
    // Written as UTF-8 without a byte order mark, and with line ends left alone, so the tool reads
    // exactly what the encoder produced.
    EXPECT_TRUE(file.getFile().replaceWithText(input, false, false, nullptr));
    const std::string line = command + " '" + file.getFile().getFullPathName().toStdString() + "'";
    std::string output;
    if (FILE* pipe = popen(line.c_str(), "r"))
    {
        char buffer[4096];
        std::size_t n = 0;
        // Appends by the count that fread returns, so output longer than the buffer, or with zero
        // bytes in it, arrives whole.
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// Python's HTML parser reading a page: one line per table cell and per
// heading or paragraph, in document order, with entities decoded.
const char* const htmlCells =
    "python3 -c \"import sys, html.parser\n"
    "class P(html.parser.HTMLParser):\n"
    "  def __init__(s):\n"
    "    super().__init__(convert_charrefs=True); s.t=None\n"
    "  def handle_starttag(s, tag, a):\n"
    "    if tag in ('td','th','h1','h2','p'): s.t=''\n"
    "  def handle_endtag(s, tag):\n"
    "    if s.t is not None and tag in ('td','th','h1','h2','p'): print(tag+'='+s.t.strip()); s.t=None\n"
    "  def handle_data(s, d):\n"
    "    if s.t is not None: s.t+=d\n"
    "P().feed(open(sys.argv[1], encoding='utf-8').read())\"";
} // namespace

TEST(TextEncoders, PlainTextGolden)
{
    velk::PureTextEncoder tabs("\n", "\t");
    EXPECT_EQ(encode(tabs).toStdString(),
              "Report & <Summary>\n\n"
              "File: a<b&c.wav\n\n"
              "Name\tValue\n"
              "Peak\t-0.5 dB\n"
              "C:\\x|y\t\xc3\xa9\n"
              "\n");
    EXPECT_TRUE(tabs.supportsUnicode());
    // An empty list of alignments is accepted, and plain text does not show alignment anyway.
    EXPECT_EQ(table(tabs, {"A", "B"}, {}, {{"1", "2"}}), "A\tB\n1\t2\n\n");

    // Cells that hold the separator, a quote or a line break are quoted, so
    // they stay one cell; the others are written as they are.
    velk::PureTextEncoder commas("\n", ",");
    // A quote inside a quoted cell is doubled, so say "hi" becomes "say ""hi""". The cell with a
    // tab stays bare because the separator here is a comma. With the tab encoder below it is the
    // other way round.
    EXPECT_EQ(table(commas, {"File", "Note"}, {}, {{"a,b.wav", "say \"hi\""}, {"two\nlines", "tab\tok"}}),
              "File,Note\n\"a,b.wav\",\"say \"\"hi\"\"\"\n\"two\nlines\",tab\tok\n\n");
    EXPECT_EQ(table(tabs, {"A", "B"}, {}, {{"x\ty", "1,2"}}), "A\tB\n\"x\ty\"\t1,2\n\n");
    // A short row gets empty cells; extra cells are left out.
    EXPECT_EQ(table(tabs, {"A", "B"}, {}, {{"1"}, {"1", "2", "3"}}), "A\tB\n1\t\n1\t2\n\n");
    // The text is emptied by begin.
    tabs.begin();
    EXPECT_EQ(tabs.getEncodedString(), juce::String());
}

TEST(TextEncoders, MarkdownGolden)
{
    velk::MarkDownEncoder md("\n");
    // Widths are measured after escaping. The cell C:\x|y grows from 6 to 8 characters, so the
    // first column is 8 wide, and "-0.5 dB" makes the second 7 wide. Of the two angle brackets
    // only the opening one is escaped.
    EXPECT_EQ(encode(md).toStdString(),
              "# Report & \\<Summary>\n\n"
              "File: a\\<b&c.wav\n\n"
              "|Name    |  Value|\n"
              "|:-------|------:|\n"
              "|Peak    |-0.5 dB|\n"
              "|C:\\\\x\\|y|      \xc3\xa9|\n"
              "\n");

    md.begin();
    md.writeHeader(2, "Levels");
    // The level is the number of hash signs, so level 0 writes none and leaves just the space in
    // front of the text. In the next heading, a carriage return with its line feed becomes one
    // space, not two.
    md.writeHeader(0, "Plain");
    md.writeHeader(1, "two\r\nlines");
    EXPECT_EQ(md.getEncodedString().toStdString(), "## Levels\n\n Plain\n\n# two lines\n\n");

    struct Case
    {
        std::vector<juce::String> headers;
        std::vector<Align> alignments;
        std::vector<std::vector<juce::String>> rows;
        std::string expected;
    };
    // The marker row sets a least width: 3 for Center, to fit ":-:", and 2 for the others. In the
    // second case the width is 4 and the one character leaves 3 spaces, so 1 goes before it and 2
    // after.
    const Case cases[] = {
        {{"x"}, {BaseFormattedTextEncoder::Center}, {{"abc"}}, "| x |\n|:-:|\n|abc|\n\n"},
        // Widths count characters, not bytes; Center puts the odd space after.
        {{utf8("\xc3\xa9")}, {BaseFormattedTextEncoder::Center}, {{"abcd"}}, "| \xc3\xa9  |\n|:--:|\n|abcd|\n\n"},
        {{"x"}, {BaseFormattedTextEncoder::Left}, {}, "|x |\n|:-|\n\n"},
        {{"x"}, {BaseFormattedTextEncoder::Right}, {{""}}, "| x|\n|-:|\n|  |\n\n"},
        {{"x"}, {BaseFormattedTextEncoder::Justified}, {{"1"}}, "|x |\n|--|\n|1 |\n\n"},
        // A centred marker keeps a dash between its colons.
        {{"x"}, {BaseFormattedTextEncoder::Center}, {{"1"}}, "| x |\n|:-:|\n| 1 |\n\n"},
        // Bars and backslashes are escaped, line breaks become spaces.
        {{"a|b"}, {BaseFormattedTextEncoder::Left}, {{"end\\"}, {"x\ny"}}, "|a\\|b |\n|:----|\n|end\\\\|\n|x y  |\n\n"},
    };
    // One encoder serves all the cases, so each comparison also depends on begin having cleared
    // the table before it.
    for (const Case& c : cases)
        EXPECT_EQ(table(md, c.headers, c.alignments, c.rows), c.expected);
}

TEST(TextEncoders, HtmlGolden)
{
    velk::HTMLEncoder html;
    const std::string head = "<!DOCTYPE html>\r\n<html>\r\n  <style type=\"text/css\">\r\n    html * {\r\n"
                             "        font-family: Arial, Helvetica, sans-serif;\r\n    }\r\n    table {\r\n"
                             "      border-collapse: collapse;\r\n    }\r\n    th, td {\r\n      text-align: left;\r\n"
                             "      padding: 4px 16px;\r\n    }\r\n    th {\r\n\t  border-bottom: 1px solid black;\r\n"
                             "    }\r\n  </style>\r\n  <body>\r\n";
    // Kept for the end of the test, where the second begin is expected to leave this whole page in
    // place and add a new head after it.
    const std::string first = encode(html).toStdString();
    EXPECT_EQ(first,
              head + "    <h1>Report &amp; &lt;Summary&gt;</h1>\r\n"
                     "    <p>File: a&lt;b&amp;c.wav</p>\r\n"
                     "    <p>\r\n    <table>\r\n      <tr>\r\n"
                     "        <th style=\"text-align: left;\">Name</th>\r\n"
                     "        <th style=\"text-align: right;\">Value</th>\r\n"
                     "      </tr>\r\n"
                     "      <tr>\r\n"
                     "        <td style=\"text-align: left;\">Peak</td>\r\n"
                     "        <td style=\"text-align: right;\">-0.5 dB</td>\r\n"
                     "      </tr>\r\n"
                     "      <tr>\r\n"
                     "        <td style=\"text-align: left;\">C:\\x|y</td>\r\n"
                     "        <td style=\"text-align: right;\">\xc3\xa9</td>\r\n"
                     "      </tr>\r\n"
                     "    </table>\r\n    </p>\r\n"
                     "  </body>\r\n</html>\r\n");
    EXPECT_TRUE(html.supportsUnicode());

    // Levels are written as given; Center and Justified alignments; quotes.
    html.begin();
    // Marks where the new output starts, past the first page and the second head, so the next
    // check sees only the heading and the table. In that table Justified comes out as left, and an
    // empty list of rows leaves just the header row.
    const int afterHead = html.getEncodedString().length();
    html.writeHeader(3, "say \"x\"");
    html.writeTable({"a", "b"}, {BaseFormattedTextEncoder::Center, BaseFormattedTextEncoder::Justified}, {});
    EXPECT_EQ(html.getEncodedString().substring(afterHead).toStdString(),
              "    <h3>say &quot;x&quot;</h3>\r\n    <p>\r\n    <table>\r\n      <tr>\r\n"
              "        <th style=\"text-align: center;\">a</th>\r\n"
              "        <th style=\"text-align: left;\">b</th>\r\n"
              "      </tr>\r\n    </table>\r\n    </p>\r\n");
    // begin appends the head to what is there.
    EXPECT_EQ(html.getEncodedString().substring(0, afterHead).toStdString(), first + head);
}

TEST(TextEncoders, RtfGolden)
{
    velk::RTFEncoder rtf;
    EXPECT_FALSE(rtf.supportsUnicode());
    // A column takes 120 units per character of its longest text before escaping. C:\x|y has 6
    // characters, giving 720, and "-0.5 dB" has 7, giving 840. Each cellx is the right edge
    // counted from the start of the row, so the second one is 720 + 840 = 1560.
    EXPECT_EQ(encode(rtf).toStdString(),
              "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard\\fs20\r\n"
              "{\\fs44\\b Report & <Summary>\\par}\\par\r\n"
              "{File: a<b&c.wav\\par}\\par\r\n"
              "\\trowd\\clbrdrb\\brdrs\\cellx720\\clbrdrb\\brdrs\\cellx1560\r\n"
              "{\\b \\ql Name\\intbl\\cell \\qr Value\\intbl\\cell }\\row\r\n"
              "\\trowd\\cellx720\\cellx1560 \\ql Peak\\intbl\\cell \\qr -0.5 dB\\intbl\\cell \\row\r\n"
              "\\trowd\\cellx720\\cellx1560 \\ql C:\\\\x|y\\intbl\\cell \\qr \\u233?\\intbl\\cell \\row\r\n"
              "\\pard\\par \r\n"
              "}\r\n");

    // begin replaces what was there; sizes by level; escapes in every text.
    rtf.begin();
    // Called twice in a row on purpose: the expected text has a single head.
    rtf.begin();
    // Sizes are in half points. Levels 0 and 1 give 44, level 2 gives 36, level 3 gives 28, and
    // from level 4 on it stays at 20, as level 9 shows.
    rtf.writeHeader(0, "a");
    rtf.writeHeader(2, "b");
    rtf.writeHeader(3, "c");
    rtf.writeHeader(4, "d");
    rtf.writeHeader(9, "C:\\new {x}");
    // Braces and backslashes open and close groups and start commands in RTF. Left bare, this text
    // would end the paragraph's group early and switch on bold.
    rtf.writeParagraf("}{\\b bold");
    rtf.writeTable({"h"}, {BaseFormattedTextEncoder::Justified}, {{"{"}});
    rtf.writeTable({"h"}, {BaseFormattedTextEncoder::Center}, {});
    EXPECT_EQ(rtf.getEncodedString().toStdString(),
              "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard\\fs20\r\n"
              "{\\fs44\\b a\\par}\\par\r\n"
              "{\\fs36\\b b\\par}\\par\r\n"
              "{\\fs28\\b c\\par}\\par\r\n"
              "{\\fs20\\b d\\par}\\par\r\n"
              "{\\fs20\\b C:\\\\new \\{x\\}\\par}\\par\r\n"
              "{\\}\\{\\\\b bold\\par}\\par\r\n"
              "\\trowd\\clbrdrb\\brdrs\\cellx120\r\n{\\b \\qj h\\intbl\\cell }\\row\r\n"
              "\\trowd\\cellx120 \\qj \\{\\intbl\\cell \\row\r\n\\pard\\par \r\n"
              "\\trowd\\clbrdrb\\brdrs\\cellx120\r\n{\\b \\qc h\\intbl\\cell }\\row\r\n\\pard\\par \r\n");

    // Characters beyond ASCII as signed 16-bit units; beyond U+FFFF as a pair.
    rtf.begin();
    // The unit FF01 is 65281, which as a signed 16-bit number is 65281 - 65536 = -255. The
    // character beyond U+FFFF is split into D83D and DE00, which become -10179 and -8704. The
    // question mark after each number is what a reader without Unicode shows instead. Code 7f is
    // still ASCII and is written as it is.
    rtf.writeParagraf(utf8("\xc3\xa9 \xe4\xb8\xad \xef\xbc\x81 \xf0\x9f\x98\x80 \x7f"));
    EXPECT_EQ(rtf.getEncodedString().fromFirstOccurrenceOf("\r\n", false, false).toStdString(),
              "{\\u233? \\u20013? \\u-255? \\u-10179?\\u-8704? \x7f\\par}\\par\r\n");
}

TEST(TextEncoders, OutsideReadersSeeTheTextsLiterally)
{
    // Holds characters that are special in one format or another, with no space at either end,
    // because the parser script strips the texts it prints.
    const juce::String hostile = "a<b>&c \"q\" | \\ { } \\par }{";
    const std::vector<juce::String> cells = {hostile, utf8("caf\xc3\xa9")};

    // Each block runs only where its tool is installed, so on a machine without them the test
    // passes without checking that format.
    if (haveTool("python3"))
    {
        velk::HTMLEncoder html;
        html.begin();
        html.writeHeader(1, hostile);
        html.writeParagraf(hostile);
        html.writeTable({"File", "Name"}, {BaseFormattedTextEncoder::Left, BaseFormattedTextEncoder::Left}, {cells});
        html.end();
        // The paragraph that wraps the table gives no line of its own. The first th inside it
        // restarts the script's text, and after the last cell there is nothing left to print at
        // the closing tag.
        const std::string expected = "h1=" + hostile.toStdString() + "\np=" + hostile.toStdString() +
                                     "\nth=File\nth=Name\ntd=" + hostile.toStdString() + "\ntd=caf\xc3\xa9\n";
        EXPECT_EQ(runTool(htmlCells, html.getEncodedString()), expected);
    }

    if (haveTool("cmark-gfm") && haveTool("python3"))
    {
        velk::MarkDownEncoder md("\n");
        md.begin();
        md.writeHeader(1, hostile);
        md.writeParagraf(hostile);
        // A backslash at the end of a cell would escape the bar that closes it, and a lone bar
        // would start another cell. Either would shift the columns if the escaping were missing.
        md.writeTable({"File", "x"}, {BaseFormattedTextEncoder::Left, BaseFormattedTextEncoder::Center},
                      {cells, {"end\\", "1"}, {"two\nlines", "|"}});
        md.end();
        // The Markdown is first rendered to HTML, and the same script then reads that page, so
        // both formats are judged by the texts a reader would see.
        const std::string rendered = runTool("cmark-gfm -e table", md.getEncodedString());
        // Every text comes through whole (cmark-gfm trims the cells' padding).
        EXPECT_EQ(runTool(htmlCells, juce::String::fromUTF8(rendered.c_str())),
                  "h1=" + hostile.toStdString() + "\np=" + hostile.toStdString() +
                  "\nth=File\nth=x\ntd=" + hostile.toStdString() + "\ntd=caf\xc3\xa9\ntd=end\\\ntd=1\n"
                  "td=two lines\ntd=|\n")
            << rendered;
    }

    if (haveTool("unrtf"))
    {
        velk::RTFEncoder rtf;
        rtf.begin();
        rtf.writeHeader(1, hostile);
        rtf.writeParagraf(hostile);
        rtf.writeTable({"File"}, {BaseFormattedTextEncoder::Left}, {{hostile}});
        rtf.end();
        // The redirection silences the tool's messages. runTool adds the file name after it, which
        // the shell still passes on as an argument.
        const std::string text = runTool("unrtf --text --nopict 2>/dev/null", rtf.getEncodedString());
        std::size_t count = 0;
        for (std::size_t at = text.find(hostile.toStdString()); at != std::string::npos;
             at = text.find(hostile.toStdString(), at + 1))
            ++count;
        // The text was written as a heading, a paragraph and a table cell, so it must be found
        // three times, each time whole.
        EXPECT_EQ(count, 3u) << text;
    }
}
