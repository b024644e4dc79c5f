// Outside text stored as an analysis window's settings group in the user
// settings: reading it must never crash, hang or allocate without bound, must
// never change a setting's type, and the checks before a run must bound the
// resolutions whatever was read.
#include "document/SpectrumAnalysisTasks.h"
#include "meters/AnalysisViewer.h"
#include "meters/UserSettingsGroups.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace velk;
using editing::SpectrogramAnalysisTask;

// The types matter as much as the values: 2048 goes in as an int and 120.0f as a float, and
// loading reads each text by the type it finds here. A key whose property were missing here would
// be skipped on loading.
PropertyContainer defaults()
{
    PropertyContainer p;
    p.setProperty(SpectrogramAnalysisTask::BlockSize, 2048, false);
    p.setProperty(SpectrogramAnalysisTask::VerticalResolution, 600, false);
    p.setProperty(SpectrogramAnalysisTask::HorizontalResolution, 1024, false);
    p.setProperty(SpectrogramAnalysisTask::WindowAttenuation, 120.0f, false);
    p.setProperty(SpectrogramAnalysisTask::Scale, FrequencyScale(0), false);
    p.setProperty(SpectrogramAnalysisTask::MinimumFrequency, 20.0f, false);
    p.setProperty(SpectrogramAnalysisTask::MaximumFrequency, 22050.0f, false);
    p.setProperty(SpectrogramAnalysisTask::MinimumAmplitude, -96.0f, false);
    p.setProperty(SpectrogramAnalysisTask::MaximumAmplitude, 0.0f, false);
    p.setProperty(SpectrogramAnalysisTask::Palette, graphics::StockPalette(0), false);
    return p;
}
} // namespace

// One round: the input becomes the group's stored text, is loaded over the defaults and then
// compared with a fresh set of them. An abort reports a broken rule to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::PropertySet store;
    // The input has no terminating null, so its length must go along.
    store.setValue("SPECTROGRAM", juce::String::fromUTF8(reinterpret_cast<const char*>(data), int(size)));
    PropertyContainer settings = defaults();
    loadPropertiesFromUserSettings(store, settings, "SPECTROGRAM", AnalysisViewer::getSettingKeys(spectrogram));
    const PropertyContainer reference = defaults();
    // A property passes when it still has a text form and is an int or a float exactly where its
    // default is.
    for (const auto& [id, value] : reference.getValues())
        if (settings.getVariant(id).toString().empty() ||
            (value.isType<int>() != settings.getVariant(id).isType<int>()) ||
            (value.isType<float>() != settings.getVariant(id).isType<float>()))
            std::abort();
    AnalysisViewer::checkSettings(spectrogram, settings);
    // The fallback of -1 lies outside both ranges, so a missing property aborts too.
    const int columns = settings.getProperty<int>(SpectrogramAnalysisTask::HorizontalResolution, -1);
    const int rows = settings.getProperty<int>(SpectrogramAnalysisTask::VerticalResolution, -1);
    if (columns < 2 || columns > AnalysisViewer::maximumColumns || rows < 1 || rows > AnalysisViewer::maximumRows)
        std::abort();
    return 0;
}

// Starting inputs, copied without their terminating null: well-formed values, numbers far out of
// range such as 1e40 for a float property, and lower-case tags, which loading matches as well.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    for (const char* t : { "<SPECTROGRAM><BLOCKSIZE Value=\"4096\"/><COLORPALETTE Value=\"2\"/></SPECTROGRAM>",
                           "<SPECTROGRAM><HORIZONTALRESOLUTION Value=\"100000\"/><MINIMUMFREQUENCY Value=\"1e40\"/></SPECTROGRAM>",
                           "<spectrogram><maximumfrequency Value=\"-5\"/></spectrogram>", "" })
        seeds->emplace_back(t, t + std::strlen(t));
}
