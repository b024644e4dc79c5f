/*
 * Collects the settings of a new multitrack session in one property container and turns them into
 * a session description and its folders on disk. A run fills in defaults, lays the remembered
 * values over them, and shows the dialog until the values pass the checks or the user gives up.
 * The container outlives each round, so a refused entry is still there to correct when the dialog
 * returns. Only after the checks is the description built and the folders made. Two static hooks
 * can answer in place of the windows.
 */
#include "Applications/Tessiva/NewSessionDialog.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

#include <cmath>

namespace velk
{
using widgets::tr;

// Both hooks start empty, which means the real windows are shown; a filled hook replaces its
// window completely.
NewSessionDialog::ShowHook NewSessionDialog::showHook;
NewSessionDialog::QuestionHook NewSessionDialog::questionHook;

namespace
{
// The container holds text as UTF-8 std::string, so each juce::String goes in through here and
// comes back through text(). Using the pair keeps accented letters in names and paths intact.
std::string utf8(const juce::String& text)
{
    return text.toStdString();
}

// An id that was never set reads as an empty string.
juce::String text(const PropertyContainer& settings, int id)
{
    return juce::String::fromUTF8(settings.getProperty<std::string>(id, std::string()).c_str());
}

// The button pressed, from 0; the last (Cancel) when the box is closed.
int ask(const juce::String& title, const juce::String& message, const juce::StringArray& buttons)
{
    if (NewSessionDialog::questionHook)
        return NewSessionDialog::questionHook(title, message, buttons);
    // The two kinds of box report differently: this one gives true for the first button, and both
    // the second button and closing the box become 1. Callers can therefore treat 0 as going on,
    // whatever the number of buttons.
    if (buttons.size() == 2)
        return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, title, message, buttons[0],
                                                  buttons[1], nullptr, nullptr)
                   ? 0
                   : 1;
    const int result = juce::AlertWindow::showYesNoCancelBox(juce::MessageBoxIconType::WarningIcon, title, message,
                                                             buttons[0], buttons[1], buttons[2], nullptr, nullptr);
    // The framework answers 1 yes, 2 no, 0 cancel.
    return result == 1 ? 0 : result == 2 ? 1 : 2;
}

// Without an application or its user settings nothing is stored and the dialog still works, only
// without a memory.
void storeSettings(const PropertyContainer& settings)
{
    if (auto* application = getApp(); application != nullptr && application->getUserSettings() != nullptr)
        application->savePropertiesToUserSettings(settings, NewSessionDialog::settingsKey,
                                                  NewSessionDialog::storedKeys());
}
} // namespace

// Saving and loading both use this one table, so an id and its key cannot drift apart. Changing a
// key string makes values saved under the old one unreachable. The session name is left out so
// that loading does not replace the freshly numbered default.
const std::vector<std::pair<int, juce::String>>& NewSessionDialog::storedKeys()
{
    static const std::vector<std::pair<int, juce::String>> keys{
        {location, "SESSIONPARENTFOLDERID"},        {sampleRate, "SAMPLERATEPROPERTYID"},
        {resolution, "RESOLUTIONPROPERTYID"},       {channelFormat, "CHANNELFORMATPROPERTYID"},
        {meterNumerator, "METERNUMERATORPROPERTYID"}, {meterDenominator, "METERDENOMINATORPROPERTYID"},
        {tempo, "TEMPOPROPERTYID"}};
    return keys;
}

std::list<std::string> NewSessionDialog::sampleRateOptions()
{
    return {"16000", "22050", "24000", "32000", "44100", "48000", "88200", "96000", "192000", "384000"};
}

std::list<std::string> NewSessionDialog::resolutionOptions()
{
    return {"16 PCM", "24 PCM", "32 IEEE floating point"};
}

// Each entry begins with its channel count, and the last count equals maximumChannels; raising
// that limit calls for new entries here as well.
std::list<std::string> NewSessionDialog::channelOptions()
{
    return {"1 (mono)",          "2 (stereo)",          "3 (L-R-C)",           "4 (quad)",
            "5 (5.0 surround)",  "6 (5.1 surround)",    "7 (7.0 surround)",    "8 (7.1 surround)",
            "9 (7.0.2 surround)", "10 (7.1.2 surround)"};
}

// There is no refusal here or in checkFormat for other sizes: 20, for example, gives Float32.
audio::NumberFormat NewSessionDialog::numberFormatOf(int bits)
{
    if (bits == 16)
        return audio::NumberFormat::Int16;
    if (bits == 24)
        return audio::NumberFormat::Int24;
    return audio::NumberFormat::Float32;
}

// Must run before the stored settings are loaded, since it overwrites all eight ids. It also gives
// every id a value, so a first run with nothing stored starts from a complete set that passes
// checkFormat.
void NewSessionDialog::setDefaults(PropertyContainer& settings, int number)
{
    const auto parent =
        juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("Tessiva Sessions");
    settings.setProperty(sessionName, utf8(documentName("Session", number)), false);
    settings.setProperty(location, utf8(parent.getFullPathName()), false);
    settings.setProperty(sampleRate, 48000.0, false);
    settings.setProperty(resolution, 16, false);
    settings.setProperty(channelFormat, 2, false);
    settings.setProperty(meterNumerator, 4, false);
    settings.setProperty(meterDenominator, 4, false);
    settings.setProperty(tempo, 120.0f, false);
}

void NewSessionDialog::chooseLocation(PropertyContainer& settings)
{
    ui::NativeFileChooser chooser(utf8(tr("Please choose a folder")), files::File(), std::list<files::FileFilter>{});
    chooser.initialDirectory = settings.getProperty<std::string>(location, std::string());
    // A cancelled chooser leaves the location as it was; otherwise the first result is taken.
    if (chooser.show(ui::FileChooserMode::openFolder, nullptr) && !chooser.results.empty())
        settings.setProperty(location, chooser.results.front(), true);
}

std::list<std::shared_ptr<BasePropertyRepresentation>> NewSessionDialog::buildRows(PropertyContainer& settings)
{
    const auto label = [](const char* t) { return utf8(tr(t)); };
    const auto folderIcon = images::getSvg("Folder");
    std::list<std::shared_ptr<BasePropertyRepresentation>> rows;
    rows.push_back(std::make_shared<HeaderRepresentation>(label("Session Name & Location")));
    rows.push_back(std::make_shared<TextEditorRepresentation>(sessionName, label("Session name"),
                                                              std::list<std::string>{}));
    rows.push_back(
        std::make_shared<TextEditorRepresentation>(location, label("Location"), std::list<std::string>{}));
    // The button's callback keeps a reference to the settings, so the container must outlive the
    // rows. In run it is declared before them and is therefore destroyed after them.
    rows.push_back(std::make_shared<ButtonRepresentation>(
        folderIcon.data(), static_cast<int>(folderIcon.size()), [&settings] { chooseLocation(settings); }, "", ""));
    rows.push_back(std::make_shared<HeaderRepresentation>(label("Audio Format")));
    rows.push_back(
        std::make_shared<TextEditorRepresentation>(sampleRate, label("Sample rate (Hz)"), sampleRateOptions()));
    rows.push_back(
        std::make_shared<TextEditorRepresentation>(resolution, label("Resolution (bits)"), resolutionOptions()));
    rows.push_back(std::make_shared<TextEditorRepresentation>(channelFormat, label("Channel format"), channelOptions()));
    rows.push_back(std::make_shared<HeaderRepresentation>(label("Tempo and Meter")));
    rows.push_back(std::make_shared<TextEditorRepresentation>(meterNumerator, label("Meter numerator"),
                                                              std::list<std::string>{}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(meterDenominator, label("Meter denominator"),
                                                              std::list<std::string>{}));
    rows.push_back(
        std::make_shared<TextEditorRepresentation>(tempo, label("Tempo (BPM)"), std::list<std::string>{}));
    return rows;
}

// Tests the values in a fixed order and returns the first refusal only, so a user with two bad
// values meets them one after the other. The fallback of 0 in each read makes a missing value fail
// its check instead of passing unnoticed.
juce::String NewSessionDialog::checkFormat(const PropertyContainer& settings)
{
    const int channels = settings.getProperty<int>(channelFormat, 0);
    if (channels < 1 || channels > maximumChannels)
        return tr("Unsupported number of channels. Please choose a number between 1 and #MAX#")
            .replace("#MAX#", juce::String(maximumChannels));
    // Bars and beats divide by the numerator and the denominator; every time
    // text of the session divides by the rate and the tempo.
    const int numerator = settings.getProperty<int>(meterNumerator, 0);
    const int denominator = settings.getProperty<int>(meterDenominator, 0);
    if (numerator < 1 || denominator < 1)
        return tr("Unsupported meter. Please choose a numerator and a denominator of 1 or more");
    // The rate need not be one of the offered options: 11025 passes. The finite test is needed
    // because a comparison with NaN is false, so NaN would slip past the lower limit alone.
    const double rate = settings.getProperty<double>(sampleRate, 0.0);
    if (!std::isfinite(rate) || rate < 1.0)
        return tr("Unsupported sample rate. Please choose a sample rate above 0 Hz");
    const float beats = settings.getProperty<float>(tempo, 0.0f);
    if (!std::isfinite(beats) || beats <= 0.0f)
        return tr("Unsupported tempo. Please choose a tempo above 0 BPM");
    return {};
}

// An empty or relative location gives an empty File, which run takes as the sign to refuse it.
// With an absolute location and an empty name, the location itself becomes the session folder.
juce::File NewSessionDialog::sessionFolderOf(const PropertyContainer& settings)
{
    const auto parent = text(settings, location);
    if (!juce::File::isAbsolutePath(parent))
        return {};
    const auto name = text(settings, sessionName);
    return name.isEmpty() ? juce::File(parent) : juce::File(parent).getChildFile(name);
}

// Checks nothing itself; run calls it only after the format and the folder have passed. The
// fallbacks repeat the values of setDefaults, so the two should be changed together. The first
// track's colour is not a setting and keeps the default of NewSession.
NewSession NewSessionDialog::describe(const PropertyContainer& settings)
{
    NewSession session;
    session.name = text(settings, sessionName);
    // A session named "Mix" gets the view name "Mix" and the file name "Mix.session".
    session.viewName = session.name.replace(".session", "");
    session.sessionFilename = session.name + ".session";
    session.folder = sessionFolderOf(settings);
    session.format.createDefaultChannelMapping(settings.getProperty<int>(channelFormat, 2));
    session.format.sampleRate = settings.getProperty<double>(sampleRate, 48000.0);
    session.resolution = numberFormatOf(settings.getProperty<int>(resolution, 16));
    session.meterNumerator = settings.getProperty<int>(meterNumerator, 4);
    session.meterDenominator = settings.getProperty<int>(meterDenominator, 4);
    session.tempo = settings.getProperty<float>(tempo, 120.0f);
    return session;
}

std::optional<NewSession> NewSessionDialog::run(int number, juce::Component* parent)
{
    PropertyContainer settings;
    setDefaults(settings, number);
    // Loaded over the defaults, so remembered values win while the name stays the numbered one.
    if (auto* application = getApp(); application != nullptr && application->getUserSettings() != nullptr)
        application->loadPropertiesFromUserSettings(settings, settingsKey, storedKeys());
    const auto rows = buildRows(settings);

    for (;;)
    {
        const int result = showHook ? showHook(settings, rows)
                                    : PropertyEditor::showModalDialog(tr("New Session"), &settings, parent, rows,
                                                                      nullptr);
        if (result != PropertyEditor::confirmed)
            return std::nullopt;
        // Saved on each confirmation and ahead of the checks, so values that are then refused are
        // remembered too. A cancelled dialog stores nothing from that round.
        storeSettings(settings);

        if (const auto refusal = checkFormat(settings); refusal.isNotEmpty())
        {
            // OK goes back to the dialog with the entries kept; Cancel, or closing the box, ends
            // the run without a session.
            if (ask(tr("Unsupported Format"), refusal, {tr("OK"), tr("Cancel")}) == 0)
                continue;
            return std::nullopt;
        }
        const auto folder = sessionFolderOf(settings);
        // Has to come before the test for an existing folder, which needs a real path to look at.
        if (folder == juce::File())
        {
            if (ask(tr("Unsupported Location"), tr("Please choose a location given as a full folder path"),
                    {tr("OK"), tr("Cancel")})
                == 0)
                continue;
            return std::nullopt;
        }
        if (folder.exists())
        {
            // Yes (0) leaves the loop and uses the folder, No (1) returns to the dialog so another
            // name or location can be entered, and Cancel or closing the box (2) gives up. Yes
            // deletes nothing here; the steps below only create folders.
            const int answer = ask(tr("Overwrite warning!"),
                                   tr("The folder #SESSIONFOLDER# already exists. Do you want to overwrite the "
                                      "files in the folder?")
                                       .replace("#SESSIONFOLDER#", folder.getFullPathName()),
                                   {tr("Yes"), tr("No"), tr("Cancel")});
            if (answer == 1)
                continue;
            if (answer != 0)
                return std::nullopt;
        }
        break;
    }

    auto session = describe(settings);
    // Missing parent folders are created along the way, so the default location need not exist
    // before the first session. An existing folder counts as success, which is what the Yes answer
    // above relies on.
    if (const auto made = session.folder.createDirectory(); made.failed())
        BaseApplication::reportError(made.getErrorMessage());
    // The results are dropped on purpose: a failure here neither stops the session nor is
    // reported.
    for (const char* child : {"Audio Files", "Peak Files"})
        (void)session.folder.getChildFile(child).createDirectory();
    return session;
}
} // namespace velk
