// The view settings dialog of the clip editor's renderers.
#include "waveeditor/ClipEditor.h"

#include "core/Localization.h"
#include "core/graphics/Palettes.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "ui/widgets/WidgetSupport.h"

#include <string>
#include <tuple>
#include <vector>

namespace velk
{
namespace
{
// Turns a source text into its translation as a std::string, the type the rows below take for
// labels and choice names.
std::string ui(const char* text)
{
    return widgets::tr(text).toStdString();
}

// Builds a row with a fixed list of values, pairing what is stored with the text shown for it.
// Callers name T themselves, because a braced list of tuples gives the compiler nothing to deduce
// it from.
template <typename T>
std::shared_ptr<BasePropertyRepresentation> choice(int id, const char* label,
                                                   std::vector<std::tuple<T, std::string>> choices)
{
    return std::make_shared<MultipleChoiceRepresentation<T>>(id, ui(label), choices);
}

// Builds a free-text row. The empty list means that it offers no suggestions.
std::shared_ptr<BasePropertyRepresentation> field(int id, const char* label)
{
    return std::make_shared<TextEditorRepresentation>(id, ui(label), std::list<std::string>{});
}
} // namespace

// Builds the rows for one view mode. The row ids belong to the visualizer of that mode, so the
// result must be paired with that same visualizer's properties, as showViewSettings does.
// Spectrogram returns early; any other mode gets the waveform rows.
std::list<std::shared_ptr<BasePropertyRepresentation>> ClipEditor::createViewSettingsRows(ViewMode mode)
{
    using localization::translate;
    std::list<std::shared_ptr<BasePropertyRepresentation>> rows;
    if (mode == Spectrogram)
    {
        using S = audio::SpectrogramVisualizer;
        rows.push_back(choice<FrequencyScale>(S::FrequencyScaleId, "Frequency scale",
                                              {{FrequencyScale::Mel, translate("Mel scale")},
                                               {FrequencyScale::Bark, translate("Bark scale")},
                                               {FrequencyScale::Logarithmic, translate("Logarithmic")},
                                               {FrequencyScale::Linear, translate("Linear")}}));
        // Doubling from 256 up to and including 16384 gives seven sizes, all powers of two.
        std::vector<std::tuple<int, std::string>> sizes;
        for (int size = 256; size <= 16384; size *= 2)
            sizes.emplace_back(size, std::to_string(size));
        rows.push_back(choice<int>(S::BlockSize, "Block size (samples)", sizes));
        // The stored value is the factor itself, so 1 stands for no enhancement.
        rows.push_back(choice<int>(S::TimeResolutionFactor, "Temporal resolution enhancement",
                                   {{1, ui("Off")}, {2, ui("Up to 2X")}, {4, ui("Up to 4X")}, {8, ui("Up to 8X")}}));
        rows.push_back(choice<graphics::StockPalette>(S::Palette, "Color palette",
                                                      {{graphics::Standard, translate("Standard")},
                                                       {graphics::Legacy, translate("Legacy")},
                                                       {graphics::BlackToGreen, translate("Black to green")},
                                                       {graphics::Fire, translate("Fire")},
                                                       {graphics::TrafficLight, translate("Traffic light")},
                                                       {graphics::ColorSpectrum, translate("Color spectrum")},
                                                       {graphics::BlackToWhite, translate("Black to white")},
                                                       {graphics::WhiteToBlack, translate("White to black")}}));
        rows.push_back(field(S::MinimumLevel, "Minimum magnitude level (dB)"));
        rows.push_back(field(S::MaximumLevel, "Maximum magnitude level (dB)"));
        return rows;
    }
    using W = audio::WaveformVisualizer;
    // The stored value is the denominator of the label, so 4 is shown as 1/4, and 0 is kept for no
    // grid.
    std::vector<std::tuple<int, std::string>> grids{{0, ui("No grid")}};
    for (int parts : {2, 3, 4, 6, 8})
        grids.emplace_back(parts, "1/" + std::to_string(parts));
    rows.push_back(choice<int>(W::SelectionGrid, "Selection grid", grids));
    rows.push_back(choice<bool>(W::ShowIllegalRange, "Illegal value range", {{false, ui("Hide")}, {true, ui("Show")}}));
    rows.push_back(choice<bool>(W::ShowZeroLine, "Zero line", {{false, ui("Hide")}, {true, ui("Show")}}));
    return rows;
}

// Runs the dialog modally on the properties of the current mode's visualizer and returns true only
// when it was confirmed.
bool ClipEditor::showViewSettings()
{
    const bool spectral = viewMode == Spectrogram;
    // The two visualizers have different types, so both pointers are cast to their common base to
    // give the conditional expression one type.
    PropertyContainer* settings = spectral ? static_cast<PropertyContainer*>(&spectrogramVisualizer)
                                           : static_cast<PropertyContainer*>(&waveformVisualizer);
    const auto title = widgets::tr(spectral ? "Spectral View Settings" : "Waveform View Settings");
    return PropertyEditor::showModalDialog(title, settings, this, createViewSettingsRows(viewMode), this)
           == PropertyEditor::confirmed;
}
} // namespace velk
