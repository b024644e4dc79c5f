#pragma once

// Writers of a simple document (headings, paragraphs, tables) as plain text,
// Markdown, HTML or RTF. Call begin, then any writes, then end, then
// getEncodedString. User text is escaped as each format needs, so it cannot
// break the document's structure.

#include <juce_core/juce_core.h>

#include <vector>

namespace velk
{
class BaseFormattedTextEncoder
{
public:
    enum TextAlignment
    {
        Left = 0,
        Center = 1,
        Right = 2,
        Justified = 3
    };

    virtual ~BaseFormattedTextEncoder() = default;

    virtual void writeHeader(int level, const juce::String& text) = 0;
    virtual void writeParagraf(const juce::String& text) = 0;
    /** One alignment and, in every row, one cell per header. Missing cells
        count as empty and missing alignments as Left; extra ones are ignored. */
    virtual void writeTable(const std::vector<juce::String>& headers, const std::vector<TextAlignment>& alignments,
                            const std::vector<std::vector<juce::String>>& rows) = 0;

    /** The text written so far. */
    virtual juce::String getEncodedString();
    /** Empties the text. */
    virtual void begin();
    virtual void end();
    /** True when the result needs a Unicode file encoding. */
    virtual bool supportsUnicode();

protected:
    juce::String m_text;
};

/** Tab- or comma-separated text: headings and paragraphs as lines, tables
    as lines of cells joined by the separator. A cell that holds the
    separator, a double quote or a line break is quoted (inner quotes doubled). */
class PureTextEncoder : public BaseFormattedTextEncoder
{
public:
    PureTextEncoder(const juce::String& lineBreak, const juce::String& separator);

    void writeHeader(int level, const juce::String& text) override;
    void writeParagraf(const juce::String& text) override;
    void writeTable(const std::vector<juce::String>& headers, const std::vector<TextAlignment>& alignments,
                    const std::vector<std::vector<juce::String>>& rows) override;

private:
    juce::String quoteCell(const juce::String& cell) const;

    juce::String m_lineBreak;
    juce::String m_separator;
};

/** Markdown with pipe tables. Backslashes and "<" are escaped in every text;
    in table cells also bars, and line breaks in cells and headings become
    spaces. A centred column is at least three characters wide. */
class MarkDownEncoder : public BaseFormattedTextEncoder
{
public:
    explicit MarkDownEncoder(const juce::String& lineBreak);

    void writeHeader(int level, const juce::String& text) override;
    void writeParagraf(const juce::String& text) override;
    void writeTable(const std::vector<juce::String>& headers, const std::vector<TextAlignment>& alignments,
                    const std::vector<std::vector<juce::String>>& rows) override;

private:
    juce::String m_lineBreak;
};

/** An HTML page with a small style sheet; lines end in CR LF. "&", "<", ">"
    and double quotes in texts are written as entities. */
class HTMLEncoder : public BaseFormattedTextEncoder
{
public:
    void writeHeader(int level, const juce::String& text) override;
    void writeParagraf(const juce::String& text) override;
    void writeTable(const std::vector<juce::String>& headers, const std::vector<TextAlignment>& alignments,
                    const std::vector<std::vector<juce::String>>& rows) override;
    /** Appends the page head (does not empty the text). */
    void begin() override;
    void end() override;
};

/** RTF in 7-bit ASCII; lines end in CR LF. Backslashes and braces in texts
    are escaped. */
class RTFEncoder : public BaseFormattedTextEncoder
{
public:
    void writeHeader(int level, const juce::String& text) override;
    void writeParagraf(const juce::String& text) override;
    void writeTable(const std::vector<juce::String>& headers, const std::vector<TextAlignment>& alignments,
                    const std::vector<std::vector<juce::String>>& rows) override;
    /** The text with every character above 127 written as \uN? (N the
        signed 16-bit UTF-16 unit; characters beyond U+FFFF as a surrogate pair). */
    juce::String getEncodedString() override;
    /** Replaces the text with the document head. */
    void begin() override;
    void end() override;
    bool supportsUnicode() override;
};
} // namespace velk
