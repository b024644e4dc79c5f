// The run log's table repainted with 10,000 entries (icons from the carried
// font, both texts), beside a stock JUCE table whose model draws the same
// texts from a plain vector with the default font.

#include "PeerReport.h"
#include "wizards/BatchLog.h"
#include "wizards/LogTable.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <string>
#include <vector>

namespace
{
constexpr int numEntries = 10000, width = 1000, height = 600;

void juceOnce()
{
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
}

using velk::wizards::BatchLog;

std::string fileName(int i)
{
    return "/home/user/Music/Album " + std::to_string(i / 12) + "/track " + std::to_string(i) + ".wav";
}

const char* messageOf(int i)
{
    return i % 3 == 0 ? "Started export to file." : i % 3 == 1 ? "Completed export to file." : "File already exists.";
}

// The peer: the same rows read from a vector and drawn as plain text.
class PlainModel : public juce::TableListBoxModel
{
public:
    PlainModel()
    {
        for (int i = 0; i < numEntries; ++i)
            rows.push_back({juce::String(i % 3 == 2 ? "!" : "i"), juce::String(fileName(i)), juce::String(messageOf(i))});
    }
    int getNumRows() override { return int(rows.size()); }
    void paintRowBackground(juce::Graphics& g, int row, int, int, bool) override
    {
        g.fillAll(row % 2 ? juce::Colour(0xff1c1c22) : juce::Colour(0xff202028));
    }
    void paintCell(juce::Graphics& g, int row, int column, int w, int h, bool) override
    {
        if (row < 0 || row >= int(rows.size()) || column < 1 || column > 3)
            return;
        g.setColour(juce::Colours::white);
        g.setFont(13.0f);
        g.drawText(rows[size_t(row)][size_t(column - 1)], 4, 4, w - 8, h - 8, juce::Justification::centredLeft, true);
    }

private:
    std::vector<std::array<juce::String, 3>> rows;
};

struct Scene
{
    explicit Scene(juce::TableListBoxModel& model) : table("log", &model)
    {
        velk::wizards::LogTable::addColumns(table, "Type", "File", "Message");
        table.setSize(width, height);
        table.updateContent();
        // The middle of the log, as while a long run is followed.
        table.scrollToEnsureRowIsOnscreen(numEntries / 2);
    }
    juce::TableListBox table;
};

void repaint(benchmark::State& state, juce::TableListBoxModel& model)
{
    Scene scene(model);
    juce::Image image(juce::Image::ARGB, width, height, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        scene.table.paintEntireComponent(g, true);
    }
}

void BM_LogTableRepaint(benchmark::State& state)
{
    juceOnce();
    BatchLog log;
    for (int i = 0; i < numEntries; ++i)
        log.add(i % 3 == 2 ? BatchLog::Type::Warning : BatchLog::Type::Information, fileName(i), messageOf(i));
    velk::wizards::LogTable model(log);
    repaint(state, model);
}
BENCHMARK(BM_LogTableRepaint)->Unit(benchmark::kMicrosecond);

void BM_PlainTableRepaint(benchmark::State& state)
{
    juceOnce();
    PlainModel model;
    repaint(state, model);
}
BENCHMARK(BM_PlainTableRepaint)->Unit(benchmark::kMicrosecond);
} // namespace

const velk::bench::PeerReport peers({
    {"log table repaint (10,000 entries) vs a stock JUCE table", "BM_LogTableRepaint", "BM_PlainTableRepaint",
     "TableListBox over a vector of strings, 1000 x 600"},
});
