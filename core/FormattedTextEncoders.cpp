/*
 * Builds each document by appending to one string, m_text, so the output follows the order of the
 * calls. The table writers take their column count from the headers and fetch through cellOf and
 * alignmentOf, which lets short rows and short alignment lists pass without checks of their own.
 * Texts are escaped as they are appended, but RTF leaves non-ASCII characters in m_text until
 * getEncodedString converts them. HTML and RTF open structures in begin that end closes, while
 * plain text and Markdown use the base versions, which add nothing.
 */
#include "core/FormattedTextEncoders.h"

#include <algorithm>
#include <cstdint>

namespace velk
{
namespace
{
// Fixed line ending of the HTML and RTF writers; the other two receive theirs through the
// constructor.
const char* const crlf = "\r\n";

using TextAlignment = BaseFormattedTextEncoder::TextAlignment;

TextAlignment alignmentOf(const std::vector<TextAlignment>& alignments, std::size_t column)
{
    return column < alignments.size() ? alignments[column] : BaseFormattedTextEncoder::Left;
}

// Returns a reference to avoid copying cells, so the result must not outlive the row.
const juce::String& cellOf(const std::vector<juce::String>& row, std::size_t column)
{
    // Static, because the reference returned for a missing cell has to stay valid after the call.
    static const juce::String empty;
    return column < row.size() ? row[column] : empty;
}

juce::String spaces(int count)
{
    return count > 0 ? juce::String::repeatedString(" ", count) : juce::String();
}

juce::String repeated(const char* text, int count)
{
    return count > 0 ? juce::String::repeatedString(text, count) : juce::String();
}

// Line breaks (CR LF, CR or LF) become single spaces.
juce::String joinLines(const juce::String& text)
{
    // The CR LF pair goes first: "a\r\nb" becomes "a b", where replacing single characters alone
    // would leave two spaces. replaceCharacters maps by position, hence two spaces for its two
    // characters.
    return text.replace("\r\n", " ").replaceCharacters("\r\n", "  ");
}
} // namespace

// Base ------------------------------------------------------------------------

juce::String BaseFormattedTextEncoder::getEncodedString()
{
    return m_text;
}

void BaseFormattedTextEncoder::begin()
{
    m_text.clear();
}

void BaseFormattedTextEncoder::end() {}

bool BaseFormattedTextEncoder::supportsUnicode()
{
    return true;
}

// Plain text -------------------------------------------------------------------

PureTextEncoder::PureTextEncoder(const juce::String& lineBreak, const juce::String& separator)
    : m_lineBreak(lineBreak), m_separator(separator)
{
}

void PureTextEncoder::writeHeader(int /*level*/, const juce::String& text)
{
    m_text << text << m_lineBreak << m_lineBreak;
}

void PureTextEncoder::writeParagraf(const juce::String& text)
{
    m_text << text << m_lineBreak << m_lineBreak;
}

juce::String PureTextEncoder::quoteCell(const juce::String& cell) const
{
    // JUCE finds an empty string in any text, so without the isNotEmpty tests an empty separator
    // or line break would make every cell quoted.
    const bool needsQuotes = (m_separator.isNotEmpty() && cell.contains(m_separator))
                             || cell.containsAnyOf("\"\r\n")
                             || (m_lineBreak.isNotEmpty() && cell.contains(m_lineBreak));
    if (!needsQuotes)
        return cell;
    return "\"" + cell.replace("\"", "\"\"") + "\"";
}

void PureTextEncoder::writeTable(const std::vector<juce::String>& headers,
                                 const std::vector<TextAlignment>& /*alignments*/,
                                 const std::vector<std::vector<juce::String>>& rows)
{
    // Separators stand between cells only, and short rows are filled up: with a comma, the single
    // cell "a" under three headers gives "a,,".
    auto writeLine = [this, &headers](const std::vector<juce::String>& cells) {
        for (std::size_t c = 0; c < headers.size(); ++c)
        {
            if (c > 0)
                m_text << m_separator;
            m_text << quoteCell(cellOf(cells, c));
        }
        m_text << m_lineBreak;
    };
    writeLine(headers);
    for (const auto& row : rows)
        writeLine(row);
    // The extra break leaves a blank line after the table, as after headings and paragraphs.
    m_text << m_lineBreak;
}

// Markdown ----------------------------------------------------------------------

namespace
{
// Backslashes escaped (so no text can escape a delimiter that follows it),
// and "<" so that no text turns into raw HTML.
juce::String markdownText(const juce::String& text)
{
    // Backslashes must be doubled first; in the other order the backslash put before "<" would
    // itself be doubled and no longer escape it.
    return text.replace("\\", "\\\\").replace("<", "\\<");
}

// A table cell: also bars escaped and line breaks as spaces.
juce::String markdownCell(const juce::String& text)
{
    // Bars come last for the same reason: the backslash added here must not pass through
    // markdownText.
    return markdownText(joinLines(text)).replace("|", "\\|");
}

juce::String padMarkdown(const juce::String& text, int width, TextAlignment alignment)
{
    const int missing = std::max(0, width - text.length());
    switch (alignment)
    {
        case BaseFormattedTextEncoder::Right: return spaces(missing) + text;
        // An odd space goes to the right: three missing characters give one space before the text
        // and two after.
        case BaseFormattedTextEncoder::Center: return spaces(missing / 2) + text + spaces(missing - missing / 2);
        case BaseFormattedTextEncoder::Left:
        case BaseFormattedTextEncoder::Justified:
        default: return text + spaces(missing);
    }
}

// The colons count towards the width, so the marker lines up with the padded cells. For width 5
// the results are ":----", ":---:", "----:" and, for Justified, which has no Markdown marker,
// "-----".
juce::String markdownMarker(int width, TextAlignment alignment)
{
    switch (alignment)
    {
        case BaseFormattedTextEncoder::Left: return ":" + repeated("-", width - 1);
        case BaseFormattedTextEncoder::Center: return ":" + repeated("-", width - 2) + ":";
        case BaseFormattedTextEncoder::Right: return repeated("-", width - 1) + ":";
        case BaseFormattedTextEncoder::Justified:
        default: return repeated("-", width);
    }
}
} // namespace

MarkDownEncoder::MarkDownEncoder(const juce::String& lineBreak) : m_lineBreak(lineBreak) {}

void MarkDownEncoder::writeHeader(int level, const juce::String& text)
{
    // A "#" heading ends at the first line break, so the text has to be joined into one line.
    m_text << repeated("#", level) << " " << markdownText(joinLines(text)) << m_lineBreak << m_lineBreak;
}

void MarkDownEncoder::writeParagraf(const juce::String& text)
{
    m_text << markdownText(text) << m_lineBreak << m_lineBreak;
}

void MarkDownEncoder::writeTable(const std::vector<juce::String>& headers, const std::vector<TextAlignment>& alignments,
                                 const std::vector<std::vector<juce::String>>& rows)
{
    const std::size_t columns = headers.size();
    // Two passes are needed, since the first line can be padded only when every cell of a column
    // has been measured. The escaped copies are kept, and each body row has exactly one entry per
    // header, so the writing loops index without checks.
    std::vector<juce::String> head(columns);
    std::vector<std::vector<juce::String>> body(rows.size(), std::vector<juce::String>(columns));
    std::vector<int> widths(columns);
    for (std::size_t c = 0; c < columns; ++c)
    {
        head[c] = markdownCell(headers[c]);
        // A centred marker needs a dash between its colons.
        const int least = alignmentOf(alignments, c) == Center ? 3 : 2;
        // Measured after escaping, so "a|b" counts as four characters. The minimum of 2 leaves
        // left and right markers one dash beside their colon.
        widths[c] = std::max(head[c].length(), least);
        for (std::size_t r = 0; r < rows.size(); ++r)
        {
            body[r][c] = markdownCell(cellOf(rows[r], c));
            widths[c] = std::max(widths[c], body[r][c].length());
        }
    }

    for (std::size_t c = 0; c < columns; ++c)
        m_text << "|" << padMarkdown(head[c], widths[c], alignmentOf(alignments, c));
    m_text << "|" << m_lineBreak;
    for (std::size_t c = 0; c < columns; ++c)
        m_text << "|" << markdownMarker(widths[c], alignmentOf(alignments, c));
    m_text << "|" << m_lineBreak;
    for (const auto& cells : body)
    {
        m_text << "|";
        for (std::size_t c = 0; c < columns; ++c)
            m_text << padMarkdown(cells[c], widths[c], alignmentOf(alignments, c)) << "|";
        m_text << m_lineBreak;
    }
    // The blank line ends the table; a paragraph directly below would be read as another row.
    m_text << m_lineBreak;
}

// HTML ---------------------------------------------------------------------------

namespace
{
juce::String htmlText(const juce::String& text)
{
    // The ampersand must be replaced first, or the "&" of the entities added for the other
    // characters would be escaped again.
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\"", "&quot;");
}

// The results include the semicolon that ends the CSS declaration. Justified takes the default and
// is shown left-aligned.
const char* htmlAlignment(TextAlignment alignment)
{
    switch (alignment)
    {
        case BaseFormattedTextEncoder::Center: return "center;";
        case BaseFormattedTextEncoder::Right: return "right;";
        default: return "left;";
    }
}
} // namespace

void HTMLEncoder::begin()
{
    static const char* const head[] = {
        "<!DOCTYPE html>",
        "<html>",
        "  <style type=\"text/css\">",
        "    html * {",
        "        font-family: Arial, Helvetica, sans-serif;",
        "    }",
        "    table {",
        "      border-collapse: collapse;",
        "    }",
        "    th, td {",
        "      text-align: left;",
        "      padding: 4px 16px;",
        "    }",
        "    th {",
        "\t  border-bottom: 1px solid black;",
        "    }",
        "  </style>",
        "  <body>",
    };
    for (const char* line : head)
        m_text << line << crlf;
}

void HTMLEncoder::writeHeader(int level, const juce::String& text)
{
    m_text << "    <h" << level << ">" << htmlText(text) << "</h" << level << ">" << crlf;
}

void HTMLEncoder::writeParagraf(const juce::String& text)
{
    m_text << "    <p>" << htmlText(text) << "</p>" << crlf;
}

void HTMLEncoder::writeTable(const std::vector<juce::String>& headers, const std::vector<TextAlignment>& alignments,
                             const std::vector<std::vector<juce::String>>& rows)
{
    m_text << "    <p>" << crlf << "    <table>" << crlf << "      <tr>" << crlf;
    // The inline style is needed because the style sheet from begin sets every th and td to left;
    // an inline declaration overrides it.
    for (std::size_t c = 0; c < headers.size(); ++c)
        m_text << "        <th style=\"text-align: " << htmlAlignment(alignmentOf(alignments, c)) << "\">"
               << htmlText(headers[c]) << "</th>" << crlf;
    m_text << "      </tr>" << crlf;
    for (const auto& row : rows)
    {
        m_text << "      <tr>" << crlf;
        for (std::size_t c = 0; c < headers.size(); ++c)
            m_text << "        <td style=\"text-align: " << htmlAlignment(alignmentOf(alignments, c)) << "\">"
                   << htmlText(cellOf(row, c)) << "</td>" << crlf;
        m_text << "      </tr>" << crlf;
    }
    m_text << "    </table>" << crlf << "    </p>" << crlf;
}

void HTMLEncoder::end()
{
    m_text << "  </body>" << crlf << "</html>" << crlf;
}

// RTF ----------------------------------------------------------------------------

namespace
{
// Backslashes and braces escaped; other characters are encoded at the end.
juce::String rtfText(const juce::String& text)
{
    // Backslashes first: if "{" were already "\{", doubling its backslash would leave a bare brace
    // that opens a group.
    return text.replace("\\", "\\\\").replace("{", "\\{").replace("}", "\\}");
}

// The trailing space ends the control word; without it the cell's first letters would be read as
// part of its name.
const char* rtfAlignment(TextAlignment alignment)
{
    switch (alignment)
    {
        case BaseFormattedTextEncoder::Center: return "\\qc ";
        case BaseFormattedTextEncoder::Right: return "\\qr ";
        case BaseFormattedTextEncoder::Justified: return "\\qj ";
        default: return "\\ql ";
    }
}

void appendUnicodeEscape(juce::String& out, uint32_t unit)
{
    out << "\\u" << static_cast<int>(static_cast<int16_t>(static_cast<uint16_t>(unit))) << "?";
}
} // namespace

void RTFEncoder::begin()
{
    // The first brace opens the group of the whole document, which end closes. Text outside inner
    // groups uses size \fs20, ten points.
    m_text = "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard\\fs20";
    m_text << crlf;
}

void RTFEncoder::writeHeader(int level, const juce::String& text)
{
    // Half-points per level; deeper levels share the size of level 4.
    static const int sizes[] = {44, 36, 28, 20};
    // Keeps the index within the table for any level: 0 or less uses 44, 5 or more uses 20.
    const int index = std::clamp(level, 1, 4) - 1;
    // The inner group confines size and bold to the heading; its closing brace restores the
    // settings made in begin.
    m_text << "{\\fs" << sizes[index] << "\\b " << rtfText(text) << "\\par}\\par" << crlf;
}

void RTFEncoder::writeParagraf(const juce::String& text)
{
    m_text << "{" << rtfText(text) << "\\par}\\par" << crlf;
}

void RTFEncoder::writeTable(const std::vector<juce::String>& headers, const std::vector<TextAlignment>& alignments,
                            const std::vector<std::vector<juce::String>>& rows)
{
    const std::size_t columns = headers.size();
    // \cellx takes the right edge of a cell, not its width, so the widths are summed. At 120 twips
    // a character, columns of 5 and 10 characters get the edges 600 and 1800. Lengths are taken
    // before escaping, since escapes are not displayed.
    std::vector<long long> edges(columns);
    long long total = 0;
    for (std::size_t c = 0; c < columns; ++c)
    {
        int width = headers[c].length();
        for (const auto& row : rows)
            width = std::max(width, cellOf(row, c).length());
        total += width;
        edges[c] = 120 * total;
    }

    // RTF has no table-wide definition: each row starts with \trowd and its own edges. Only the
    // header row adds a bottom border.
    m_text << "\\trowd";
    for (std::size_t c = 0; c < columns; ++c)
        m_text << "\\clbrdrb\\brdrs\\cellx" << juce::String(edges[c]);
    m_text << crlf << "{\\b ";
    for (std::size_t c = 0; c < columns; ++c)
        m_text << rtfAlignment(alignmentOf(alignments, c)) << rtfText(headers[c]) << "\\intbl\\cell ";
    m_text << "}\\row" << crlf;

    for (const auto& row : rows)
    {
        // Repeating the header's edges keeps the columns aligned.
        m_text << "\\trowd";
        for (std::size_t c = 0; c < columns; ++c)
            m_text << "\\cellx" << juce::String(edges[c]);
        m_text << " ";
        for (std::size_t c = 0; c < columns; ++c)
            m_text << rtfAlignment(alignmentOf(alignments, c)) << rtfText(cellOf(row, c)) << "\\intbl\\cell ";
        m_text << "\\row" << crlf;
    }
    // \pard resets the paragraph settings, so what follows is no longer in the table.
    m_text << "\\pard\\par " << crlf;
}

void RTFEncoder::end()
{
    m_text << "}" << crlf;
}

// Converts into a new string and leaves m_text as it is, so repeated calls agree. Control words
// are ASCII and pass through unchanged.
juce::String RTFEncoder::getEncodedString()
{
    juce::String out;
    out.preallocateBytes(m_text.getNumBytesAsUTF8());
    for (auto p = m_text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = static_cast<uint32_t>(p.getAndAdvance());
        if (c <= 127)
        {
            // Cast to char so that the character is appended; an integer would be written as
            // digits.
            out << static_cast<char>(c);
        }
        else if (c <= 0xffff)
        {
            appendUnicodeEscape(out, c);
        }
        else if (c <= 0x10ffff)
        {
            const uint32_t v = c - 0x10000;
            appendUnicodeEscape(out, 0xd800 + (v >> 10));
            appendUnicodeEscape(out, 0xdc00 + (v & 0x3ff));
        }
    }
    return out;
}

bool RTFEncoder::supportsUnicode()
{
    return false;
}
} // namespace velk
