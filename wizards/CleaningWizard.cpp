/*
 * Builds the wizard's pages and connects their widgets to the one CleaningSession they share.
 * Pages change the session directly through its clip, its restoration chain and its queued tasks,
 * and a 100 ms timer hands over what those tasks reported, then refreshes the page being shown.
 * The way forward runs from importing or recording to restoration and then to a CD or to files.
 * Export choices travel through the wizard's settings: leaving the files page stores them, and
 * entering the progress page reads them to start the run, so that order of leaving and entering
 * has to hold.
 */
#include "wizards/CleaningWizard.h"

#include "core/Anchor.h"
#include "captions/AnchorListEditor.h"
#include "core/Localization.h"
#include "document/ClipEdits.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/OverviewScrollBar.h"
#include "ui/widgets/ProgressStatusBar.h"
#include "ui/widgets/TimeRuler.h"
#include "ui/widgets/ZoomScrollBar.h"
#include "waveeditor/ClipEditor.h"
#include "engine/ui/ChainEditor.h"
#include "engine/ui/EngineAlerts.h"
#include "formats/MediaFileFormatManager.h"
#include "recording/CdDialogs.h"
#include "recording/RecorderComponent.h"
#include "ui/themes/BuiltInImages.h"
#include "wizards/LogTable.h"
#include "workspace/MediaFileBrowser.h"
#include "workspace/NativeFileChooser.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace velk::wizards
{
// When set, this replaces the detection dialog. It receives the default pause, track length and
// threshold by reference, may change them, and returns whether a detection should be queued.
std::function<bool(float&, float&, float&)> CleaningWizard::detectionDialogHook;

namespace
{
// Translated text arrives as UTF-8 bytes, and going through fromUTF8 keeps characters outside
// ASCII intact. The temporary string lives until the end of the statement, long enough for JUCE to
// copy it.
juce::String tr(const std::string& text)
{
    return juce::String::fromUTF8(localization::translate(text).c_str());
}

void alert(const juce::String& message)
{
    audio::showWarningAlert(tr("Sorry, an error occurred :("), message);
}

// A page that follows the session while it is shown.
class CleaningPage : public WizardPage
{
public:
    CleaningPage(CleaningWizard& w, int id, const juce::String& name) : WizardPage(id), wizard(w) { setName(name); }
    // Called by the wizard's timer about ten times a second for the current page, so an override
    // must stay cheap and must cope with nothing having changed. Pages that show no session state
    // keep this empty body.
    virtual void refresh() {}

protected:
    CleaningWizard& wizard;
};

// A tile's picture: the named built-in image in white on a dark field.
juce::Image tilePicture(const char* icon)
{
    // The picture has the size ChoicePage gives its tiles, 296 by 216. The icon is 80 wide and
    // starts at 108, which centres it because 108 + 80 + 108 = 296.
    juce::Image image(juce::Image::ARGB, 296, 216, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff1c1c22));
    // An icon name that yields no drawable leaves the plain dark field instead of failing.
    // Recolouring touches just the black parts, so an icon drawn in another colour keeps it.
    if (auto drawable = images::create(icon))
    {
        drawable->replaceColour(juce::Colours::black, juce::Colours::white);
        drawable->drawWithin(g, juce::Rectangle<float>(108.0f, 44.0f, 80.0f, 80.0f), juce::RectanglePlacement::centred,
                             0.9f);
    }
    return image;
}

// Two tiles side by side under a header line, each leading to a page.
class ChoicePage : public CleaningPage, public juce::Button::Listener
{
public:
    ChoicePage(CleaningWizard& w, int id, const juce::String& name, const juce::String& question,
               const juce::String& left, const char* leftIcon, int leftPage, const juce::String& right,
               const char* rightIcon, int rightPage, int back, std::set<int> available)
        : CleaningPage(w, id, name), header({}, question), leftTile(left, left), rightTile(right, right),
          leftTarget(leftPage), rightTarget(rightPage), backId(back), availableIds(std::move(available))
    {
        header.setName("header");
        header.setFont(juce::Font(20.0f));
        header.setJustificationType(juce::Justification::centred);
        leftTile.setName(left);
        rightTile.setName(right);
        leftTile.picture = tilePicture(leftIcon);
        rightTile.picture = tilePicture(rightIcon);
        for (auto* b : {&leftTile, &rightTile})
        {
            addAndMakeVisible(b);
            b->addListener(this);
        }
        addAndMakeVisible(header);
    }
    void resized() override
    {
        const int w = getWidth(), h = getHeight();
        header.setBounds(w / 2 - 316, h / 2 - 152, 632, 24);
        leftTile.setBounds(w / 2 - 316, h / 2 - 100, 296, 216);
        rightTile.setBounds(w / 2 + 16, h / 2 - 100, 296, 216);
    }
    // The page listens to its two tiles and nothing else, so a button that is not the left one
    // must be the right one. A third button would need a test of its own here.
    void buttonClicked(juce::Button* b) override { wizard.goTo(b == &leftTile ? leftTarget : rightTarget); }
    int getBackPageId() override { return backId; }
    std::set<int> getIdsOfAvailablePages() override { return availableIds; }

protected:
    juce::Label header;
    TileButton leftTile, rightTile;

private:
    int leftTarget, rightTarget, backId;
    std::set<int> availableIds;
};

// The bold page header, left-aligned and vertically centred unless told.
void styleHeader(juce::Label& header, juce::Justification justification = juce::Justification::centredLeft)
{
    header.setName("headerLabel");
    header.setFont(juce::Font(24.0f, juce::Font::bold));
    header.setJustificationType(justification);
    header.setEditable(false);
    // Without the label's default inset the text starts exactly at the left edge of its bounds,
    // which the pages choose themselves.
    header.setBorderSize({});
}

// The first page: record from an analog source or import files.
class StartPage : public ChoicePage
{
public:
    explicit StartPage(CleaningWizard& w)
        : ChoicePage(w, CleaningWizard::startPage, tr("Import"), tr("What do you want to do?"),
                     tr("Record from analog source"), "Waveform", CleaningWizard::recordPage, tr("Import audio files"),
                     "Import", CleaningWizard::importPage, -1, {CleaningWizard::importPage, CleaningWizard::recordPage})
    {
        styleHeader(header);
        // The base class named the tiles after their translated captions. These fixed names
        // replace them, so a lookup by component name gives the same result in any language.
        leftTile.setName("recordButton");
        rightTile.setName("importFilesButton");
        for (auto* b : {&leftTile, &rightTile})
            b->setTooltip({});
    }
};

// The media file browser on the wizard's engine: Next appends the selected
// files in list order, a double click or Return appends one file and moves on.
class ImportPage : public CleaningPage, public MediaFileBrowser::Listener
{
public:
    explicit ImportPage(CleaningWizard& w)
        : CleaningPage(w, CleaningWizard::importPage, "Import files"), browser(&w.getFormats(), w.getAudioIO())
    {
        styleHeader(header);
        browser.setMultipleSelectionEnabled(true);
        browser.addListener(this);
        addAndMakeVisible(header);
        addAndMakeVisible(browser);
    }
    ~ImportPage() override { browser.removeListener(this); }
    void resized() override
    {
        header.setBounds(8, 8, getWidth() - 24, 24);
        browser.setBounds(16, 40, getWidth() - 32, getHeight() - 56);
    }
    bool onNextPage() override
    {
        // Taken before any import: a failure's alert runs the message loop,
        // which may refresh the list under the rows.
        const auto rows = browser.getFileList().getSelectedRows();
        std::vector<juce::File> chosen;
        for (int i = 0; i < rows.size(); ++i)
            if (const juce::File file = browser.getRowFile(rows[i]); !file.isDirectory())
                chosen.push_back(file);
        // One unreadable file does not stop the others: its alert is shown and the loop goes on.
        // The page is left even if no file was chosen or an import failed.
        for (const auto& file : chosen)
            importOne(file);
        return true;
    }
    void fileSelected(const juce::File& file) override
    {
        importOne(file);
        wizard.goTo(CleaningWizard::restorationPage);
    }
    // Leaving the page ends a preview.
    void deactivated() override { browser.stopPreview(); }
    int getNextPageId() override { return CleaningWizard::restorationPage; }
    int getBackPageId() override { return CleaningWizard::startPage; }
    std::set<int> getIdsOfAvailablePages() override { return {CleaningWizard::startPage, CleaningWizard::restorationPage}; }

private:
    // A success means that the audio is queued, not that it is already in the clip. The next page
    // can therefore open while the clip is still empty, and its activated() has to allow for that.
    void importOne(const juce::File& file)
    {
        std::string error;
        if (!wizard.getSession().importFile(std::filesystem::path(file.getFullPathName().toStdString()), error))
            alert(juce::String::fromUTF8(error.c_str()));
    }

    juce::Label header{{}, tr("Which files would you like to import?")};
    MediaFileBrowser browser;
};

// The embedded recorder, aimed at the clip's end while the page is shown;
// leaving the page (Next, Back or a step) inserts the recording there.
class RecordPage : public CleaningPage
{
public:
    explicit RecordPage(CleaningWizard& w)
        : CleaningPage(w, CleaningWizard::recordPage, "Record"),
          header({}, tr("Please choose your audio source and record your tracks")),
          recorder(w.getAudioIO(), w.getUserSettings(), w.getSession().getClip())
    {
        styleHeader(header, juce::Justification::centred);
        recorder.setName("recorder");
        recorder.setEmbedded(true);
        addAndMakeVisible(header);
        // Shown only with the page: showing it arms the engine for metering.
        addChildComponent(recorder);
    }
    void resized() override
    {
        const int w = getWidth(), h = getHeight(), rh = recorder.getHeight();
        header.setBounds(8, (h - rh) / 2, w - 16, 24);
        recorder.setTopLeftPosition((w - recorder.getWidth()) / 2, (h - rh) / 2 + 24);
    }
    void activated() override
    {
        auto* engine = wizard.getAudioIO();
        recorder.host = this;
        if (engine != nullptr)
            engine->setRecordedSampleCount(0);
        // The insert position is set only while no recording is running or paused. Coming back in
        // any other state leaves the position and range that the recorder is already working with.
        if (engine == nullptr || engine->getRecordingState() == audio::RecordingState::Idle)
        {
            recorder.insertPosition = wizard.getSession().getClip()->getLength();
            recorder.selectionRange = {0, 0};
        }
        recorder.setVisible(true);
    }
    void deactivated() override
    {
        auto& clip = *wizard.getSession().getClip();
        // The length has to be read before the commit, because it serves as the insert position
        // and as the base for measuring what was inserted. With 441000 samples before and 529200
        // after, the session is told of 88200 samples at 441000; when nothing was recorded the
        // length passed is 0.
        const long long before = clip.getLength();
        // What a queued import appended meanwhile stays in front of the recording.
        if (recorder.host == this)
            recorder.insertPosition = before;
        recorder.commit(false);
        recorder.setVisible(false);
        // Only a commit that inserted audio marks a new piece.
        wizard.getSession().recordingInserted(before, clip.getLength() - before);
    }
    int getNextPageId() override { return CleaningWizard::restorationPage; }
    int getBackPageId() override { return CleaningWizard::startPage; }
    std::set<int> getIdsOfAvailablePages() override { return {CleaningWizard::startPage, CleaningWizard::restorationPage}; }

private:
    juce::Label header;
    recording::RecorderComponent recorder;
};

// The page where the clip is repaired and split into tracks. Widgets write straight into the
// session's chain or clip, and updateControls() reads the state back, so the session stays the
// single source of what is shown. Buttons and keys share runCommand() for editing, and refresh()
// picks up what background tasks changed in the meantime.
class RestorationPage : public CleaningPage,
                        public juce::Button::Listener,
                        public juce::Slider::Listener,
                        public ClipEditor::Listener,
                        public ZoomScrollBar::Listener,
                        public IconButton::DropDownListener,
                        public audio::ApplyProcessorComponent::TargetListener,
                        public juce::ApplicationCommandTarget
{
public:
    explicit RestorationPage(CleaningWizard& w)
        : CleaningPage(w, CleaningWizard::restorationPage, "Repair"), editor(w.getAudioIO()),
          chainEditor(w.getPluginFormats(), w.getKnownPlugins(), w.getSession().getUserChain())
    {
        // On a page lower than the pieces need, they keep their heights
        // and scroll.
        scroller.setName("restorationScroller");
        // The false keeps the viewport from deleting the content, which is a member of this page
        // and is destroyed with it.
        scroller.setViewedComponent(&content, false);
        scroller.setScrollBarsShown(true, false, false, false);
        addAndMakeVisible(scroller);
        editor.setName("clipEditor");
        content.addAndMakeVisible(editor);
        content.addAndMakeVisible(ruler);
        createEditingButtons();
        trackLabel.setName("trackListLabel");
        chainEditor.setName("processingChain");
        chainEditor.applyWindowListener = this;
        chainLabel.setFont(juce::Font(15.0f));
        chainLabel.setJustificationType(juce::Justification::centredLeft);
        for (auto* c : std::initializer_list<juce::Component*>{&trackLabel, &trackList, &chainLabel, &chainEditor})
            content.addAndMakeVisible(c);
        // Shown while the clip's tasks run; they are not cancelled from here.
        progress.setName("progressBar");
        progress.cancelButton.setVisible(false);
        content.addChildComponent(progress);
        // The row order is click, crackle, clip, noise, hum, which is not the order of the
        // processors in the chain. The same indices are used by the texts, the sliders, the arrays
        // in updateControls() and both change handlers, so a row can be moved only by changing
        // them together.
        const char* names[] = {"clickSwitch", "crackleSwitch", "clipSwitch", "noiseSwitch", "humSwitch"};
        const char* texts[] = {"Taskel (%)", "Vorrel (%)", "Brevin (%)", "Quorin (%)", "Molvar (%)"};
        for (int i = 0; i < 5; ++i)
        {
            switches[i].setButtonText(tr(texts[i]));
            switches[i].setName(names[i]);
            switches[i].addListener(this);
            content.addAndMakeVisible(switches[i]);
        }
        const char* sliderNames[] = {"clickSlider", "crackleSlider", "clipSlider", "noiseSlider"};
        for (int i = 0; i < 4; ++i)
        {
            sliders[i].setName(sliderNames[i]);
            sliders[i].setSliderStyle(juce::Slider::LinearHorizontal);
            sliders[i].setRange(0.0, 100.0, 0.1);
            sliders[i].setTextBoxStyle(juce::Slider::TextBoxRight, false, 40, 20);
            sliders[i].setTextValueSuffix("");
            sliders[i].addListener(this);
            content.addAndMakeVisible(sliders[i]);
        }
        hum50.setName("hum50Button");
        hum60.setName("hum60Button");
        // The two buttons join into one control but do not toggle by themselves. A click sets the
        // hum processor's parameter, and updateControls() then lights the button that matches it.
        hum50.setConnectedEdges(juce::Button::ConnectedOnRight);
        hum60.setConnectedEdges(juce::Button::ConnectedOnLeft);
        for (auto* b : {&hum50, &hum60})
            b->addListener(this);
        content.addAndMakeVisible(hum50);
        content.addAndMakeVisible(hum60);
        content.addAndMakeVisible(overview);
        zoomBar.setName("zoomBar");
        zoomBar.addListener(this);
        content.addAndMakeVisible(zoomBar);
        editor.setContent(w.getSession().getClip());
        // The page inherits several listener interfaces; the cast names the one that is meant for
        // the editor.
        editor.addListener(static_cast<ClipEditor::Listener*>(this));
        ruler.attachEditor(&editor);
        overview.attachEditor(&editor);
        trackList.attach(&editor);
        // Comes last because it reads the processors and the editor to fill widgets that must
        // already be set up.
        updateControls();
    }
    // Takes the helpers off the editor while all of them still exist. Member destruction starts
    // after this body, and by then nothing should refer to a neighbour that may be gone.
    ~RestorationPage() override
    {
        chainEditor.closeAllEditors();
        trackList.attach(nullptr);
        ruler.attachEditor(nullptr);
        overview.attachEditor(nullptr);
        editor.removeListener(static_cast<ClipEditor::Listener*>(this));
        // The engine is shared with the import browser and the recorder, so its source is
        // disconnected only if this editor is the one playing. The engine may also be null.
        if (auto* io = editor.getAudioIO(); io != nullptr && editor.ownsPlayback())
            io->disconnectSource();
    }

    // Overview on top; the editor with its ruler and zoom bar, the transport
    // band and the repair rows on the left; the track list and the chain on
    // the right. Later pieces shrink first on a small page.
    // The overview, margins, repair rows, transport band, ruler and zoom bar,
    // and room for the editor.
    static constexpr int minimumContentHeight = 40 + 32 + 164 + 44 + 24 + 20 + 120;

    void resized() override
    {
        scroller.setBounds(getLocalBounds());
        // The fixed pieces take 324 pixels and the editor gets the rest. A page 600 high leaves
        // 276 for the editor; a page 300 high gets content of the minimum 444, which scrolls and
        // leaves the editor 120.
        const int height = std::max(getHeight(), minimumContentHeight);
        // The size is set twice on purpose. The first call lets the viewport decide whether it
        // needs its vertical scroll bar, and only then does the visible width used by the second
        // call take that bar into account.
        content.setSize(getWidth(), height);
        // Without the room a shown scroll bar takes.
        content.setSize(scroller.getMaximumVisibleWidth(), height);
        auto area = content.getLocalBounds();
        overview.setBounds(area.removeFromTop(std::min(area.getHeight(), 40)));
        area.reduce(16, 16);
        auto right = area.removeFromRight(std::min(area.getWidth(), 336));
        right.removeFromLeft(std::min(right.getWidth(), 16));
        auto bottom = area.removeFromBottom(std::min(area.getHeight(), 164));
        auto rightBottom = right.removeFromBottom(std::min(right.getHeight(), 164));
        auto transport = area.removeFromBottom(std::min(area.getHeight(), 44));
        ruler.setBounds(area.removeFromTop(std::min(area.getHeight(), 24)));
        zoomBar.setBounds(area.removeFromBottom(std::min(area.getHeight(), 20)));
        editor.setBounds(area);
        // The right column repeats the strips cut from the left one: 164 for the rows, 44 for the
        // transport, 24 for the ruler and 20 for the zoom bar. That way the track list has the
        // same top and height as the editor, and a strip changed on one side must be changed on
        // the other.
        right.removeFromBottom(std::min(right.getHeight(), 44));
        trackLabel.setBounds(right.removeFromTop(std::min(right.getHeight(), 24)));
        auto splitRow = right.removeFromBottom(std::min(right.getHeight(), 20));
        trackList.setBounds(right);
        addSplit.setBounds(splitRow.removeFromLeft(std::min(splitRow.getWidth(), 32)));
        removeSplit.setBounds(splitRow.removeFromLeft(std::min(splitRow.getWidth(), 32)));

        transport.removeFromTop(std::min(transport.getHeight(), 8));
        // The buttons and gaps of this row add up to 520 pixels: 224, 16, 96, 16, 88, 16 and 64.
        // On a narrower page the last ones shrink, down to no width, instead of running into the
        // right column.
        auto row = transport.removeFromTop(std::min(transport.getHeight(), 28));
        const auto place = [&row](juce::Component& c, int width) { c.setBounds(row.removeFromLeft(std::min(row.getWidth(), width))); };
        for (auto* b : {&previousTrack, &rewind, &playButton, &pauseButton, &stopButton, &forward, &nextTrack})
            place(*b, 32);
        row.removeFromLeft(std::min(row.getWidth(), 16));
        for (auto* b : {&cutButton, &copyButton, &pasteButton})
            place(*b, 32);
        row.removeFromLeft(std::min(row.getWidth(), 16));
        place(undoButton, 44);
        place(redoButton, 44);
        row.removeFromLeft(std::min(row.getWidth(), 16));
        place(analyseNoise, 32);
        place(redetect, 32);

        // Five rows of 32 use 160 of the 164 pixels. The hum row has no slider, so its space goes
        // to the two frequency buttons and, behind them, to the progress bar.
        for (int i = 0; i < 5; ++i)
        {
            auto line = bottom.removeFromTop(std::min(bottom.getHeight(), 32)).reduced(0, 4);
            switches[i].setBounds(line.removeFromLeft(std::min(line.getWidth(), 120)));
            if (i < 4)
                sliders[i].setBounds(line);
            else
            {
                line.removeFromLeft(std::min(line.getWidth(), 8));
                hum50.setBounds(line.removeFromLeft(std::min(line.getWidth(), 64)));
                hum60.setBounds(line.removeFromLeft(std::min(line.getWidth(), 64)));
                line.removeFromLeft(std::min(line.getWidth(), 8));
                progress.setBounds(line.withSizeKeepingCentre(line.getWidth(), std::min(line.getHeight(), 24)));
            }
        }
        chainLabel.setBounds(rightBottom.removeFromTop(std::min(rightBottom.getHeight(), 24)));
        chainEditor.setBounds(rightBottom);
    }

    audio::BaseAudioProcessor& repair(CleaningSession::ChainIndex index) { return wizard.getSession().getRepair(index); }
    bool active(CleaningSession::ChainIndex index) { return !wizard.getSession().getRestorationChain().isBypassed(index); }

    // Copies the session's state into the widgets. Nothing here may notify, since the listeners
    // would write the value back: sliders snap to steps of 0.1, so a stored -0.5 shown as 4.2
    // would return to the clip processor as -0.504.
    void updateControls()
    {
        using S = CleaningSession;
        auto& click = repair(S::clickRepairIndex);
        auto& clip = repair(S::clipRepairIndex);
        auto& noise = repair(S::noiseRepairIndex);
        auto& hum = repair(S::humRepairIndex);
        // Click and crackle live in one processor and are switched by its parameters 2 and 0,
        // because bypassing it would turn off both. The other three repairs have a processor each
        // and are switched by the chain's bypass flags, so on means not bypassed.
        const bool on[] = {click.getParameterValue(2) > 0.5f, click.getParameterValue(0) > 0.5f,
                           active(S::clipRepairIndex), active(S::noiseRepairIndex), active(S::humRepairIndex)};
        for (int i = 0; i < 5; ++i)
            switches[i].setToggleState(on[i], juce::dontSendNotification);
        // These are the inverses of the formulas in sliderValueChanged() and must change along
        // with them. A clip parameter of -3 gives -3 * -100 / 12 = 25, and a noise parameter of 3
        // gives (3 / 6 + 1) * 50 = 75.
        const double values[] = {click.getParameterValue(3), click.getParameterValue(1),
                                 clip.getParameterValue(0) * -100.0 / 12.0,
                                 (noise.getParameterValue(0) / 6.0 + 1.0) * 50.0};
        for (int i = 0; i < 4; ++i)
        {
            sliders[i].setEnabled(on[i]);
            sliders[i].setValue(values[i], juce::dontSendNotification);
        }
        hum50.setEnabled(on[4]);
        hum60.setEnabled(on[4]);
        // The exact comparison works because buttonClicked() writes precisely 50 or 60. With a
        // different value in the processor neither button is lit.
        hum50.setToggleState(hum.getParameterValue(0) == 50.0f, juce::dontSendNotification);
        hum60.setToggleState(hum.getParameterValue(0) == 60.0f, juce::dontSendNotification);
        updateTransport();
        updateEditingButtons();
    }
    // Undo and redo follow the clip's history, paste the clipboard.
    void updateEditingButtons()
    {
        const auto& document = wizard.getSession().getClip();
        undoButton.setEnabled(!document->getUndoNames().empty());
        redoButton.setEnabled(!document->getRedoNames().empty());
        // The clipboard can be one shared through setClipboard(), so its content may change
        // without this page being told. That is why refresh() asks again on each tick.
        pasteButton.setEnabled(wizard.getClipboard().getContent().isType<audio::AudioClip>());
    }
    // The buttons show the state of this editor's playback.
    void updateTransport()
    {
        const auto state = editor.getPlaybackState();
        playButton.setToggleState(state == audio::PlaybackState::Playing, juce::dontSendNotification);
        pauseButton.setToggleState(state == audio::PlaybackState::Paused, juce::dontSendNotification);
        stopButton.setToggleState(state == audio::PlaybackState::Stopped, juce::dontSendNotification);
    }
    void refresh() override
    {
        // The list re-reads the splits when they changed (tasks change them
        // on the clip's worker).
        auto latest = wizard.getSession().getTracks();
        // The sizes are compared first because std::equal reads as many elements from shownTracks
        // as latest has, and a shorter shownTracks would be read past its end. Comparing the ends
        // as well catches a clip that grew behind its last split.
        const bool changed = latest.size() != shownTracks.size() ||
                             !std::equal(latest.begin(), latest.end(), shownTracks.begin(), [](const auto& a, const auto& b) {
                                 return a.title == b.title && a.range.start == b.range.start && a.range.end == b.range.end;
                             });
        if (changed)
        {
            shownTracks = std::move(latest);
            trackList.updateSortedList();
            trackList.getTable().updateContent();
            trackList.repaint();
        }
        // The task the clip runs now, with its status text and progress.
        const auto running = wizard.getSession().getClip()->getRunningTasks();
        if (running.empty())
            progress.setVisible(false);
        else
        {
            const auto& task = *running.front();
            progress.statusTextLabel.setText(juce::String::fromUTF8(task.getStatusText().c_str()), juce::dontSendNotification);
            // Task progress is in percent while the bar expects 0 to 1, so 42 becomes 0.42. The
            // clamp keeps a value outside 0 to 100 from reaching the bar.
            progress.progress = std::clamp(double(task.getProgress()) / 100.0, 0.0, 1.0);
            progress.setVisible(true);
        }
        updateTransport();
        updateEditingButtons();
    }
    // Each visit learns the noise profile again from the whole clip (an empty
    // selection: the clip as it is when the task runs, after the imports
    // queued before it).
    void activated() override
    {
        // After a first import the clip can still be empty while its audio waits in the queue. The
        // busy test covers that case, and the estimate is queued behind the import. An empty, idle
        // clip has nothing to learn from and queues none.
        if (wizard.getSession().getClip()->getLength() > 0 || wizard.getSession().isBusy())
            wizard.getSession().startNoiseEstimation(true, Selection());
        updateControls();
        refresh();
    }
    // Leaving the page lets go of its playback.
    void deactivated() override
    {
        if (auto* io = editor.getAudioIO(); io != nullptr && editor.ownsPlayback())
            io->disconnectSource();
        updateTransport();
    }

    void sliderValueChanged(juce::Slider* s) override
    {
        using S = CleaningSession;
        const double v = s->getValue();
        if (s == &sliders[0])
            repair(S::clickRepairIndex).setParameterValue(3, float(v));
        else if (s == &sliders[1])
            repair(S::clickRepairIndex).setParameterValue(1, float(v));
        else if (s == &sliders[2])
        {
            // Maps 0 to 100 onto 0 to -12, so 25 becomes -3. Parameters 0 and 1 are kept equal,
            // and updateControls() reads back just the first, so setting one without the other
            // would go unnoticed on this page.
            const float t = float(v / 100.0) * -12.0f;
            repair(S::clipRepairIndex).setParameterValue(0, t);
            repair(S::clipRepairIndex).setParameterValue(1, t);
        }
        else if (s == &sliders[3])
            repair(S::noiseRepairIndex).setParameterValue(0, float(v / 50.0 - 1.0) * 6.0f);
    }
    // Handles all the page's buttons and ends in updateControls(), which puts the widgets back in
    // line with the session. Buttons that do not toggle themselves, such as play or 50 Hz, get
    // their lit state from there.
    void buttonClicked(juce::Button* b) override
    {
        using S = CleaningSession;
        auto& chain = wizard.getSession().getRestorationChain();
        if (b == &switches[0])
            repair(S::clickRepairIndex).setParameterValue(2, b->getToggleState() ? 1.0f : 0.0f);
        else if (b == &switches[1])
            repair(S::clickRepairIndex).setParameterValue(0, b->getToggleState() ? 1.0f : 0.0f);
        else if (b == &switches[2])
            chain.setBypassed(S::clipRepairIndex, !b->getToggleState());
        else if (b == &switches[3])
            chain.setBypassed(S::noiseRepairIndex, !b->getToggleState());
        else if (b == &switches[4])
            chain.setBypassed(S::humRepairIndex, !b->getToggleState());
        else if (b == &hum50 || b == &hum60)
            repair(S::humRepairIndex).setParameterValue(0, b == &hum50 ? 50.0f : 60.0f);
        else if (b == &analyseNoise)
            wizard.getSession().startNoiseEstimation(false, editor.getSelection());
        else if (b == &redetect)
            askForDetection();
        else if (b == &previousTrack || b == &nextTrack)
            goToNeighbour(b == &nextTrack);
        else if (b == &rewind || b == &forward)
        {
            // A step is a fifth of a second, 8820 samples at 44.1 kHz. The buttons repeat at 25 ms
            // while held, so the cursor moves through roughly eight seconds of audio per second.
            // setCursor() stops it at both ends.
            const double rate = wizard.getSession().getFormat().sampleRate;
            const auto shift = (long long)(b == &rewind ? rate / -5.0 : rate / 5.0);
            setCursor(editor.getCursorPosition() + shift);
        }
        else if (b == &addSplit)
            wizard.getSession().getClip()->addAnchor(
                std::make_shared<Anchor>(AnchorType::TrackSplit, editor.getCursorPosition()), true);
        else if (b == &removeSplit)
        {
            // The rows that moved up are not taken for the next removal.
            trackList.deleteCurrentSelection();
            trackList.getTable().deselectAllRows();
        }
        else if (b == &playButton)
            play();
        else if (b == &pauseButton || b == &stopButton)
        {
            if (auto* io = editor.getAudioIO())
                b == &pauseButton ? io->pause() : io->stopPlayback();
        }
        else if (b == &cutButton)
            runCommand(0x10013);
        else if (b == &copyButton)
            runCommand(0x10014);
        else if (b == &pasteButton)
            runCommand(0x10015);
        else if (b == &undoButton)
            runCommand(0x10011);
        else if (b == &redoButton)
            runCommand(0x10012);
        updateControls();
    }

    // The parameters start at their defaults every time.
    void askForDetection()
    {
        float pause = 2.0f, track = 20.0f, threshold = -30.0f;
        // The hook gets the final word: if it returns false nothing is queued, and in both cases
        // the dialog is skipped.
        if (CleaningWizard::detectionDialogHook)
        {
            if (CleaningWizard::detectionDialogHook(pause, track, threshold))
                wizard.getSession().startTrackDetection(pause, track, threshold);
            return;
        }
        auto* box = new juce::AlertWindow(tr("Automatic Track Splitting"), {}, juce::MessageBoxIconType::NoIcon, this);
        box->addTextEditor("pause", "2.0", tr("Minimum pause duration (s)"));
        box->addTextEditor("track", "20.0", tr("Minimum track duration (s)"));
        box->addTextEditor("threshold", "-30.0", tr("Silence threshold (dB)"));
        box->addButton(tr("OK"), 1, juce::KeyPress(juce::KeyPress::returnKey));
        box->addButton(tr("Cancel"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
        // The dialog does not block, so the page can be destroyed while the box is open. The safe
        // pointer becomes null then, and the callback returns before it touches the page.
        juce::Component::SafePointer<RestorationPage> self(this);
        box->enterModalState(true, juce::ModalCallbackFunction::create([self, box](int result) {
                                 if (self == nullptr || result != 1)
                                     return;
                                 // The box can be read here because JUCE deletes it after its
                                 // callbacks have run. An emptied field or a value that is not
                                 // finite falls back to the default.
                                 const auto value = [box](const char* name, float fallback) {
                                     const auto text = box->getTextEditorContents(name).trim();
                                     const float v = text.getFloatValue();
                                     return text.isEmpty() || !std::isfinite(v) ? fallback : v;
                                 };
                                 // Durations below zero are raised to zero, so an entered pause of
                                 // -3 counts as 0. The threshold is passed on unclamped because
                                 // its usual values are negative.
                                 self->wizard.getSession().startTrackDetection(
                                     std::max(0.0f, value("pause", 2.0f)), std::max(0.0f, value("track", 20.0f)),
                                     value("threshold", -30.0f));
                             }),
                             true);
    }

    // Plays from the cursor through the whole restoration chain.
    void play()
    {
        juce::String error;
        // Hands over the shared chain itself, the object that the sliders and switches on this
        // page write to. Exports and the CD project work on copies made when they start.
        if (!editor.play(BaseEditor::PlayFromCursor, error, wizard.getSession().shareRestorationChain(), false))
            alert(error);
        updateTransport();
    }

    // The chain's panels preview the clip through the whole restoration chain.
    void previewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool) override { play(); }
    // Stops only what this editor plays.
    void stopPreviewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool) override
    {
        if (auto* io = editor.getAudioIO(); io != nullptr && editor.ownsPlayback())
            io->stopPlayback();
        updateTransport();
    }
    void bypassModeChanged(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor> processor, bool bypass) override
    {
        chainEditor.setBypassState(processor, bypass);
    }

    ClipEditor& getEditor() noexcept { return editor; }

    // Cursor and selection moves step by what one pixel of the editor spans.
    long long cursorStep() const
    {
        const auto view = editor.getViewRange();
        const int width = editor.getWidth();
        // With 441000 samples in view on 1000 pixels a step is 441 samples. At least one sample is
        // returned, so the arrow keys still move when a sample is wider than a pixel, and an
        // editor without a width does not cause a division by zero.
        return width <= 0 ? 1 : std::max<long long>(1, (view.end - view.start) / width);
    }
    void setCursor(long long position)
    {
        // The common gate for cursor moves: callers may pass positions before the start or past
        // the end, and the clamp puts them on the nearest edge.
        editor.setCursorPosition(std::clamp<long long>(position, 0, editor.getContentLength()), true, true);
    }

    // The keys of the editing commands, in the order they are listed.
    static const std::vector<std::pair<int, juce::KeyPress>>& commandKeys()
    {
        using K = juce::KeyPress;
        using M = juce::ModifierKeys;
        const int cmd = M::commandModifier, shift = M::shiftModifier;
        // The list is built once and serves both the command listing and the default keys. An id
        // added here also needs a case in runCommand(), which otherwise returns false for it.
        static const std::vector<std::pair<int, K>> keys{
            {0x10021, K(K::homeKey)},
            {0x10022, K(K::endKey)},
            {0x100BA, K(K::leftKey)},
            {0x100BB, K(K::rightKey)},
            {0x100BE, K(K::leftKey, cmd, 0)},
            {0x100BF, K(K::rightKey, cmd, 0)},
            {0x100C0, K(K::leftKey, shift, 0)},
            {0x100C1, K(K::rightKey, shift, 0)},
            {0x100C2, K(K::leftKey, shift | cmd, 0)},
            {0x100C3, K(K::rightKey, shift | cmd, 0)},
            {0x100C4, K(K::homeKey, shift, 0)},
            {0x100C5, K(K::endKey, shift, 0)},
            {0x10028, K('a', cmd, 0)},
            {0x10013, K('x', cmd, 0)},
            {0x10014, K('c', cmd, 0)},
            {0x10015, K('v', cmd, 0)},
            {0x10011, K('z', cmd, 0)},
            {0x10012, K('y', cmd, 0)},
            {0x10062, K(K::spaceKey)}};
        return keys;
    }

    // Ends the search for a command target here: a command that this page does not handle is not
    // passed on.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& ids) override
    {
        for (const auto& entry : commandKeys())
            ids.add(entry.first);
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        // The id doubles as the short name. An id missing from the table is still described, but
        // gets no default key.
        info.shortName = juce::String(id);
        info.description = {};
        info.categoryName = {};
        info.flags = 0;
        for (const auto& entry : commandKeys())
            if (entry.first == id)
                info.defaultKeypresses.add(entry.second);
    }
    bool perform(const InvocationInfo& info) override { return runCommand(info.commandID); }

    // The single entry for keys and editing buttons, so both act alike. The outer switch holds the
    // commands that act on the clip, the selection or playback; its default branch turns the rest
    // into a cursor target. Returns false for an unknown id, before anything has been changed.
    bool runCommand(int id)
    {
        auto& clip = *wizard.getSession().getClip();
        const long long cursor = editor.getCursorPosition(), step = cursorStep(), length = editor.getContentLength();
        // Stands for "refresh the controls afterwards" and not strictly for a change of the clip:
        // copying fills the clipboard, which enables paste, and playback changes the transport
        // buttons. Pure cursor moves clear it.
        bool edits = true;
        switch (id)
        {
            case 0x10011: clip.undo(1); break;
            case 0x10012: clip.redo(1); break;
            case 0x10013: clip.cut(editor.getSelection(), wizard.getClipboard(), true); break;
            case 0x10014: clip.copy(editor.getSelection(), wizard.getClipboard()); break;
            case 0x10015:
                clip.paste(editor.getSelection(), cursor, wizard.getClipboard(), audio::PasteMode::Insert, true);
                break;
            case 0x10028: editor.setSelection(Selection::fromTimeRange(0, length)); break;
            case 0x10062:
                if (editor.getPlaybackState() == audio::PlaybackState::Playing)
                    editor.getAudioIO()->stopPlayback();
                else
                    play();
                break;
            default:
            {
                edits = false;
                // Targets may lie outside the clip at this point. With the cursor at 100 and a
                // step of 441, moving left gives -341, which is clamped to 0 below.
                long long target = -1;
                bool extend = false;
                switch (id)
                {
                    case 0x10021: target = 0; break;
                    case 0x10022: target = length; break;
                    case 0x100BA: target = cursor - step; break;
                    case 0x100BB: target = cursor + step; break;
                    case 0x100BE: target = cursor - 20 * step; break;
                    case 0x100BF: target = cursor + 20 * step; break;
                    case 0x100C0: target = cursor - step, extend = true; break;
                    case 0x100C1: target = cursor + step, extend = true; break;
                    case 0x100C2: target = cursor - 20 * step, extend = true; break;
                    case 0x100C3: target = cursor + 20 * step, extend = true; break;
                    case 0x100C4: target = 0, extend = true; break;
                    case 0x100C5: target = length, extend = true; break;
                    default: return false;
                }
                // Extending does not pass through setCursor(), so it needs a clamp of its own.
                if (extend)
                    editor.modifySelectionToPosition(std::clamp<long long>(target, 0, length));
                else
                    setCursor(target);
            }
        }
        if (edits)
            updateControls();
        return true;
    }

    // The nearest anchor strictly before or after the cursor, else the
    // clip's start or end, centred and made the cursor.
    void goToNeighbour(bool next)
    {
        const auto& clip = *wizard.getSession().getClip();
        const auto anchor = clip.findAnchor(editor.getCursorPosition(), next ? SearchMode::Next : SearchMode::Previous);
        // Without an anchor in the wanted direction the move ends at the clip's end when going
        // forward and at 0 when going back, so the buttons also work on a clip without splits.
        const long long position = anchor != nullptr ? anchor->getPosition() : next ? clip.getLength() : 0;
        editor.centerViewAround(position);
        setCursor(position);
    }

    void viewChanged(ClipEditor*) override
    {
        updateZoomBar();
        overview.repaint();
    }
    void contentChanged(ClipEditor*) override
    {
        updateZoomBar();
        refresh();
    }
    void updateZoomBar()
    {
        const double length = double(std::max<long long>(0, wizard.getSession().getClip()->getLength()));
        const auto view = editor.getViewRange();
        // The ranges are in samples. They are assigned as plain fields, which tells no listener,
        // so a scroll that arrives through scrollViewChanged() and changes the view does not come
        // back here as another scroll.
        zoomBar.totalRange = {0.0, length};
        zoomBar.visibleRange = {double(view.start), double(std::max(view.end, view.start))};
        zoomBar.homeRange = {0.0, length};
        zoomBar.repaint();
    }
    void scrollViewChanged(ZoomScrollBar*, juce::Range<double> range) override
    {
        // The bar works in fractions, the editor in whole samples; the cast drops the fraction.
        editor.setViewTimeRange({(long long)range.getStart(), (long long)range.getEnd()});
    }
    void dropDownButtonClicked(juce::Button* b) override
    {
        if (b == &undoButton || b == &redoButton)
        {
            wizard.showUndoRedoSelection(b, *wizard.getSession().getClip(),
                                         b == &undoButton ? UndoRedoMode::undo : UndoRedoMode::redo);
            updateControls();
        }
    }

    int getNextPageId() override { return CleaningWizard::exportChoicePage; }
    int getBackPageId() override { return CleaningWizard::startPage; }
    std::set<int> getIdsOfAvailablePages() override
    {
        return {CleaningWizard::startPage, CleaningWizard::exportChoicePage};
    }

private:
    void createEditingButtons()
    {
        struct Spec
        {
            IconButton* button;
            const char* name;
            const char* icon;
            int edges;
        };
        constexpr int l = juce::Button::ConnectedOnLeft, r = juce::Button::ConnectedOnRight,
                      t = juce::Button::ConnectedOnTop;
        // A button's edges are marked as connected where it touches a neighbour in resized(), so
        // each group looks like one bar. The two split buttons are also joined at the top, as they
        // sit directly under the track list. Reordering buttons in the layout means changing the
        // edges too.
        const Spec specs[] = {{&previousTrack, "previousTrackButton", "CaretLeft", r},
                              {&rewind, "rewindButton", "FastBackward", l | r},
                              {&playButton, "playButton", "Play", l | r},
                              {&pauseButton, "pauseButton", "Pause", l | r},
                              {&stopButton, "stopButton", "Stop", l | r},
                              {&forward, "forwardButton", "FastForward", l | r},
                              {&nextTrack, "nextTrackButton", "CaretRight", l},
                              {&cutButton, "cutButton", "Cut", r},
                              {&copyButton, "copyButton", "Copy", l | r},
                              {&pasteButton, "pasteButton", "Paste", l},
                              {&undoButton, "undoButton", "ArrowLeft", r},
                              {&redoButton, "redoButton", "ArrowRight", l},
                              {&addSplit, "addTrackSplit", "Plus", r | t},
                              {&removeSplit, "removeTrackSplit", "MinusSquare", l | t},
                              {&analyseNoise, "analyseNoiseButton", "Scope", r},
                              {&redetect, "redetectButton", "Automatic", l}};
        for (const auto& spec : specs)
        {
            spec.button->setComponentID(spec.name);
            // Id and name are fixed words, independent of the language; the visible help comes
            // from the translated tooltips given to the members.
            spec.button->setName(spec.name);
            spec.button->setIcon(images::create(spec.icon));
            spec.button->setConnectedEdges(spec.edges);
            spec.button->addListener(this);
            content.addAndMakeVisible(*spec.button);
        }
        for (auto* b : {&rewind, &forward})
            b->setRepeatSpeed(25, 25);
        for (auto* b : {&undoButton, &redoButton})
        {
            // Undo and redo alone get a drop-down part, which opens the choice of several steps at
            // once. That is why dropDownButtonClicked() tests for just these two.
            b->setStyleFlags(IconButton::iconStyle | IconButton::dropDownStyle);
            b->setDropDownListener(this);
        }
    }

    juce::Viewport scroller;
    juce::Component content;
    ClipEditor editor;
    TimeRuler ruler;
    OverviewScrollBar overview;
    ZoomScrollBar zoomBar{false};
    IconButton previousTrack{{}, tr("Go to previous track")}, rewind{{}, tr("Rewind")},
        playButton{{}, tr("Play from cursor")}, pauseButton{{}, tr("Pause")}, stopButton{{}, tr("Stop")},
        forward{{}, tr("Forward")}, nextTrack{{}, tr("Go to next track")},
        cutButton{{}, tr("Cut selection to the clipboard")}, copyButton{{}, tr("Copy selection to the clipboard")},
        pasteButton{{}, tr("Paste clipboard content")}, undoButton{{}, tr("Undo last editing step")},
        redoButton{{}, tr("Redo last undoed editing step")}, addSplit{{}, {}}, removeSplit{{}, {}},
        analyseNoise{{}, tr("Analyze noise (selection should contain only noise)")},
        redetect{{}, tr("Redetect tracks automatically")};
    // What the track list was last refreshed with. refresh() compares it with the session's tracks
    // to avoid rebuilding the table on every tick.
    std::vector<CleaningSession::Track> shownTracks;
    AnchorListEditor trackList{"trackList", "trackList", {AnchorType::TrackSplit}};
    audio::ChainEditor chainEditor;
    juce::Label trackLabel{{}, tr("Track list")}, chainLabel{{}, tr("Processing chain")};
    ProgressStatusBar progress;
    juce::ToggleButton switches[5];
    juce::Slider sliders[4];
    juce::TextButton hum50{"50 Hz"}, hum60{"60 Hz"};
};

// Edits the album, folder and format for an export. The fields are filled from the wizard's
// settings on entering and written back on leaving, so what is typed has no effect until the page
// is left.
class ExportFilesPage : public CleaningPage, public juce::Button::Listener
{
public:
    explicit ExportFilesPage(CleaningWizard& w) : CleaningPage(w, CleaningWizard::exportFilesPage, "Save as files")
    {
        header.setFont(juce::Font(20.0f));
        album.setName("albumEditor");
        folder.setName("folderEditor");
        format.setName("formatCombo");
        browse.setName("folderBrowserButton");
        browse.addListener(this);
        // JUCE keeps combo box id 0 for "nothing selected", so ids start at 1. Formats that cannot
        // save are left out, and getOutputFormat() must skip the same ones, because the settings
        // hold a position in this shortened list.
        int id = 1;
        for (const auto& f : wizard.getFormats().getFileFormats())
            if (f->canSave())
                format.addItem(juce::String::fromUTF8(f->getName().c_str()), id++);
        for (auto* l : {&albumLabel, &folderLabel, &formatLabel})
            l->setJustificationType(juce::Justification::centredRight);
        for (auto* c : std::initializer_list<juce::Component*>{&header, &album, &folder, &format, &browse, &albumLabel,
                                                                &folderLabel, &formatLabel})
            addAndMakeVisible(c);
    }
    void resized() override
    {
        const int w = getWidth(), h = getHeight();
        const int x = w / 2 - 224;
        header.setBounds(w / 2 - 384, h / 2 - 88, 768, 24);
        folderLabel.setBounds(x - 160, h / 2 - 48, 152, 24);
        folder.setBounds(x, h / 2 - 48, 552, 24);
        browse.setBounds(x + 560, h / 2 - 50, 100, 28);
        albumLabel.setBounds(x - 160, h / 2 - 16, 152, 24);
        album.setBounds(x, h / 2 - 16, 552, 24);
        formatLabel.setBounds(x - 160, h / 2 + 16, 152, 24);
        format.setBounds(x, h / 2 + 16, 552, 24);
    }
    void activated() override
    {
        const auto& s = wizard.getSettings();
        folder.setText(s.destination.getFullPathName(), false);
        album.setText(s.album, false);
        format.setSelectedItemIndex(s.formatIndex, juce::dontSendNotification);
    }
    void store()
    {
        auto& s = wizard.getSettings();
        // A juce::File must be made from an absolute path. If the field holds something else, such
        // as "Music" or nothing, the former destination stays and reappears on the next visit.
        s.destination = juce::File::isAbsolutePath(folder.getText()) ? juce::File(folder.getText()) : s.destination;
        s.album = album.getText();
        // This is -1 when nothing is selected. getOutputFormat() then finds no format, and the
        // start of the export reports that as its reason.
        s.formatIndex = format.getSelectedItemIndex();
    }
    void deactivated() override { store(); }
    void buttonClicked(juce::Button*) override
    {
        ui::NativeFileChooser chooser(tr("Destination Folder").toStdString(), files::File(), files::FileFilter());
        // A cancelled dialog leaves the field as it was. The chosen folder goes into the field,
        // not into the settings, and is stored with the rest on leaving.
        if (chooser.show(ui::FileChooserMode::openFolder, nullptr) && !chooser.results.empty())
            folder.setText(juce::String::fromUTF8(chooser.results.front().c_str()), true);
    }
    int getNextButtonStyle() override { return processStyle; }
    int getNextPageId() override { return CleaningWizard::progressPage; }
    int getBackPageId() override { return CleaningWizard::exportChoicePage; }
    std::set<int> getIdsOfAvailablePages() override
    {
        return {CleaningWizard::startPage, CleaningWizard::restorationPage, CleaningWizard::exportChoicePage,
                CleaningWizard::progressPage};
    }

private:
    juce::Label header{{}, tr("Where and how should the tracks be saved?")}, albumLabel{{}, tr("Album:")},
        folderLabel{{}, tr("Folder:")}, formatLabel{{}, tr("File format:")};
    juce::TextEditor album, folder;
    juce::ComboBox format;
    juce::TextButton browse{tr("Browse...")};
};

// Starts the export on being shown and then displays its state. It holds no result of its own:
// rows, progress and current file are read from the session on each refresh, so the page can be
// left and entered again during a run.
class ProgressPage : public CleaningPage
{
public:
    explicit ProgressPage(CleaningWizard& w)
        : CleaningPage(w, CleaningWizard::progressPage, "Progress"), model(w.getSession().getLog())
    {
        table.setName("logTable");
        bar.setName("totalProgressBar");
        current.setName("currentFileIndicator");
        message.setName("message");
        message.setColour(juce::Label::textColourId, juce::Colour(0xffff6060));
        table.setModel(&model);
        LogTable::addColumns(table, tr("Type"), tr("Target file"), tr("Message"));
        table.setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff16161c));
        for (auto* c : std::initializer_list<juce::Component*>{&logLabel, &table, &bar, &barLabel, &current,
                                                                &currentLabel, &message})
            addAndMakeVisible(c);
    }
    void resized() override
    {
        const int w = getWidth(), h = getHeight();
        logLabel.setBounds(16, 8, 200, 24);
        message.setBounds(216, 8, w - 232, 24);
        table.setBounds(16, 32, w - 32, h - 144);
        barLabel.setBounds(16, h - 96, 168, 24);
        bar.setBounds(184, h - 96, w - 200, 24);
        currentLabel.setBounds(16, h - 64, 168, 24);
        current.setBounds(184, h - 64, w - 200, 24);
    }
    // Showing the page starts a run, unless one is going on.
    void activated() override
    {
        auto& session = wizard.getSession();
        // Returning during a run just shows it. Without this test startExport() would refuse, and
        // its reason would appear as an error although the run is going well.
        if (!session.isExporting())
        {
            const auto& s = wizard.getSettings();
            // The settings are reported before the start is tried, so they are passed on even when
            // the run then cannot begin.
            if (wizard.onSettingsUsed)
                wizard.onSettingsUsed(s);
            std::string error;
            // The reason for a refused start is shown on the page itself, and a successful start
            // clears the text left from an earlier attempt.
            if (!session.startExport(s.destination.getFullPathName().toStdString(), s.album.toStdString(),
                                     wizard.getOutputFormat(), error))
                message.setText(juce::String::fromUTF8(error.c_str()), juce::dontSendNotification);
            else
                message.setText({}, juce::dontSendNotification);
        }
        refresh();
    }
    void refresh() override
    {
        auto& session = wizard.getSession();
        progress = session.getTotalProgress();
        // The table has to learn of the rows added since the last tick before it can scroll to the
        // newest one.
        table.updateContent();
        table.scrollToEnsureRowIsOnscreen(table.getNumRows() - 1);
        table.repaint();
        current.setText(juce::String::fromUTF8(session.getCurrentFile().c_str()), juce::dontSendNotification);
    }
    int getNextButtonStyle() override { return finishStyle; }
    int getBackPageId() override { return CleaningWizard::exportChoicePage; }
    std::set<int> getIdsOfAvailablePages() override { return {CleaningWizard::exportChoicePage}; }

private:
    // Declared before the table, which keeps a plain pointer to it. Members are destroyed in
    // reverse order, so the table goes first and never points to a model that is gone.
    LogTable model;
    juce::TableListBox table;
    // The bar below keeps a reference to this value and reads it on its own timer, so refresh()
    // only has to assign it.
    double progress = 0.0;
    juce::ProgressBar bar{progress};
    juce::Label logLabel{{}, tr("Processing Log")}, barLabel{{}, tr("Total progress:")},
        currentLabel{{}, tr("Current file:")}, current, message;
};

// Wraps the burn dialog as a page. The dialog is made when the page is shown, not in the
// constructor, because its project depends on the tracks and the chain at that moment.
class BurnPage : public CleaningPage, private cd::BurnCDComponent::Listener
{
public:
    explicit BurnPage(CleaningWizard& w) : CleaningPage(w, CleaningWizard::burnPage, "Burn CD") {}
    // The project is made again from the tracks as they are now.
    void activated() override
    {
        // Destroys the former dialog first. Assigning alone would construct the new one while the
        // old one still exists.
        dialog.reset();
        dialog = std::make_unique<cd::BurnCDComponent>(tr("Burn CD"), wizard.getSession().makeCdLayout());
        dialog->setName("burnDialog");
        dialog->embedded = true;
        dialog->cancelButton.setVisible(false);
        dialog->addListener(this);
        addAndMakeVisible(*dialog);
        // The page usually has its size already, so no resize would follow by itself and the new
        // dialog would stay without bounds.
        resized();
    }
    void resized() override
    {
        // The page can be laid out before its first visit, when there is no dialog yet.
        if (dialog != nullptr)
            dialog->setBounds(getWidth() / 2 - 240, getHeight() / 2 - 100, 480, 200);
    }
    int getNextButtonStyle() override { return finishStyle; }
    int getBackPageId() override { return CleaningWizard::exportChoicePage; }
    std::set<int> getIdsOfAvailablePages() override
    {
        return {CleaningWizard::startPage, CleaningWizard::restorationPage, CleaningWizard::exportChoicePage};
    }

private:
    void burnCompleted() override { wizard.markBurnt(); }
    std::unique_ptr<cd::BurnCDComponent> dialog;
};
} // namespace

// The session is built from the factory, so in the class the factory must be declared before it;
// likewise the own clipboard before the pointer that starts out aimed at it. The pages come in the
// body because several of them fetch the clip, the chain or the log from the session in their
// constructors.
CleaningWizard::CleaningWizard(const files::MediaFileFormatManager& formatManager,
                               std::unique_ptr<audio::ProcessorFactory> processorFactory, Settings s,
                               juce::AudioPluginFormatManager* plugins, juce::KnownPluginList* known,
                               audio::AudioIO* engine, juce::PropertiesFile* userSettingsFile)
    : formats(formatManager), factory(std::move(processorFactory)), pluginFormats(plugins), knownPlugins(known),
      audioIO(engine), userSettings(userSettingsFile), settings(std::move(s)), session(std::make_unique<CleaningSession>(formatManager, *factory)),
      ownClipboard(std::make_unique<Clipboard>()), clipboard(ownClipboard.get())
{
    setName(tr("Cleaning Wizard"));
    if (settings.album.isEmpty())
        settings.album = tr("Untitled Album");
    addWizardPage(new StartPage(*this), true);
    addWizardPage(new ImportPage(*this), false);
    addWizardPage(new RecordPage(*this), false);
    auto* restoration = new RestorationPage(*this);
    // A second, non-owning pointer to a page that the page list owns; the destructor clears it
    // before that list is emptied.
    commandPage = restoration;
    addWizardPage(restoration, true);
    addWizardPage(new ChoicePage(*this, exportChoicePage, tr("Export"), tr("What should become of the tracks?"),
                                 tr("Burn a CD"), "Fire", burnPage, tr("Save as files"), "Floppy", exportFilesPage,
                                 restorationPage,
                                 {startPage, restorationPage, exportFilesPage, burnPage}),
                  true);
    addWizardPage(new BurnPage(*this), false);
    addWizardPage(new ExportFilesPage(*this), false);
    addWizardPage(new ProgressPage(*this), false);
    updateButtons();
    // Started last, since the callback uses both the session and the current page.
    startTimer(100);
}

CleaningWizard::~CleaningWizard()
{
    // No tick may arrive while things are being taken down, because it would reach for the session
    // and the pages.
    stopTimer();
    commandPage = nullptr;
    pages.clear(); // the pages read the session
    // Ends the clip's tasks and waits for them here, while the factory that the session refers to
    // still exists.
    session.reset();
}

void CleaningWizard::setClipboard(Clipboard* shared) noexcept
{
    // Null switches back to the wizard's own clipboard, so the pointer is always usable. A shared
    // clipboard is not owned and has to outlive its use here.
    clipboard = shared != nullptr ? shared : ownClipboard.get();
}

std::shared_ptr<files::BaseMediaFileFormat> CleaningWizard::getOutputFormat() const
{
    int index = 0;
    // The index advances only for formats that can save, which matches the positions in the combo
    // box. If the first of three formats cannot save, index 1 means the third. A negative index or
    // one past the end yields null.
    for (const auto& format : formats.getFileFormats())
        if (format->canSave() && index++ == settings.formatIndex)
            return format;
    return nullptr;
}

bool CleaningWizard::goTo(int pageId)
{
    auto* page = findPage(pageId);
    // An id without a page gives false and leaves the current page as it is.
    return page != nullptr && showPage(page);
}

bool CleaningWizard::queryClose()
{
    if (isFinished())
        return true;
    // Without a callback JUCE runs the box in a modal loop and returns the answer, so closing
    // waits for the user. The placeholder is replaced after translating, which keeps the lookup
    // text the same whatever the wizard is called.
    return juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, tr("You might lose some changes!"),
        tr("No audio was exported, are you sure you want to close #WIZARDNAME#?").replace("#WIZARDNAME#", getName()),
        tr("Yes"), tr("No"), this, nullptr);
}

void CleaningWizard::timerCallback()
{
    // Failures are shown one at a time; the alert's own loop may deliver more.
    session->deliver([](const std::string& message) { alert(juce::String::fromUTF8(message.c_str())); });
    // The page is asked for after delivering, not before, because an alert's message loop may have
    // switched pages in the meantime. The cast also covers the case of no current page.
    if (auto* page = dynamic_cast<CleaningPage*>(getCurrentPage()))
        page->refresh();
}
} // namespace velk::wizards
