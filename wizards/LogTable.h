#pragma once

// A log shown as a table: column 1 the entry's type as a coloured icon,
// 2 the file it concerns, 3 the message. Row n is read directly.

#include "ui/themes/FontAwesomeIcons.h"
#include "wizards/BatchLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::wizards
{
class LogTable : public juce::TableListBoxModel
{
public:
    explicit LogTable(const BatchLog& l) : log(l) {}
    int getNumRows() override { return int(log.size()); }
    void paintRowBackground(juce::Graphics& g, int row, int, int, bool selected) override
    {
        g.fillAll(selected ? juce::Colour(0xff3a3a4a) : (row % 2 ? juce::Colour(0xff1c1c22) : juce::Colour(0xff202028)));
    }
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool) override
    {
        const auto entry = log.get(size_t(row));
        if (!entry)
            return; // a row past the end draws nothing
        // Glyph or text inside the cell less 4 pixels on each side.
        const juce::Rectangle<int> inside(4, 4, width - 8, height - 8);
        if (column == 1)
        {
            const char* glyph = entry->type == BatchLog::Type::Error     ? FontAwesomeIcons::EXCLAMATION_CIRCLE
                                : entry->type == BatchLog::Type::Warning ? FontAwesomeIcons::WARNING
                                                                         : FontAwesomeIcons::INFO;
            g.setColour(entry->type == BatchLog::Type::Error     ? juce::Colours::red
                        : entry->type == BatchLog::Type::Warning ? juce::Colours::orange
                                                                 : juce::Colours::steelblue);
            g.setFont(iconFont);
            g.drawText(juce::String::fromUTF8(glyph), inside, juce::Justification::centred, true);
            return;
        }
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(13.0f));
        const std::string& text = column == 2 ? entry->source : entry->message;
        g.drawText(juce::String::fromUTF8(text.c_str()), inside, juce::Justification::centredLeft, true);
    }
    // The three columns, as both wizards show them.
    static void addColumns(juce::TableListBox& table, const juce::String& type, const juce::String& file,
                           const juce::String& message)
    {
        table.getHeader().addColumn(type, 1, 48, 48, 48, juce::TableHeaderComponent::notResizable);
        table.getHeader().addColumn(file, 2, 240);
        table.getHeader().addColumn(message, 3, 520);
    }

private:
    const BatchLog& log;
    juce::Font iconFont = FontAwesomeIcons::getFont(13.0f);
};
} // namespace velk::wizards
