/*
 * Asks for a sample rate and a channel count and turns the answer into an audio format.
 * askForFormat fills the fields with createFields, hands them to dialogRunner, reads the edited
 * values back from the same container and passes them through checkValues. Only accepted values
 * reach the format and the settings.
 */
#include "waveeditor/AudioFormatDialog.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "core/PropertyRepresentations.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/widgets/WidgetSupport.h"

namespace velk::audioformatdialog
{
using widgets::tr;

namespace
{
std::list<std::string> toList(const juce::StringArray& texts)
{
    std::list<std::string> list;
    for (const auto& t : texts)
        list.push_back(t.toStdString());
    return list;
}

// The rows are tied to the fields by property id, so the edits land in the container the caller
// passed in.
int runPropertyDialog(const juce::String& title, PropertyContainer& fields, juce::Component* parent)
{
    std::list<std::shared_ptr<BasePropertyRepresentation>> rows;
    rows.push_back(std::make_shared<TextEditorRepresentation>(sampleRateId, tr("Sample rate (Hz)").toStdString(),
                                                              toList(BaseApplication::getSampleRateOptions())));
    rows.push_back(std::make_shared<TextEditorRepresentation>(
        channelCountId, tr("Number of channels").toStdString(), toList(BaseApplication::getChannelCountOptions())));
    return PropertyEditor::showModalDialog(title, &fields, parent, rows, nullptr);
}
} // namespace

DialogRunner dialogRunner = runPropertyDialog;

PropertyContainer createFields(const juce::PropertiesFile* settings)
{
    PropertyContainer fields;
    double rate = 44100.0;
    int channels = 2;
    if (settings != nullptr)
    {
        rate = settings->getDoubleValue("LastClipSampleRate", 44100.0);
        channels = settings->getIntValue("LastClipChannelCount", 2);
    }
    // Stored values are not checked here; checkValues sees them once the dialog is confirmed.
    fields.setProperty(sampleRateId, rate, false);
    fields.setProperty(channelCountId, int32_t(channels), false);
    return fields;
}

juce::String checkValues(double sampleRate, int channels)
{
    if (channels < 1 || channels > maxChannels)
        return tr("Unsupported number of channels. Please choose a number between 1 and #MAX#")
            .replace("#MAX#", juce::String(maxChannels));
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!(sampleRate >= minSampleRate))
        return tr("Unsupported sample rate. Please choose a number higher than 1000 Hz");
    return {};
}

std::optional<audio::AudioFormat> askForFormat(juce::Component* parent, juce::PropertiesFile* settings)
{
    auto fields = createFields(settings);
    // An empty runner counts as a cancelled dialog.
    if (!dialogRunner || dialogRunner(tr("Please Select the Audio Format"), fields, parent) != 1)
        return std::nullopt;
    // The fallbacks of 0 lie outside the accepted limits, so a missing field is refused by
    // checkValues.
    const int channels = fields.getProperty<int32_t>(channelCountId, 0);
    const double rate = fields.getProperty<double>(sampleRateId, 0.0);
    if (const auto refusal = checkValues(rate, channels); refusal.isNotEmpty())
    {
        BaseApplication::reportError(refusal);
        return std::nullopt;
    }
    audio::AudioFormat format;
    format.createDefaultChannelMapping(channels);
    format.sampleRate = rate;
    // Reached only after the check, so a refused or cancelled answer leaves the remembered values
    // alone.
    if (settings != nullptr)
    {
        settings->setValue("LastClipSampleRate", rate);
        settings->setValue("LastClipChannelCount", channels);
    }
    return format;
}
} // namespace velk::audioformatdialog
