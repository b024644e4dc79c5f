#pragma once

// A log shown as a table: column 1 the entry's type as a coloured mark,
// 2 the file it concerns, 3 the message. Row n is read directly.

#include "wizards/BatchLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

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
        if (column == 1)
        {
            const juce::Colour colour = entry->type == BatchLog::Type::Error     ? juce::Colour(0xffff0000)
                                        : entry->type == BatchLog::Type::Warning ? juce::Colour(0xffffa500)
                                                                                 : juce::Colour(0xff4682b4);
            const float d = float(std::min(width, height)) - 8.0f;
            g.setColour(colour);
            g.fillEllipse((float(width) - d) / 2.0f, (float(height) - d) / 2.0f, d, d);
            return;
        }
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(14.0f));
        const std::string& text = column == 2 ? entry->source : entry->message;
        g.drawText(juce::String::fromUTF8(text.c_str()), 4, 0, width - 8, height, juce::Justification::centredLeft, true);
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
};
} // namespace velk::wizards
