#include "wizards/CleaningWizard.h"

#include "core/Localization.h"
#include "engine/ui/ChainEditor.h"
#include "engine/ui/EngineAlerts.h"
#include "formats/MediaFileFormatManager.h"
#include "recording/CdDialogs.h"
#include "recording/RecorderComponent.h"
#include "ui/themes/BuiltInImages.h"
#include "wizards/LogTable.h"
#include "workspace/NativeFileChooser.h"

#include <cmath>

namespace velk::wizards
{
std::function<bool(float&, float&, float&)> CleaningWizard::detectionDialogHook;

namespace
{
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
    virtual void refresh() {}

protected:
    CleaningWizard& wizard;
};

// A tile's picture: the named built-in image in white on a dark field.
juce::Image tilePicture(const char* icon)
{
    juce::Image image(juce::Image::ARGB, 296, 216, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff1c1c22));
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
        leftTile.setName("recordButton");
        rightTile.setName("importFilesButton");
        for (auto* b : {&leftTile, &rightTile})
            b->setTooltip({});
    }
};

class ImportPage : public CleaningPage, public juce::Button::Listener
{
public:
    explicit ImportPage(CleaningWizard& w) : CleaningPage(w, CleaningWizard::importPage, "Import files")
    {
        importButton.setName("addFilesButton");
        importButton.addListener(this);
        styleHeader(header);
        imported.setName("importedFiles");
        imported.setJustificationType(juce::Justification::topLeft);
        addAndMakeVisible(importButton);
        addAndMakeVisible(imported);
        addAndMakeVisible(header);
    }
    void resized() override
    {
        header.setBounds(8, 8, getWidth() - 24, 24);
        importButton.setBounds(16, 40, 200, 28);
        imported.setBounds(16, 80, getWidth() - 32, getHeight() - 96);
    }
    void buttonClicked(juce::Button*) override
    {
        ui::NativeFileChooser chooser(tr("Import Files").toStdString(), files::File(),
                                      wizard.getFormats().getLoadFileFilterList());
        chooser.allowsMultipleSelection = true;
        if (!chooser.show(ui::FileChooserMode::openMultipleFiles, nullptr))
            return;
        for (const auto& path : chooser.results)
        {
            std::string error;
            if (wizard.getSession().importFile(path, error))
                names += juce::String::fromUTF8(path.c_str()) + "\n";
            else
                alert(juce::String::fromUTF8(error.c_str()));
        }
        imported.setText(names, juce::dontSendNotification);
    }
    int getNextPageId() override { return CleaningWizard::restorationPage; }
    int getBackPageId() override { return CleaningWizard::startPage; }
    std::set<int> getIdsOfAvailablePages() override { return {CleaningWizard::startPage, CleaningWizard::restorationPage}; }

private:
    juce::TextButton importButton{tr("Import files...")};
    juce::Label imported, header{{}, tr("Which files would you like to import?")};
    juce::String names;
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
        const long long before = clip.getLength();
        // What a queued import appended meanwhile stays in front of the recording.
        if (recorder.host == this)
            recorder.insertPosition = before;
        recorder.commit(false);
        recorder.setVisible(false);
        // Only a commit that inserted audio marks a new piece.
        if (clip.getLength() <= before)
            return;
        if (before <= 0)
            wizard.getSession().startTrackDetection();
        else
        {
            clip.initChange(false, "Add Track split");
            auto split = Anchor::create(AnchorType::TrackSplit, before, 0);
            split->setName({});
            clip.addAnchor(split, true);
            clip.commitChange();
        }
    }
    int getNextPageId() override { return CleaningWizard::restorationPage; }
    int getBackPageId() override { return CleaningWizard::startPage; }
    std::set<int> getIdsOfAvailablePages() override { return {CleaningWizard::startPage, CleaningWizard::restorationPage}; }

private:
    juce::Label header;
    recording::RecorderComponent recorder;
};

class TrackListModel : public juce::ListBoxModel
{
public:
    std::vector<CleaningSession::Track> tracks;
    int getNumRows() override { return int(tracks.size()); }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override
    {
        if (row < 0 || row >= int(tracks.size()))
            return;
        if (selected)
            g.fillAll(juce::Colour(0xff3a3a4a));
        const auto& t = tracks[size_t(row)];
        const double seconds = double(t.range.start) / 44100.0;
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(14.0f));
        g.drawText(juce::String::fromUTF8(t.title.c_str()), 8, 0, width - 112, height, juce::Justification::centredLeft,
                   true);
        g.drawText(juce::String::formatted("%d:%05.2f", int(seconds) / 60, std::fmod(seconds, 60.0)), width - 104, 0,
                   96, height, juce::Justification::centredRight, false);
    }
};

class RestorationPage : public CleaningPage, public juce::Button::Listener, public juce::Slider::Listener
{
public:
    explicit RestorationPage(CleaningWizard& w)
        : CleaningPage(w, CleaningWizard::restorationPage, "Repair"),
          chainEditor(w.getPluginFormats(), w.getKnownPlugins(), w.getSession().getUserChain())
    {
        trackList.setName("trackList");
        trackList.setModel(&tracks);
        trackList.setRowHeight(24);
        chainEditor.setName("processingChain");
        redetect.setName("redetectButton");
        analyseNoise.setName("analyseNoiseButton");
        status.setName("statusLabel");
        for (auto* c : std::initializer_list<juce::Component*>{&trackLabel, &trackList, &chainLabel, &chainEditor,
                                                                &redetect, &analyseNoise, &status})
            addAndMakeVisible(c);
        const char* names[] = {"clickSwitch", "crackleSwitch", "clipSwitch", "noiseSwitch", "humSwitch"};
        const char* texts[] = {"Clicks", "Crackle", "Clipping", "Noise", "Hum"};
        for (int i = 0; i < 5; ++i)
        {
            switches[i].setButtonText(tr(texts[i]));
            switches[i].setName(names[i]);
            switches[i].addListener(this);
            addAndMakeVisible(switches[i]);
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
            addAndMakeVisible(sliders[i]);
        }
        hum50.setName("hum50Button");
        hum60.setName("hum60Button");
        for (auto* b : {&hum50, &hum60, &redetect, &analyseNoise})
            b->addListener(this);
        addAndMakeVisible(hum50);
        addAndMakeVisible(hum60);
        updateControls();
    }
    ~RestorationPage() override { chainEditor.closeAllEditors(); }

    void resized() override
    {
        const int w = getWidth(), h = getHeight(), half = w / 2;
        trackLabel.setBounds(16, 8, half - 24, 24);
        trackList.setBounds(16, 32, half - 24, h - 240);
        redetect.setBounds(16, h - 200, 160, 28);
        analyseNoise.setBounds(184, h - 200, 160, 28);
        for (int i = 0; i < 5; ++i)
        {
            const int y = h - 168 + i * 32;
            switches[i].setBounds(16, y + 4, 120, 24);
            if (i < 4)
                sliders[i].setBounds(144, y + 4, half - 152, 24);
        }
        const int humY = h - 168 + 4 * 32 + 4;
        hum50.setBounds(144, humY, 64, 24);
        hum60.setBounds(216, humY, 64, 24);
        status.setBounds(288, humY, half - 296, 24);
        chainLabel.setBounds(half + 8, 8, half - 24, 24);
        chainEditor.setBounds(half + 8, 32, half - 24, h - 40);
    }

    audio::BaseAudioProcessor& repair(CleaningSession::ChainIndex index) { return wizard.getSession().getRepair(index); }
    bool active(CleaningSession::ChainIndex index) { return !wizard.getSession().getRestorationChain().isBypassed(index); }

    void updateControls()
    {
        using S = CleaningSession;
        auto& click = repair(S::clickRepairIndex);
        auto& clip = repair(S::clipRepairIndex);
        auto& noise = repair(S::noiseRepairIndex);
        auto& hum = repair(S::humRepairIndex);
        const bool on[] = {click.getParameterValue(2) > 0.5f, click.getParameterValue(0) > 0.5f,
                           active(S::clipRepairIndex), active(S::noiseRepairIndex), active(S::humRepairIndex)};
        for (int i = 0; i < 5; ++i)
            switches[i].setToggleState(on[i], juce::dontSendNotification);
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
        hum50.setToggleState(hum.getParameterValue(0) == 50.0f, juce::dontSendNotification);
        hum60.setToggleState(hum.getParameterValue(0) == 60.0f, juce::dontSendNotification);
    }
    void refresh() override
    {
        auto latest = wizard.getSession().getTracks();
        const bool changed = latest.size() != tracks.tracks.size() ||
                             !std::equal(latest.begin(), latest.end(), tracks.tracks.begin(), [](const auto& a, const auto& b) {
                                 return a.title == b.title && a.range.start == b.range.start;
                             });
        if (changed)
        {
            tracks.tracks = std::move(latest);
            trackList.updateContent();
            trackList.repaint();
        }
        status.setText(wizard.getSession().isBusy() ? tr("Working...") : juce::String(), juce::dontSendNotification);
    }
    // Each visit learns the noise profile again from the whole clip.
    void activated() override
    {
        if (wizard.getSession().getClip()->getLength() > 0 || wizard.getSession().isBusy())
            wizard.getSession().startNoiseEstimation();
        updateControls();
        refresh();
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
            const float t = float(v / 100.0) * -12.0f;
            repair(S::clipRepairIndex).setParameterValue(0, t);
            repair(S::clipRepairIndex).setParameterValue(1, t);
        }
        else if (s == &sliders[3])
            repair(S::noiseRepairIndex).setParameterValue(0, float(v / 50.0 - 1.0) * 6.0f);
    }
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
            wizard.getSession().startNoiseEstimation();
        else if (b == &redetect)
            askForDetection();
        updateControls();
    }

    // The parameters start at their defaults every time.
    void askForDetection()
    {
        float pause = 2.0f, track = 20.0f, threshold = -30.0f;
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
        juce::Component::SafePointer<RestorationPage> self(this);
        box->enterModalState(true, juce::ModalCallbackFunction::create([self, box](int result) {
                                 if (self == nullptr || result != 1)
                                     return;
                                 const auto value = [box](const char* name, float fallback) {
                                     const auto text = box->getTextEditorContents(name).trim();
                                     const float v = text.getFloatValue();
                                     return text.isEmpty() || !std::isfinite(v) ? fallback : v;
                                 };
                                 self->wizard.getSession().startTrackDetection(
                                     std::max(0.0f, value("pause", 2.0f)), std::max(0.0f, value("track", 20.0f)),
                                     value("threshold", -30.0f));
                             }),
                             true);
    }

    int getNextPageId() override { return CleaningWizard::exportChoicePage; }
    int getBackPageId() override { return CleaningWizard::startPage; }
    std::set<int> getIdsOfAvailablePages() override
    {
        return {CleaningWizard::startPage, CleaningWizard::exportChoicePage};
    }

private:
    TrackListModel tracks;
    juce::ListBox trackList;
    audio::ChainEditor chainEditor;
    juce::Label trackLabel{{}, tr("Track list")}, chainLabel{{}, tr("Own effects")}, status;
    juce::TextButton redetect{tr("Redetect tracks")}, analyseNoise{tr("Analyse noise")};
    juce::ToggleButton switches[5];
    juce::Slider sliders[4];
    juce::TextButton hum50{"50 Hz"}, hum60{"60 Hz"};
};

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
        s.destination = juce::File::isAbsolutePath(folder.getText()) ? juce::File(folder.getText()) : s.destination;
        s.album = album.getText();
        s.formatIndex = format.getSelectedItemIndex();
    }
    void deactivated() override { store(); }
    void buttonClicked(juce::Button*) override
    {
        ui::NativeFileChooser chooser(tr("Destination Folder").toStdString(), files::File(), files::FileFilter());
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
        if (!session.isExporting())
        {
            const auto& s = wizard.getSettings();
            if (wizard.onSettingsUsed)
                wizard.onSettingsUsed(s);
            std::string error;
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
        table.updateContent();
        table.scrollToEnsureRowIsOnscreen(table.getNumRows() - 1);
        table.repaint();
        current.setText(juce::String::fromUTF8(session.getCurrentFile().c_str()), juce::dontSendNotification);
    }
    int getNextButtonStyle() override { return finishStyle; }
    int getBackPageId() override { return CleaningWizard::exportChoicePage; }
    std::set<int> getIdsOfAvailablePages() override { return {CleaningWizard::exportChoicePage}; }

private:
    LogTable model;
    juce::TableListBox table;
    double progress = 0.0;
    juce::ProgressBar bar{progress};
    juce::Label logLabel{{}, tr("Processing Log")}, barLabel{{}, tr("Total progress:")},
        currentLabel{{}, tr("Current file:")}, current, message;
};

class BurnPage : public CleaningPage, private cd::BurnCDComponent::Listener
{
public:
    explicit BurnPage(CleaningWizard& w) : CleaningPage(w, CleaningWizard::burnPage, "Burn CD") {}
    // The project is made again from the tracks as they are now.
    void activated() override
    {
        dialog.reset();
        dialog = std::make_unique<cd::BurnCDComponent>(tr("Burn CD"), wizard.getSession().makeCdLayout());
        dialog->setName("burnDialog");
        dialog->embedded = true;
        dialog->cancelButton.setVisible(false);
        dialog->addListener(this);
        addAndMakeVisible(*dialog);
        resized();
    }
    void resized() override
    {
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

CleaningWizard::CleaningWizard(const files::MediaFileFormatManager& formatManager,
                               std::unique_ptr<audio::ProcessorFactory> processorFactory, Settings s,
                               juce::AudioPluginFormatManager* plugins, juce::KnownPluginList* known,
                               audio::AudioIO* engine, juce::PropertiesFile* userSettingsFile)
    : formats(formatManager), factory(std::move(processorFactory)), pluginFormats(plugins), knownPlugins(known),
      audioIO(engine), userSettings(userSettingsFile), settings(std::move(s)), session(std::make_unique<CleaningSession>(formatManager, *factory))
{
    setName(tr("Cleaning Wizard"));
    if (settings.album.isEmpty())
        settings.album = tr("Untitled Album");
    addWizardPage(new StartPage(*this), true);
    addWizardPage(new ImportPage(*this), false);
    addWizardPage(new RecordPage(*this), false);
    addWizardPage(new RestorationPage(*this), true);
    addWizardPage(new ChoicePage(*this, exportChoicePage, tr("Export"), tr("What should become of the tracks?"),
                                 tr("Burn a CD"), "Fire", burnPage, tr("Save as files"), "Floppy", exportFilesPage,
                                 restorationPage,
                                 {startPage, restorationPage, exportFilesPage, burnPage}),
                  true);
    addWizardPage(new BurnPage(*this), false);
    addWizardPage(new ExportFilesPage(*this), false);
    addWizardPage(new ProgressPage(*this), false);
    updateButtons();
    startTimer(100);
}

CleaningWizard::~CleaningWizard()
{
    stopTimer();
    pages.clear(); // the pages read the session
    session.reset();
}

std::shared_ptr<files::BaseMediaFileFormat> CleaningWizard::getOutputFormat() const
{
    int index = 0;
    for (const auto& format : formats.getFileFormats())
        if (format->canSave() && index++ == settings.formatIndex)
            return format;
    return nullptr;
}

bool CleaningWizard::goTo(int pageId)
{
    auto* page = findPage(pageId);
    return page != nullptr && showPage(page);
}

bool CleaningWizard::queryClose()
{
    if (isFinished())
        return true;
    return juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, tr("You might lose some changes!"),
        tr("No audio was exported, are you sure you want to close #WIZARDNAME#?").replace("#WIZARDNAME#", getName()),
        tr("Yes"), tr("No"), this, nullptr);
}

void CleaningWizard::timerCallback()
{
    // Failures are shown one at a time; the alert's own loop may deliver more.
    session->deliver([](const std::string& message) { alert(juce::String::fromUTF8(message.c_str())); });
    if (auto* page = dynamic_cast<CleaningPage*>(getCurrentPage()))
        page->refresh();
}
} // namespace velk::wizards
