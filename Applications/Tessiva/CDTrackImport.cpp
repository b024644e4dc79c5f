/*
 * Lets the user pick a CD drive or disc image, lists its tracks in a table and opens the clips
 * imported from it as documents. The functions in cd wrap libcdio and hand plain Track values to
 * the dialog, which keeps them in tracks; table rows are indexes into that vector, so painting,
 * selection and cell texts depend on it. Extracting and playing are passed on to
 * getDocumentParts(), which receives the dialog itself. Imported clips are taken from
 * importedClips once the modal loop has ended, while the dialog object still exists.
 */
#include "Applications/Tessiva/CDTrackImport.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "document/AudioClip.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/TimeString.h"
#include "ui/widgets/WidgetSupport.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>

namespace velk
{
using widgets::tr;

namespace cd
{
namespace
{
// libcdio writes its complaints to standard error; a missing drive is
// normal here.
void quietLog(cdio_log_level_t, const char*) {}

// The log handler is global to libcdio, so it is installed by a constructor that runs once for the
// process.
struct Quiet
{
    Quiet() { cdio_log_set_handler(quietLog); }
};

void beQuiet()
{
    // A function-local static is built on the first call only, and that is thread-safe in C++.
    // Both functions below that talk to libcdio call this first, so neither depends on the other
    // having run.
    static Quiet quiet;
}
} // namespace

juce::String formatSectors(long sectors)
{
    // One sector holds 588 sample frames and 75 sectors make a second, so 4500 sectors become
    // 2,646,000 samples, which is one minute at 44,100 Hz. The widening to 64 bits comes before
    // the multiplication because long has only 32 bits on some platforms. Negative counts are
    // shown as zero.
    TimeFormatSettings clock;
    clock.timeMode = hourMinSecMs;
    return TimeString::format(int64_t(std::max(0L, sectors)) * samplesPerSector, 44100.0, clock, true);
}

juce::StringArray listDevices()
{
    beQuiet();
    juce::StringArray names;
    // The result is an array of C strings ended by a null pointer, or null when there is nothing
    // to list. It belongs to the caller, so the names are copied before the array is freed.
    if (char** devices = cdio_get_devices(DRIVER_DEVICE))
    {
        for (char** device = devices; *device != nullptr; ++device)
            names.add(juce::String::fromUTF8(*device));
        cdio_free_device_list(devices);
    }
    return names;
}

// An empty optional means that no disc could be opened or its track numbers not read; an empty
// vector means that the disc was read but no track had a usable range. Callers show the "no disc"
// message only for the first case.
std::optional<std::vector<Track>> readTracks(const juce::String& source)
{
    beQuiet();
    // DRIVER_UNKNOWN leaves it to libcdio to find the fitting driver, which is why an image file
    // works here as well as a device. From here on each way out has to destroy the handle.
    CdIo_t* disc = cdio_open(source.toRawUTF8(), DRIVER_UNKNOWN);
    if (disc == nullptr)
        return std::nullopt;
    std::vector<Track> tracks;
    const track_t first = cdio_get_first_track_num(disc);
    const track_t count = cdio_get_num_tracks(disc);
    // This must come before the loop: the invalid marker is 255 and track_t has 8 bits, so with
    // both values invalid the counter could never reach 510 and the loop would not end.
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK)
    {
        cdio_destroy(disc);
        return std::nullopt;
    }
    // The first track need not be number 1: with first 3 and count 4 the loop visits 3, 4, 5 and
    // 6.
    for (track_t i = first; i < first + count; ++i)
    {
        Track track;
        track.number = i;
        track.audio = cdio_get_track_format(disc, i) == TRACK_FORMAT_AUDIO;
        track.firstSector = cdio_get_track_lsn(disc, i);
        track.lastSector = cdio_get_track_last_lsn(disc, i);
        // Tracks without a proper range are left out, so sectors() is at least 1 for each track
        // returned. A skipped track also makes the row index differ from number minus one.
        if (track.firstSector == CDIO_INVALID_LSN || track.lastSector == CDIO_INVALID_LSN
            || track.lastSector < track.firstSector)
            continue;
        tracks.push_back(track);
    }
    cdio_destroy(disc);
    return tracks;
}
} // namespace cd

ExtractCDAudioComponent::ExtractCDAudioComponent(audio::AudioIO* io, std::optional<juce::StringArray> given)
    : audioIO(io), sources(given ? *given : cd::listDevices())
{
    setName(tr("Import CD Audio"));

    deviceLabel.setName("deviceLabel");
    deviceLabel.setText(tr("CD-ROM Device:"), juce::dontSendNotification);
    addAndMakeVisible(deviceLabel);

    deviceComboBox.setName("deviceComboBox");
    deviceComboBox.setTooltip(tr("Choose a device from the list of available CD-ROM devices"));
    deviceComboBox.setTextWhenNoChoicesAvailable(tr("(no devices found)"));
    if (sources.isEmpty())
        deviceComboBox.setTextWhenNothingSelected(tr("(no devices found)"));
    // Item ids start at 1 because a combo box uses id 0 for "nothing selected". getSelectedSource
    // takes the 1 off again.
    for (int i = 0; i < sources.size(); ++i)
        deviceComboBox.addItem(sources[i], i + 1);
    deviceComboBox.addListener(this);
    addAndMakeVisible(deviceComboBox);

    extractButton.setName("extractButton");
    extractButton.setButtonText(tr("Extract"));
    extractButton.addListener(this);
    addAndMakeVisible(extractButton);

    cancelButton.setName("cancelButton");
    cancelButton.setButtonText(tr("Cancel"));
    cancelButton.addListener(this);
    addAndMakeVisible(cancelButton);

    playButton.setTooltip(tr("Play selected track(s)"));
    playButton.setIcon(images::create("Play"));
    playButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    playButton.addListener(this);
    addAndMakeVisible(playButton);

    pauseButton.setTooltip(tr("Pause playback"));
    pauseButton.setIcon(images::create("Pause"));
    pauseButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    pauseButton.addListener(this);
    addAndMakeVisible(pauseButton);

    // Shown while tracks are read, over the button row.
    statusBar.addListener(this);
    // addChildComponent adds the bar without making it visible, unlike addAndMakeVisible.
    addChildComponent(statusBar);

    trackTable.setName("trackTable");
    trackTable.setModel(this);
    noDiscLabel.setName("noDiscLabel");
    noDiscLabel.setJustificationType(juce::Justification::centred);
    // The label lies over the table, so clicks have to pass through it to the rows beneath.
    noDiscLabel.setInterceptsMouseClicks(false, false);
    trackTable.setMultipleSelectionEnabled(true);
    auto& header = trackTable.getHeader();
    const int flags = juce::TableHeaderComponent::defaultFlags;
    // Columns appear in the order they are added, which is not the order of their ids: duration
    // has id 5 but stands third. getCellText goes by id, so the order can change here alone.
    header.addColumn("#", numberColumn, 30, 30, -1, flags);
    header.addColumn(tr("Track type"), typeColumn, 120, 30, -1, flags);
    header.addColumn(tr("Duration"), durationColumn, 120, 30, -1, flags);
    header.addColumn(tr("Begin"), beginColumn, 120, 30, -1, flags);
    header.addColumn(tr("End"), endColumn, 120, 30, -1, flags);
    addAndMakeVisible(trackTable);
    addChildComponent(noDiscLabel);
    setSize(600, 480);
}

ExtractCDAudioComponent::~ExtractCDAudioComponent()
{
    // Nothing may run on the pool once the dialog's members go.
    pool.stop();
    statusBar.removeListener(this);
    deviceComboBox.removeListener(this);
    trackTable.setModel(nullptr);
}

juce::String ExtractCDAudioComponent::getSelectedSource() const
{
    const int id = deviceComboBox.getSelectedId();
    return id >= 1 && id <= sources.size() ? sources[id - 1] : juce::String();
}

void ExtractCDAudioComponent::showTracksOfSelectedDevice()
{
    // Cleared first, so that a failed read or an empty selection leaves no rows of the previous
    // disc behind.
    tracks.clear();
    if (const auto source = getSelectedSource(); source.isNotEmpty())
    {
        if (auto read = cd::readTracks(source))
            tracks = std::move(*read);
        else
        {
            const auto message = tr("No disc found in #DEVICE#").replace("#DEVICE#", source);
            statusBar.statusTextLabel.setText(message, juce::dontSendNotification);
            noDiscLabel.setText(message, juce::dontSendNotification);
        }
    }
    noDiscLabel.setVisible(tracks.empty() && noDiscLabel.getText().isNotEmpty() && getSelectedSource().isNotEmpty());
    // The selection is held as row numbers, which would otherwise carry over to unrelated tracks
    // of the new disc.
    trackTable.deselectAllRows();
    trackTable.updateContent();
    trackTable.repaint();
}

// The selected rows come as a sorted set, so tracks are returned in table order, not in the order
// they were clicked. Data tracks are included; the audio flag tells them apart.
std::vector<cd::Track> ExtractCDAudioComponent::getSelectedTracks() const
{
    std::vector<cd::Track> selected;
    const auto rows = trackTable.getSelectedRows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i] >= 0 && rows[i] < static_cast<int>(tracks.size()))
            selected.push_back(tracks[static_cast<size_t>(rows[i])]);
    return selected;
}

void ExtractCDAudioComponent::comboBoxChanged(juce::ComboBox*)
{
    showTracksOfSelectedDevice();
}

void ExtractCDAudioComponent::buttonClicked(juce::Button* button)
{
    try
    {
        if (button == &cancelButton)
            finish();
        else if (button == &extractButton)
            getDocumentParts().extractCdTracks(*this);
        else if (button == &playButton || button == &pauseButton)
            getDocumentParts().playCdTrack(*this, button == &playButton);
    }
    catch (const NotBuiltYet& missing)
    {
        // Caught here so that a function that is not available ends in an alert and the dialog
        // stays open, instead of the exception leaving the button callback.
        BaseApplication::reportError(juce::String::fromUTF8(missing.what()));
    }
}

void ExtractCDAudioComponent::cancelButtonClicked(ProgressStatusBar*)
{
    finish();
}

void ExtractCDAudioComponent::userTriedToCloseWindow()
{
    finish();
}

// The shared way out for the Cancel button, the status bar's cancel and the window's close button.
// Leaving the modal state lets runModalLoop return in showCdTrackImportDialog; when the dialog is
// not modal it is merely hidden.
void ExtractCDAudioComponent::finish()
{
    setVisible(false);
    if (isCurrentlyModal(false))
        exitModalState(0);
}

void ExtractCDAudioComponent::paint(juce::Graphics& g)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
    else
        g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

// Sizes are clamped so that a very small window gives empty bounds rather than negative ones. At
// 600 by 480 the inner area is 568 by 448, the table starts at 56 with height 364, and the buttons
// stand at 436 with height 28.
void ExtractCDAudioComponent::resized()
{
    constexpr int margin = 16;
    const int innerWidth = std::max(0, getWidth() - 2 * margin);
    const int innerHeight = std::max(0, getHeight() - 2 * margin);
    const int rowHeight = std::min(innerHeight, 24);
    const int labelWidth = std::min(innerWidth, 148);
    deviceLabel.setBounds(margin, margin, labelWidth, rowHeight);
    deviceComboBox.setBounds(margin + labelWidth, margin, innerWidth - labelWidth, rowHeight);

    const int tableTop = margin + rowHeight + margin;
    const int buttonHeight = std::min(std::max(0, margin + innerHeight - tableTop), 28);
    const int buttonTop = margin + innerHeight - buttonHeight;
    trackTable.setBounds(margin, tableTop, innerWidth, std::max(0, buttonTop - margin - tableTop));

    const int extractWidth = std::min(innerWidth, 112);
    extractButton.setBounds(margin, buttonTop, extractWidth, buttonHeight);
    const int cancelLeft = margin + extractWidth + margin;
    cancelButton.setBounds(cancelLeft, buttonTop, std::clamp(margin + innerWidth - cancelLeft, 0, 112), buttonHeight);
    const int right = margin + innerWidth;
    const int pauseWidth = std::min(innerWidth, 32);
    pauseButton.setBounds(right - pauseWidth, buttonTop, pauseWidth, buttonHeight);
    const int playWidth = std::min(right - pauseWidth - margin, 32);
    // Play ends exactly where pause begins, at 520 and 552 for a width of 600, so their connected
    // edges meet.
    playButton.setBounds(right - pauseWidth - std::max(0, playWidth), buttonTop, std::max(0, playWidth), buttonHeight);

    // The top 28 pixels are left free so that the column headers stay visible above the message.
    noDiscLabel.setBounds(trackTable.getBounds().withTrimmedTop(std::min(trackTable.getHeight(), 28)));
    const int barHeight = std::min(getHeight(), statusBar.getHeight());
    statusBar.setBounds(0, getHeight() - barHeight, getWidth(), barHeight);
}

int ExtractCDAudioComponent::getNumRows()
{
    return static_cast<int>(tracks.size());
}

void ExtractCDAudioComponent::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    g.fillAll(trackTable.findColour(selected ? int(BaseTheme::highlightColourId) : int(juce::ListBox::backgroundColourId)));
}

juce::String ExtractCDAudioComponent::getCellText(int row, int column) const
{
    if (row < 0 || row >= static_cast<int>(tracks.size()))
        return {};
    const auto& track = tracks[static_cast<size_t>(row)];
    switch (column)
    {
    case numberColumn: return juce::String(row + 1);
    case typeColumn: return track.audio ? tr("Audio") : tr("Data");
    case durationColumn: return cd::formatSectors(track.sectors());
    case beginColumn: return cd::formatSectors(track.firstSector);
    // lastSector is inclusive, so one is added to show where the track stops. A track with sectors
    // 0 to 14999 lasts 15000 sectors and ends at 3 minutes 20 seconds, the same position at which
    // a track starting at 15000 begins.
    case endColumn: return cd::formatSectors(track.lastSector + 1);
    default: return {};
    }
}

void ExtractCDAudioComponent::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool)
{
    g.setColour(juce::Colours::white);
    g.setFont(14.0f);
    g.drawText(getCellText(row, column), 4, 0, width - 8, height, juce::Justification::centredLeft, true);
}

void showCdTrackImportDialog(MainWindowContent& content)
{
    auto* application = getApp();
    ExtractCDAudioComponent dialog(application != nullptr ? application->audioIO.get() : nullptr);
    // Selected without notification, so comboBoxChanged does not run and the tracks are read by
    // the explicit call that follows. With no sources, id 1 matches no item and the table stays
    // empty.
    dialog.deviceComboBox.setSelectedId(1, juce::dontSendNotification);
    dialog.showTracksOfSelectedDevice();
    dialog.setSize(600, 480);
    dialog.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    dialog.setOpaque(true);
    dialog.setVisible(true);
    dialog.toFront(true);
    dialog.centreWithSize(600, 480);
#if JUCE_MODAL_LOOPS_PERMITTED
    dialog.runModalLoop();
#endif
    // Copies the shared pointers, so the clips are held here independently of the dialog's own
    // list.
    const auto clips = dialog.importedClips;
    for (const auto& clip : clips)
    {
        if (clip == nullptr)
            continue;
        const auto name = juce::String::fromUTF8(
            clip->getProperty<std::string>(audio::AudioClip::TitleProperty, std::string()).c_str());
        try
        {
            content.addDocument(getShellParts().clipViewFromClip(clip, name));
        }
        catch (const NotBuiltYet& missing)
        {
            BaseApplication::reportError(juce::String::fromUTF8(missing.what()));
            // Stops at the first failure, so the user gets one alert and not one for each
            // remaining clip. Documents already added stay open.
            break;
        }
    }
}
} // namespace velk
