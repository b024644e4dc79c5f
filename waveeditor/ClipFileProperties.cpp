// The "Edit File Properties" dialog of the clip view and its timer dialog.

#include "waveeditor/ClipFileProperties.h"
#include "waveeditor/MetaImageEditor.h"

#include "core/PropertyRepresentations.h"
#include "formats/Metadata.h"
#include "ui/properties/TabbedPropertyEditor.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/TimeString.h"
#include "ui/widgets/WidgetSupport.h"
#include "waveeditor/ClipDocumentView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace velk
{
using widgets::tr;
namespace md = files::metadata;

namespace
{
// Tells defaultOf which value a field starts with when its id has no default of its own. It plays
// no part in writing, where accepts goes by the id.
enum class Kind
{
    Text,
    Int,
    Float,
    Position,
    Timer
};

struct EditedField
{
    int id;
    Kind kind;
};

// Lists the fields in the order the session loads and writes them. The loops walk runs of
// consecutive ids, so an id added inside a run becomes an edited field by itself, while one
// outside them needs its own line here.
std::vector<EditedField> buildFields()
{
    std::vector<EditedField> fields;
    for (int id = md::Title; id <= md::TrackNumber; ++id)
        fields.push_back({id, Kind::Text});
    fields.push_back({md::MeterNumerator, Kind::Int});
    fields.push_back({md::MeterDenominator, Kind::Int});
    fields.push_back({md::Tempo, Kind::Float});
    fields.push_back({md::MidiKey, Kind::Int});
    fields.push_back({md::FineTuning, Kind::Float});
    fields.push_back({md::NumberOfBeats, Kind::Int});
    fields.push_back({md::LoopKey, Kind::Int});
    for (int id = md::BextDescription; id <= md::BextOriginationTime; ++id)
        fields.push_back({id, Kind::Text});
    fields.push_back({md::BextTimeReference, Kind::Position});
    for (int id = md::CartTitle; id <= md::CartEndTime; ++id)
        fields.push_back({id, Kind::Text});
    fields.push_back({md::CartUserDefined, Kind::Text});
    fields.push_back({md::CartUrl, Kind::Text});
    // The run goes from the first usage id through the last value id, so it covers both timer
    // groups and relies on the usage ids coming first.
    for (int id = md::CartTimerUsage; id < md::CartTimerValue + md::NumberOfCartTimers; ++id)
        fields.push_back({id, Kind::Timer});
    return fields;
}

const std::vector<EditedField>& editedFields()
{
    static const std::vector<EditedField> fields = buildFields();
    return fields;
}

// The value shown when the clip lacks the id; none for the loop key.
Variant defaultOf(int id, Kind kind, const audio::AudioClip& clip)
{
    // Ids with a default of their own come first; the kind decides for the rest. An Int or Float
    // field without a case here would get an empty Variant, which the session leaves out of its
    // values.
    switch (id)
    {
        case md::MeterNumerator:
        case md::MeterDenominator: return Variant(4);
        case md::Tempo: return Variant(120.0f);
        case md::MidiKey: return Variant(69);
        case md::FineTuning: return Variant(0.0f);
        case md::NumberOfBeats: return Variant(0);
        case md::LoopKey: return {};
        // The cart title and artist start from the clip's Title and Artist. They count as shown,
        // not as edited, so writeBack leaves them out of the clip until the text is changed.
        case md::CartTitle: return Variant(clip.getProperty<std::string>(md::Title, std::string()));
        case md::CartArtist: return Variant(clip.getProperty<std::string>(md::Artist, std::string()));
        default: break;
    }
    switch (kind)
    {
        case Kind::Text: return Variant(std::string());
        case Kind::Position: return Variant(0ULL);
        case Kind::Timer: return Variant(0u);
        default: return {};
    }
}

// A loop key above 0 is shown in the octave of the loop key list.
Variant shownLoopKey(const Variant& value)
{
    // Folds the key into 60 to 71, the range loopKeyChoices offers, and keeps its pitch: 50 gives
    // 50 % 12 + 60 = 62, a D. Zero passes unchanged because it is the Unpitched entry.
    if (value.isType<int>() && value.get<int>() > 0)
        return Variant(value.get<int>() % 12 + 60);
    return value;
}

bool sameValue(const Variant& a, const Variant& b)
{
    return a.toBinary() == b.toBinary();
}

// Any type other than int, float or double, including a string or an empty Variant, gives nullopt,
// which accepts treats as a refusal.
std::optional<double> numberOf(const Variant& v)
{
    if (v.isType<int>())
        return double(v.get<int>());
    if (v.isType<float>())
        return double(v.get<float>());
    if (v.isType<double>())
        return v.get<double>();
    return std::nullopt;
}

const char* const pitchNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// A stopwatch for the timer button.
const char timerIcon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96\" height=\"96\" viewBox=\"0 0 96 96\">"
    "<circle cx=\"48\" cy=\"54\" r=\"34\" fill=\"none\" stroke=\"#c3c6cc\" stroke-width=\"7\"/>"
    "<rect x=\"40\" y=\"6\" width=\"16\" height=\"9\" rx=\"2\" fill=\"#c3c6cc\"/>"
    "<rect x=\"45\" y=\"13\" width=\"6\" height=\"9\" fill=\"#c3c6cc\"/>"
    "<path d=\"M48 54 L48 32\" stroke=\"#eeac18\" stroke-width=\"6\" stroke-linecap=\"round\"/>"
    "<path d=\"M48 54 L63 62\" stroke=\"#eeac18\" stroke-width=\"6\" stroke-linecap=\"round\"/>"
    "</svg>";

using Rows = std::list<std::shared_ptr<BasePropertyRepresentation>>;

std::shared_ptr<BasePropertyRepresentation> text(int id, const char* label, std::list<std::string> suggestions = {})
{
    return std::make_shared<TextEditorRepresentation>(id, tr(label).toStdString(), suggestions);
}

std::shared_ptr<BasePropertyRepresentation> header(const char* label)
{
    return std::make_shared<HeaderRepresentation>(tr(label).toStdString());
}

// The timer dialog uses these settings both to print and to parse positions, so the two formats
// must stay the same.
TimeFormatSettings timerFormat()
{
    TimeFormatSettings settings;
    settings.timeMode = hourMinSecMs;
    settings.beatsPerMinute = 120.0;
    settings.beatsPerBar = 4;
    settings.sampleOffset = 0;
    return settings;
}
} // namespace

// The values of the dialog ----------------------------------------------------

FilePropertiesSession::FilePropertiesSession(std::shared_ptr<audio::AudioClip> c) : clip(std::move(c))
{
    // Loads a working copy, so that edits stay out of the clip until writeBack. An empty value is
    // not set at all, so a clip without a loop key has none in values either.
    for (const auto& field : editedFields())
    {
        Variant value = clip->hasProperty(field.id) ? clip->getVariant(field.id) : defaultOf(field.id, field.kind, *clip);
        if (field.id == md::LoopKey)
            value = shownLoopKey(value);
        if (!value.isEmpty())
            values.setProperty(field.id, value, false);
    }
    // shown remembers what the dialog started from. writeBack compares values with it, which keeps
    // a default that was displayed but never edited out of the clip.
    shown = values;
    // Registered last, so that a change in the clip finds both containers filled.
    clip->PropertyContainer::addListener(this);
}

// The clip is shared and may outlive the session, so the listener must be taken off before the
// session goes.
FilePropertiesSession::~FilePropertiesSession()
{
    clip->PropertyContainer::removeListener(this);
}

const std::vector<int>& FilePropertiesSession::getEditedIds()
{
    static const std::vector<int> ids = [] {
        std::vector<int> out;
        for (const auto& field : editedFields())
            out.push_back(field.id);
        return out;
    }();
    return ids;
}

// Decides whether writeBack may put a value into the clip. Meter and tempo must be finite and at
// least 1, so a tempo of 0.5 is refused; fine tuning may be any finite number, negative ones
// included. Other ids pass unchecked.
bool FilePropertiesSession::accepts(int id, const Variant& value)
{
    if (id == md::MeterNumerator || id == md::MeterDenominator || id == md::Tempo)
    {
        const auto n = numberOf(value);
        return n && std::isfinite(*n) && *n >= 1.0;
    }
    if (id == md::FineTuning)
    {
        const auto n = numberOf(value);
        return n && std::isfinite(*n);
    }
    return true;
}

// Brings changes made to the clip elsewhere into the dialog. writing is set while writeBack stores
// the dialog's own values, so these do not come back as foreign changes.
void FilePropertiesSession::propertyChanged(int id, const Variant& value)
{
    if (writing)
        return;
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
    {
        take(id, value);
        return;
    }
    // A change made by a task reaches the dialog on the message thread.
    juce::MessageManager::callAsync([id, value, alive = std::weak_ptr<bool>(alive), this] {
        // The session may be destroyed before this callback runs. The weak pointer tells, and the
        // session is not touched unless the lock succeeds.
        if (alive.lock() != nullptr)
            take(id, value);
    });
}

// Adopts a value from the clip as both the displayed and the reference one, so the next writeBack
// does not take it for an edit. It replaces an unwritten edit of the same field. Empty values and
// ids the dialog does not edit are ignored.
void FilePropertiesSession::take(int id, const Variant& value)
{
    const auto& ids = getEditedIds();
    if (std::find(ids.begin(), ids.end(), id) == ids.end() || value.isEmpty())
        return;
    const Variant showing = id == md::LoopKey ? shownLoopKey(value) : value;
    shown.setProperty(id, showing, false);
    values.setProperty(id, showing, true);
}

// Writes the edited values to the clip and returns their ids. A field counts as edited when it
// differs from shown or is absent there. A clip's loop key of 50 is shown as 62: while the dialog
// still holds 62 the clip keeps its 50, and picking 64 writes 64.
std::set<int> FilePropertiesSession::writeBack()
{
    std::set<int> written;
    writing = true;
    for (int id : getEditedIds())
    {
        if (!values.hasProperty(id))
            continue;
        const Variant value = values.getVariant(id);
        if (shown.hasProperty(id) && sameValue(shown.getVariant(id), value))
            continue;
        if (!accepts(id, value))
        {
            // A refused value is replaced by the last one shown, and its id is not reported as
            // written.
            if (shown.hasProperty(id))
                values.setProperty(id, shown.getVariant(id), true);
            continue;
        }
        clip->setProperty(id, value, true);
        // The written value becomes the new reference, so a second call without further edits
        // writes nothing.
        shown.setProperty(id, value, false);
        written.insert(id);
    }
    writing = false;
    return written;
}

namespace fileproperties
{
// Names the keys 12 to 120 by pitch and octave, with v / 12 as the octave. Key 69 has 69 % 12 = 9
// and 69 / 12 = 5 and reads A5; the list runs from C1 to C10.
std::vector<std::tuple<int, std::string>> midiKeyChoices()
{
    std::vector<std::tuple<int, std::string>> choices;
    for (int v = 12; v <= 120; ++v)
        choices.emplace_back(v, (tr(pitchNames[v % 12]) + juce::String(v / 12)).toStdString());
    return choices;
}

// Offers 0 and a single octave, named without an octave number. shownLoopKey must fold into this
// same range, or a clip's key would match no entry.
std::vector<std::tuple<int, std::string>> loopKeyChoices()
{
    std::vector<std::tuple<int, std::string>> choices{{0, tr("Unpitched").toStdString()}};
    for (int v = 60; v <= 71; ++v)
        choices.emplace_back(v, tr(pitchNames[v % 12]).toStdString());
    return choices;
}

// These are suggestions for the category field, not a limit: accepts lets any other text through.
const std::vector<std::string>& cartCategories()
{
    static const std::vector<std::string> list = {"ALL", "BED", "BIT", "COM", "CON", "DAY", "EB",  "EFX", "SND", "FIL",
                                                  "ID",  "INT", "JIN", "LIN", "LOG", "MAG", "MUS", "NET", "NEW", "PRO",
                                                  "PSA", "SEG", "SHW", "SPO", "SPR", "STG", "STK", "SWP", "TST", "TMP"};
    return list;
}

// Packs up to four bytes of the text into one number, first byte lowest. Further bytes are dropped
// and missing ones stay zero. "AB" has the bytes 0x41 and 0x42 and gives 0x4241. An empty text
// gives 0, which the timer dialog reads as a timer that is off.
uint32_t packTimerId(const std::string& utf8)
{
    uint32_t id = 0;
    // Going through uint8_t keeps a byte above 0x7f from being sign-extended into the higher bytes
    // where char is signed.
    for (size_t i = 0; i < std::min<size_t>(4, utf8.size()); ++i)
        id |= uint32_t(uint8_t(utf8[i])) << (8 * i);
    return id;
}

// Reverses packTimerId, lowest byte first, and stops at the first zero byte: 0x4241 gives "AB" and
// 0 gives an empty string.
std::string unpackTimerId(uint32_t id)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
    {
        const char c = char((id >> (8 * i)) & 0xff);
        if (c == 0)
            break;
        out.push_back(c);
    }
    return out;
}

// showFilePropertiesDialog picks its titles from this list by index, so the order must match the
// pages there. The names are translated on the first call and kept from then on.
const std::vector<juce::String>& pageNames()
{
    static const std::vector<juce::String> names = {tr("File tag information"), tr("Images"),
                                                    tr("Tempo and key settings"), tr("Broadcast Wave"), "Cart"};
    return names;
}
} // namespace fileproperties

// The timer dialog ---------------------------------------------------------------

TimerSettingsComponent::TimerSettingsComponent(PropertyContainer& store, double sampleRate)
    : properties(store), rate(sampleRate)
{
    setName(tr("Timer Settings"));
    idLabel = std::make_unique<juce::Label>("idLabel", tr("ID"));
    position = std::make_unique<juce::Label>("position", tr("Position"));
    addAndMakeVisible(*idLabel);
    addAndMakeVisible(*position);
    const auto settings = timerFormat();
    // A timer is on when its id is not 0; the properties hold no separate flag. The position is
    // shown even for a timer that is off.
    for (int i = 0; i < md::NumberOfCartTimers; ++i)
    {
        const auto id = properties.getProperty<unsigned int>(md::CartTimerUsage + i, 0u);
        const auto pos = properties.getProperty<unsigned int>(md::CartTimerValue + i, 0u);
        auto& toggle = toggles[size_t(i)];
        toggle = std::make_unique<juce::ToggleButton>(tr("Enable timer") + " " + juce::String(i + 1));
        toggle->setToggleState(id != 0, juce::dontSendNotification);
        toggle->addListener(this);
        addAndMakeVisible(*toggle);
        auto& idEditor = idEditors[size_t(i)];
        idEditor = std::make_unique<juce::TextEditor>("id" + juce::String(i + 1));
        if (id != 0)
            idEditor->setText(juce::String::fromUTF8(fileproperties::unpackTimerId(id).c_str()), false);
        addAndMakeVisible(*idEditor);
        auto& positionEditor = positionEditors[size_t(i)];
        positionEditor = std::make_unique<juce::TextEditor>("position" + juce::String(i + 1));
        positionEditor->setText(
            TimeString::format(rate > 0.0 ? int64_t(pos) : 0, std::max(rate, 1.0), settings, false), false);
        addAndMakeVisible(*positionEditor);
    }
    // Needs the toggles and both sets of editors, so it runs after the loop has created them.
    updateControls();
    okButton = std::make_unique<juce::TextButton>(tr("OK"));
    cancelButton = std::make_unique<juce::TextButton>(tr("Cancel"));
    for (auto* b : {okButton.get(), cancelButton.get()})
    {
        b->addListener(this);
        addAndMakeVisible(*b);
    }
}

TimerSettingsComponent::~TimerSettingsComponent()
{
    for (auto& toggle : toggles)
        toggle->removeListener(this);
    okButton->removeListener(this);
    cancelButton->removeListener(this);
}

void TimerSettingsComponent::updateControls()
{
    for (size_t i = 0; i < toggles.size(); ++i)
    {
        const bool on = toggles[i]->getToggleState();
        idEditors[i]->setEnabled(on);
        positionEditors[i]->setEnabled(on);
    }
}

// Writes all timers into the container given to the constructor and returns their ids, changed or
// not. showCartTimerSettings passes the session's values, so the clip itself is not touched here.
std::set<int> TimerSettingsComponent::store()
{
    std::set<int> ids;
    const auto settings = timerFormat();
    for (int i = 0; i < md::NumberOfCartTimers; ++i)
    {
        const auto s = size_t(i);
        // Switching a timer off stores id 0 and so drops its text, while its position is still
        // stored.
        const uint32_t id =
            toggles[s]->getToggleState() ? fileproperties::packTimerId(idEditors[s]->getText().toStdString()) : 0u;
        properties.setProperty(md::CartTimerUsage + i, Variant((unsigned int)id), true);
        int64_t pos = 0;
        TimeString::parse(positionEditors[s]->getText(), rate, settings, pos, false);
        // A negative position is raised to 0 first, as the conversion to unsigned would turn it
        // into a huge number.
        properties.setProperty(md::CartTimerValue + i, Variant((unsigned int)(uint64_t(std::max<int64_t>(pos, 0)))),
                               true);
        ids.insert(md::CartTimerUsage + i);
        ids.insert(md::CartTimerValue + i);
    }
    return ids;
}

void TimerSettingsComponent::buttonClicked(juce::Button* button)
{
    if (button == okButton.get())
    {
        // The ids are kept before the modal state ends, because showCartTimerSettings reads them
        // once its loop returns.
        stored = store();
        exitModalState(1);
    }
    else if (button == cancelButton.get())
        exitModalState(0);
    else
        updateControls();
}

// Closing the window counts as Cancel: nothing is stored.
void TimerSettingsComponent::userTriedToCloseWindow()
{
    exitModalState(0);
}

void TimerSettingsComponent::paint(juce::Graphics& g)
{
    if (auto* theme = BaseTheme::of(*this))
        theme->paintBackground(g, getWidth(), getHeight());
    else
        g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
}

void TimerSettingsComponent::resized()
{
    // Controls are cut to the area inside a 16 pixel margin. At the 452 by 384 set by
    // showCartTimerSettings that area ends at x 436 and y 368, so the position editors are 140
    // wide and the buttons start at y 344.
    const auto content = getLocalBounds().reduced(16);
    const auto place = [&](juce::Component& c, int x, int y, int w, int h) {
        c.setBounds(juce::Rectangle<int>(x, y, w, h).getIntersection(content));
    };
    place(*idLabel, 156, 16, 132, 24);
    place(*position, 296, 16, 132, 24);
    for (int i = 0; i < md::NumberOfCartTimers; ++i)
    {
        const int y = 48 + 32 * i;
        place(*toggles[size_t(i)], 16, y, 132, 24);
        place(*idEditors[size_t(i)], 156, y, 132, 24);
        place(*positionEditors[size_t(i)], 296, y, std::max(0, content.getRight() - 296), 24);
    }
    const int y = content.getBottom() - 24;
    place(*okButton, 16, y, 112, 24);
    place(*cancelButton, 16 + 112 + 8, y, 112, 24);
}

// The dialogs of the view ----------------------------------------------------------

void ClipDocumentView::showFilePropertiesDialog()
{
    // The old dialog goes first, because its pages were given a pointer into the session that the
    // next line replaces.
    filePropertiesDialog.reset();
    filePropertiesSession = std::make_unique<FilePropertiesSession>(clip);
    auto* values = &filePropertiesSession->getValues();
    filePropertiesDialog = std::make_unique<TabbedPropertyEditor>();
    auto& dialog = *filePropertiesDialog;
    dialog.setSize(720, 600);
    const auto& pages = fileproperties::pageNames();

    dialog.addPage(pages[0], values,
                   {text(md::Title, "Title"), text(md::Artist, "Artist"), text(md::Album, "Album"),
                    text(md::PublicationDate, "Publication date"), text(md::Genre, "Genre"),
                    text(md::Copyright, "Copyright"), text(md::Description, "Description"), text(md::Isrc, "ISRC"),
                    text(md::TrackNumber, "Track number")});

    auto* images = new MetaImageEditor(*clip);
    images->setSize(600, 400);
    dialog.addPage(images);

    // These rows set no limits on meter, tempo and tuning; the check comes in writeBack through
    // accepts.
    dialog.addPage(pages[2], values,
                   {header("Tempo and Meter Settings"), text(md::MeterNumerator, "Meter numerator"),
                    text(md::MeterDenominator, "Meter demoninator"), text(md::Tempo, "Tempo (BPM)"),
                    header("ACID Loop Settings"), text(md::NumberOfBeats, "Number of beats in loop"),
                    std::make_shared<MultipleChoiceRepresentation<int>>(md::LoopKey, tr("Loop key").toStdString(),
                                                                        fileproperties::loopKeyChoices()),
                    header("MIDI Sampler Settings"),
                    std::make_shared<MultipleChoiceRepresentation<int>>(md::MidiKey, tr("MIDI Key").toStdString(),
                                                                        fileproperties::midiKeyChoices()),
                    text(md::FineTuning, "Fine tuning")});

    const double rate = clip->getAudioFormat().sampleRate;
    dialog.addPage(pages[3], values,
                   {text(md::BextDescription, "Description"), text(md::BextOriginator, "Originator"),
                    text(md::BextOriginatorReference, "Originator reference"),
                    text(md::BextOriginationDate, "Origination date"),
                    text(md::BextOriginationTime, "Origination time"),
                    std::make_shared<TimeCodeRepresentation>(md::BextTimeReference, tr("Time reference").toStdString(),
                                                             rate > 0.0 ? rate : 48000.0)});

    std::list<std::string> categories(fileproperties::cartCategories().begin(), fileproperties::cartCategories().end());
    ClipDocumentView* view = this;
    dialog.addPage(pages[4], values,
                   {text(md::CartTitle, "Title"), text(md::CartArtist, "Artist"), text(md::CartCutId, "Cut ID"),
                    text(md::CartClientId, "Client ID"), text(md::CartCategory, "Category", categories),
                    text(md::CartClassification, "Classification"), text(md::CartOutCue, "Out Cue"),
                    text(md::CartStartDate, "Start date (yyyy/mm/dd)"),
                    text(md::CartStartTime, "Start time (hh:mm:ss)"), text(md::CartEndDate, "End date (yyyy/mm/dd)"),
                    text(md::CartEndTime, "End time (hh:mm:ss)"), text(md::CartUserDefined, "User defined text"),
                    text(md::CartUrl, "URL"),
                    std::make_shared<ButtonRepresentation>(
                        timerIcon, int(std::strlen(timerIcon)), [view] { view->showCartTimerSettings(); },
                        tr("Timer settings").toStdString(), tr("Edit timers").toStdString())});

    FloatingDesktopWindow::showWindow(&dialog, this, tr("Edit File Properties"), false);
    dialog.addListener(this);
}

// Opened by the button on the Cart page. It edits the session's values, so without a session there
// is nothing to show.
void ClipDocumentView::showCartTimerSettings()
{
    if (filePropertiesSession == nullptr)
        return;
    const double rate = clip->getAudioFormat().sampleRate;
    auto timers = std::make_unique<TimerSettingsComponent>(filePropertiesSession->getValues(), rate);
    timers->setOpaque(true);
    timers->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    timers->centreWithSize(452, 384);
    timers->setVisible(true);
    timers->toFront(true);
    timers->setAlwaysOnTop(true);
#if JUCE_MODAL_LOOPS_PERMITTED
    // Other messages are handled while this loop runs, so the properties dialog may be gone
    // afterwards and is checked again before its ids are extended.
    const int result = timers->runModalLoop();
#else
    const int result = 0;
#endif
    // The timers reach the clip with the dialog's Apply or OK, as the cart
    // group's changes.
    if (result == 1 && filePropertiesDialog != nullptr)
        filePropertiesDialog->changedPropertyIds.insert(timers->stored.begin(), timers->stored.end());
}
} // namespace velk
