// The clip view's editing dialogs: automatic crop and silence removal,
// automatic track splitting, inserting silence and converting the sample
// format. Each asks for its settings in a small modal property dialog,
// remembers them in the settings file and then changes the clip, directly or
// through a task on the clip's pool.

#include "waveeditor/ClipEditingDialogs.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "core/PropertiesXml.h"
#include "core/PropertyRepresentations.h"
#include "core/audio/AudioFormatConversion.h"
#include "document/ApplyProcessorTask.h"
#include "document/AutoEditTask.h"
#include "document/ClipCommand.h"
#include "document/EmptyAudioSource.h"
#include "document/TrackSplitAnalysisTask.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/widgets/WidgetSupport.h"
#include "waveeditor/ClipDocumentView.h"

#include <cmath>
#include <limits>

namespace velk
{
using widgets::tr;

namespace clipdialogs
{
// The three field tables drive everything else about their dialogs: the rows shown, the values
// read and stored, and the checks. A new entry here is therefore shown, saved and checked without
// more code, but labelOf needs a label for its id.
const std::vector<StoredField>& autoCropFields()
{
    // A function-local static is built on the first call and lives until the program ends, so the
    // pointer a TaskDialog keeps to it stays valid.
    static const std::vector<StoredField> fields = {
        {editing::AutoEditTask::SilenceThreshold, "SILENCETHRESHOLD", -48.0f},
        {editing::AutoEditTask::StartPadding, "STARTPADDINGDURATION", 0.1f},
        {editing::AutoEditTask::EndPadding, "ENDPADDINGDURATION", 0.5f}};
    return fields;
}

const std::vector<StoredField>& silenceRemovalFields()
{
    // The attribute texts are the keys under which values are already saved. They must stay
    // exactly as written, or a stored value is no longer found and the fallback is taken instead.
    static const std::vector<StoredField> fields = {
        {editing::AutoEditTask::SilenceThreshold, "SILENCETHRESHOLD", -40.0f},
        {editing::AutoEditTask::MinimumSilenceDuration, "MININUMSILENCEDURATION", 0.3f},
        {editing::AutoEditTask::StartPadding, "STARTPADDINGDURATION", 0.1f},
        {editing::AutoEditTask::EndPadding, "ENDPADDINGDURATION", 0.2f}};
    return fields;
}

const std::vector<StoredField>& trackSplitFields()
{
    // The attribute SILENCETHRESHOLD also tells checkTaskSettings which field is a level. A field
    // with another attribute name is checked as a duration.
    static const std::vector<StoredField> fields = {
        {editing::TrackSplitAnalysisTask::MinimumPauseDuration, "MINIMUMPAUSEDURATION", 2.0f},
        {editing::TrackSplitAnalysisTask::MinimumTrackDuration, "MININUMTRACKDURATION", 20.0f},
        {editing::TrackSplitAnalysisTask::SilenceThreshold, "SILENCETHRESHOLD", -30.0f}};
    return fields;
}

void readSettings(PropertyContainer& target, const juce::XmlElement& element, const std::vector<StoredField>& fields)
{
    for (const auto& field : fields)
    {
        float value = element.hasAttribute(field.attribute)
                          ? float(element.getDoubleAttribute(field.attribute, double(field.fallback)))
                          : field.fallback;
        // The test comes after the narrowing to float, so a stored number too large for a float,
        // such as 1e60, is caught as well as a stored infinity. A finite but unsuitable value,
        // such as a negative duration, passes here and is refused by checkTaskSettings after the
        // dialog.
        if (!std::isfinite(value))
            value = field.fallback;
        target.setProperty(field.id, Variant(value), true);
    }
}

std::unique_ptr<juce::XmlElement> makeSettings(const PropertyContainer& source, const std::vector<StoredField>& fields)
{
    auto element = std::make_unique<juce::XmlElement>("SETTINGS");
    // A property the source lacks is written with its fallback, so the element is complete and a
    // later readSettings finds each attribute.
    for (const auto& field : fields)
        element->setAttribute(field.attribute, double(source.getProperty<float>(field.id, field.fallback)));
    return element;
}

juce::String checkTaskSettings(const PropertyContainer& values, const std::vector<StoredField>& fields)
{
    for (const auto& field : fields)
    {
        const float value = values.getProperty<float>(field.id, field.fallback);
        const bool threshold = juce::String(field.attribute) == "SILENCETHRESHOLD";
        // The duration test is written as a negated "in range" because comparisons with a
        // not-a-number are false: such a value fails the range and is refused. For example -0.5 is
        // refused, while 0 and 86400 pass. A threshold may be any finite number, positive ones
        // included.
        if (threshold ? !std::isfinite(value) : !(value >= 0.0f && double(value) <= maximumTaskDuration))
            return tr("Unsupported setting. Please enter durations between 0 and 86400 seconds and a threshold in dB");
    }
    return {};
}

bool silenceLength(double rate, double seconds, long long length, long long& samples, juce::String& error)
{
    // Set first, so that the caller reads 0 on the early return and on the error path too.
    samples = 0;
    const double wanted = rate * seconds;
    // The not-a-number test also covers an infinite duration at a rate of 0. Returning true with 0
    // samples means there is nothing to insert, which is not an error.
    if (std::isnan(wanted) || wanted <= 0.0)
        return true;
    // A negative length counts as 0, since subtracting it from the largest value would overflow.
    const double room = double(std::numeric_limits<long long>::max() - std::max(length, 0LL));
    // The largest long long rounds up to 2^63 as a double, which no longer fits the integer type.
    // The strict comparison keeps the cast below within range, and its negated form refuses an
    // infinite product as well.
    if (!(wanted < room))
    {
        error = tr("The silence is too long. Please choose a shorter duration");
        return false;
    }
    // 44100 Hz for 0.5 s gives 22050 samples. A duration shorter than one sample, such as 0.00001
    // s (0.441), gives 0 and still succeeds.
    samples = static_cast<long long>(wanted);
    return true;
}

juce::String checkConversion(int channels, double rate)
{
    // The number is put in after the translation, so a translated text has to keep the #MAX#
    // placeholder.
    if (channels < 1 || channels > maximumConversionChannels)
        return tr("Unsupported number of channels. Please choose a number between 1 and #MAX#")
            .replace("#MAX#", juce::String(maximumConversionChannels));
    // Negated like the duration check, so a rate that is not a number is refused. The 0 that
    // convertSampleFormat falls back to when the rate property is missing is refused here too.
    if (!(rate >= minimumConversionRate))
        return tr("Unsupported sample rate. Please choose a number higher than 1000 Hz");
    if (!(rate <= maximumConversionRate))
        return tr("Unsupported sample rate. Please choose a number not higher than 768000 Hz");
    return {};
}
} // namespace clipdialogs

namespace
{
juce::PropertiesFile* settingsFile()
{
    // Null when there is no application object or it has no settings. The callers test for this,
    // and the dialogs then work without remembered values.
    auto* app = ClipDocumentView::application();
    return app != nullptr ? app->getUserSettings() : nullptr;
}

using Rows = std::list<std::shared_ptr<BasePropertyRepresentation>>;

std::shared_ptr<BasePropertyRepresentation> textRow(int id, const char* label, const juce::StringArray& suggestions = {})
{
    std::list<std::string> list;
    for (const auto& s : suggestions)
        list.push_back(s.toStdString());
    return std::make_shared<TextEditorRepresentation>(id, tr(label).toStdString(), list);
}

// The fields and the dialog of one level-driven task.
struct TaskDialog
{
    // The key names the entry in the settings file. Two dialogs can use the same attribute names,
    // as SILENCETHRESHOLD shows, because each has an entry of its own.
    const char* key;
    const char* title;
    const std::vector<clipdialogs::StoredField>* fields;
};

const char* labelOf(int id, bool trackSplit)
{
    // The ids come from two separate task classes, so an id alone does not say which setting is
    // meant. The flag picks the set, and the default case of each switch covers the one remaining
    // id of its tables.
    if (trackSplit)
        switch (id)
        {
            case editing::TrackSplitAnalysisTask::MinimumPauseDuration: return "Minimum pause duration (s)";
            case editing::TrackSplitAnalysisTask::MinimumTrackDuration: return "Minimum track duration (s)";
            default: return "Silence threshold (dB)";
        }
    switch (id)
    {
        case editing::AutoEditTask::MinimumSilenceDuration: return "Minimum silence duration (s)";
        case editing::AutoEditTask::SilenceThreshold: return "Silence threshold (dB)";
        case editing::AutoEditTask::StartPadding: return "Start padding duration (s)";
        default: return "End padding duration (s)";
    }
}

// Reads the stored element into the task, shows the dialog; true after OK.
bool askTaskSettings(ClipDocumentView& view, PropertyContainer& task, const TaskDialog& dialog, bool trackSplit)
{
    // Stored values are put into the task before the dialog opens, so they appear as its initial
    // entries. With no stored entry, or one that does not parse, readSettings is not called and
    // the task keeps the values it was constructed with, not the fallbacks of the table.
    if (auto* settings = settingsFile())
        if (auto element = PropertiesXml::parseXml(settings->getValue(dialog.key)))
            clipdialogs::readSettings(task, *element, *dialog.fields);
    Rows rows;
    for (const auto& field : *dialog.fields)
        rows.push_back(textRow(field.id, labelOf(field.id, trackSplit)));
    // The dialog edits the task's own properties, so after OK the task is already configured.
    // After any other result the callers drop the task without starting or storing it.
    if (PropertyEditor::showModalDialog(tr(dialog.title), &task, &view, rows, nullptr) != 1)
        return false;
    // Negative, endless or not-a-number entries would cut the clip wrongly.
    if (const auto error = clipdialogs::checkTaskSettings(task, *dialog.fields); error.isNotEmpty())
    {
        BaseApplication::reportError(error);
        return false;
    }
    return true;
}

void storeTaskSettings(const PropertyContainer& task, const TaskDialog& dialog)
{
    if (auto* settings = settingsFile())
        settings->setValue(dialog.key, clipdialogs::makeSettings(task, *dialog.fields).get());
}

const BaseApplication::PropertyKeys& conversionKeys()
{
    // The ids are those of the property rows in convertSampleFormat: 0 the sample rate, 1 the
    // retag choice, 2 the channel count. Both sides must change together.
    static const BaseApplication::PropertyKeys keys = {
        {0, "SAMPLERATEPROPERTYID"}, {1, "ONLYRETAGPROPERTYID"}, {2, "CHANNELCOUNTPROPERTYID"}};
    return keys;
}
} // namespace

void ClipDocumentView::showAutoEditWindow(int commandId)
{
    // Only this command id means cropping; any other id runs the silence removal.
    const bool crop = commandId == 0x100B8;
    // The task takes the selection as it is before the dialog opens.
    auto task = std::make_shared<editing::AutoEditTask>(
        crop ? editing::AutoEditCommand::Crop : editing::AutoEditCommand::RemoveSilence, clip, editor->getSelection());
    const TaskDialog dialog = crop ? TaskDialog{"AUTOCROP", "Automatic Crop", &clipdialogs::autoCropFields()}
                                   : TaskDialog{"AUTOREMOVESILENCE", "Automatic Silence Removal",
                                                &clipdialogs::silenceRemovalFields()};
    // Cancelled or refused settings leave here, so only accepted values are stored and only an
    // accepted task runs.
    if (!askTaskSettings(*this, *task, dialog, false))
        return;
    clip->startTask(task);
    storeTaskSettings(*task, dialog);
}

void ClipDocumentView::showTrackSplitWindow()
{
    // The analysis is given the whole clip, without the selection that the crop and silence tasks
    // receive.
    auto task =
        std::make_shared<editing::TrackSplitAnalysisTask>(editing::TrackSplitAnalysisTask::SplitAnchorType::Regions, clip);
    const TaskDialog dialog{"TRACKSPLIT", "Automatic Track Splitting", &clipdialogs::trackSplitFields()};
    if (!askTaskSettings(*this, *task, dialog, true))
        return;
    storeTaskSettings(*task, dialog);
    clip->startTask(task);
}

void ClipDocumentView::insertSilence()
{
    // The sample rate is needed to turn seconds into samples, so this comes before the dialog.
    if (!ensureFormatDefined())
        return;
    auto* settings = settingsFile();
    PropertyContainer values;
    values.setProperty(0, Variant(float(settings != nullptr ? settings->getDoubleValue("LastInsertSilenceDuration", 10.0)
                                                            : 10.0)),
                       false);
    if (PropertyEditor::showModalDialog(tr("Insert Silence"), &values, this, {textRow(0, "Duration (s)")}, nullptr) != 1)
        return;
    const auto channels = editor->getSelection().getChannelSelection();
    const long long position = editor->getCursorPosition();
    const auto format = clip->getAudioFormat();
    const float seconds = values.getProperty<float>(0, 0.0f);
    long long length = 0;
    juce::String error;
    if (!clipdialogs::silenceLength(format.sampleRate, double(seconds), clip->getLength(), length, error))
    {
        BaseApplication::reportError(error);
        return;
    }
    // initChange has to succeed before the clip is touched, and commitChange closes the change
    // after the splices, so the insertion and its smoothing form one change.
    if (length > 0 && clip->initChange(true, tr("Insert silence").toStdString(),
                                       audio::AudioClipCommandInfo::create(audio::AudioClipCommandId::InsertSilence,
                                                                           Selection::fromTimeRange(position, position),
                                                                           nullptr)))
    {
        clip->insertSegment(channels, position,
                            audio::AudioSegment(0, length, 0, std::make_shared<audio::EmptyAudioSource>(length, format)),
                            true);
        // The inserted segment makes two joins, one at each end. With position 1000 and length
        // 22050 they lie at 1000 and 23050.
        if (clip->smoothSplices)
        {
            clip->spliceRuzeder(position, channels);
            clip->spliceRuzeder(position + length, channels);
        }
        clip->commitChange();
    }
    // Also reached when nothing was inserted, so an entered 0 is remembered. A duration refused
    // above is not, because that path returns earlier.
    if (settings != nullptr)
        settings->setValue("LastInsertSilenceDuration", double(seconds));
}

void ClipDocumentView::convertSampleFormat()
{
    const auto current = clip->getAudioFormat();
    PropertyContainer values;
    // The clip's current format supplies the initial entries; values saved from an earlier
    // conversion then replace them.
    values.setProperty(0, Variant(current.sampleRate), false);
    values.setProperty(1, Variant(false), false);
    values.setProperty(2, Variant(int(current.getNumOfChannels())), false);
    auto* app = application();
    if (app != nullptr && app->getUserSettings() != nullptr)
        app->loadPropertiesFromUserSettings(values, "FORMATCONVERSION", conversionKeys());

    Rows rows;
    rows.push_back(textRow(0, "Sample rate (Hz)", BaseApplication::getSampleRateOptions()));
    rows.push_back(std::make_shared<MultipleChoiceRepresentation<bool>>(
        1, tr("Sample rate conversion mode").toStdString(),
        std::vector<std::tuple<bool, std::string>>{{false, tr("Perform sample rate conversion").toStdString()},
                                                   {true, tr("Only set sample rate tag").toStdString()}}));
    rows.push_back(textRow(2, "Number of channels", BaseApplication::getChannelCountOptions()));
    if (PropertyEditor::showModalDialog(tr("Convert Sample Format"), &values, this, rows, nullptr) != 1)
        return;

    const double rate = values.getProperty<double>(0, 0.0);
    const int channels = values.getProperty<int>(2, 0);
    // Checked before saving, so a refused rate or channel count never becomes the next suggestion.
    if (const auto error = clipdialogs::checkConversion(channels, rate); error.isNotEmpty())
    {
        BaseApplication::reportError(error);
        return;
    }
    if (app != nullptr && app->getUserSettings() != nullptr)
        app->savePropertiesToUserSettings(values, "FORMATCONVERSION", conversionKeys());

    // Retagging changes only the rate written in the format, not the samples. The method goes on
    // afterwards because the channel count may still have to change.
    if (values.getProperty<bool>(1, false) && clip->initChange(true, tr("Changed sample format tag").toStdString()))
    {
        auto retagged = clip->getAudioFormat();
        retagged.sampleRate = rate;
        clip->setFormat(retagged);
        clip->commitChange();
    }

    // Read again because the retag may have changed it. When a 44100 Hz stereo clip is retagged to
    // 48000 Hz with 2 channels, source and target can now be equal and nothing is converted; with
    // 1 channel only the channel count still differs.
    const auto source = clip->getAudioFormat();
    audio::AudioFormat target;
    target.sampleRate = rate;
    // The target gets the default mapping for its channel count, so a clip with the same count but
    // another mapping still differs from it and is converted.
    target.createDefaultChannelMapping(channels);
    if (source == target)
        return;
    auto conversion = std::make_shared<audio::AudioFormatConversion>();
    conversion->setParameterValue(1, 20.0f, nullptr, false);
    conversion->setParameterValue(2, 99.0f, nullptr, false);
    conversion->setParameterValue(3, 4096.0f, nullptr, false);
    conversion->setParameterValue(4, 1.0f, nullptr, false);
    conversion->setFormat(source, target);
    // The task covers the clip from 0 to its end whatever is selected, since a clip has one format
    // for all of its audio.
    clip->startTask(std::make_shared<editing::ApplyProcessorTask>(tr("Convert sample format").toStdString(), clip.get(),
                                                                  Selection::fromTimeRange(0, clip->getLength()),
                                                                  conversion, clip->spectralBlockSize, 1.0f, 1.0f));
}
} // namespace velk
