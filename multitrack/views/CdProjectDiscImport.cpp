// The CD import dialog's extraction and listening, as the shell's parts: the
// selected audio tracks are read into clips one after another on the
// dialog's worker, with the status and progress in its bar; hiding the
// dialog (its Cancel, the bar's cancel or the close button) cancels the
// read and keeps the clips read before.

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/CDTrackImport.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "multitrack/views/CdProjectView.h"
#include "recording/CdTrackExtraction.h"
#include "ui/widgets/WidgetSupport.h"

#include <chrono>
#include <map>
#include <thread>

namespace velk
{
using widgets::tr;

namespace
{
cd::DiscTrack discTrack(const cd::Track& track)
{
    cd::DiscTrack disc;
    disc.number = track.number;
    disc.audio = track.audio;
    disc.firstSector = track.firstSector;
    disc.lastSector = track.lastSector;
    return disc;
}

// While tracks are read the bar stands over the button row, and Extract,
// Play and Pause wait.
void setButtonsEnabled(ExtractCDAudioComponent& dialog, bool enabled)
{
    for (juce::Button* button : std::initializer_list<juce::Button*>{&dialog.extractButton, &dialog.playButton,
                                                                     &dialog.pauseButton})
        button->setEnabled(enabled);
    for (juce::Button* button : std::initializer_list<juce::Button*>{&dialog.extractButton, &dialog.cancelButton,
                                                                     &dialog.playButton, &dialog.pauseButton})
        button->setVisible(enabled);
    dialog.statusBar.setVisible(!enabled);
}

class ExtractionRun;
// The run of each dialog that extracts; message thread only.
std::map<ExtractCDAudioComponent*, std::unique_ptr<ExtractionRun>>& runs()
{
    static std::map<ExtractCDAudioComponent*, std::unique_ptr<ExtractionRun>> all;
    return all;
}

class ExtractionRun : public juce::ComponentListener, public BaseTask::Listener
{
public:
    ExtractionRun(ExtractCDAudioComponent& owner, std::vector<cd::DiscTrack> tracks)
        : dialog(owner), task(std::make_shared<cd::TrackExtractionTask>(owner.getSelectedSource().toStdString(),
                                                                          std::move(tracks)))
    {
        task->addListener(this);
        dialog.addComponentListener(this);
        setButtonsEnabled(dialog, false);
    }
    ~ExtractionRun() override
    {
        // Waits for a callback that is being told.
        task->removeListener(this);
        dialog.removeComponentListener(this);
    }

    void start() { dialog.pool.addTask(task); }

    // Hidden while reading: the read stops at its next block, and what was
    // read before stays. The worker ends within one block.
    void componentVisibilityChanged(juce::Component&) override
    {
        if (dialog.isVisible())
            return;
        task->cancel();
        for (int i = 0; i < 2000 && !task->hasEnded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        dialog.importedClips = task->getClips();
    }

    // The dialog goes: the run goes with it (its worker has stopped).
    void componentBeingDeleted(juce::Component&) override { runs().erase(&dialog); }

    void taskStarted(BaseTask*, const std::string& text) override { post(text, 0.0f, false, {}); }
    void taskStatusUpdate(BaseTask*, const std::string& text, float percent) override
    {
        post(text, percent, false, {});
    }
    void taskCompleted(BaseTask*) override { post({}, 100.0f, true, {}); }
    void taskFailed(BaseTask*, const std::string& message) override { post({}, 0.0f, true, message); }

private:
    // Worker thread: the dialog's bar and its end on the message thread.
    void post(const std::string& text, float percent, bool ended, const std::string& failure)
    {
        juce::Component::SafePointer<ExtractCDAudioComponent> safe(&dialog);
        juce::MessageManager::callAsync([safe, text, percent, ended, failure] {
            auto found = safe != nullptr ? runs().find(safe.getComponent()) : runs().end();
            if (found == runs().end())
                return;
            auto& bar = safe->statusBar;
            if (!text.empty())
                bar.statusTextLabel.setText(juce::String::fromUTF8(text.c_str()), juce::sendNotificationSync);
            bar.progress = percent / 100.0;
            if (!ended)
                return;
            safe->importedClips = found->second->task->getClips();
            runs().erase(found);
            setButtonsEnabled(*safe, true);
            if (!failure.empty())
                BaseApplication::reportError(juce::String::fromUTF8(failure.c_str()));
            safe->finish();
        });
    }

    ExtractCDAudioComponent& dialog;
    std::shared_ptr<cd::TrackExtractionTask> task;
};

void extractSelectedTracks(juce::Component& component)
{
    auto* dialog = dynamic_cast<ExtractCDAudioComponent*>(&component);
    if (dialog == nullptr || runs().count(dialog) != 0)
        return;
    std::vector<cd::DiscTrack> tracks;
    for (const auto& track : dialog->getSelectedTracks())
        if (track.audio)
            tracks.push_back(discTrack(track));
    if (tracks.empty())
        return;
    auto& run = runs()[dialog] = std::make_unique<ExtractionRun>(*dialog, std::move(tracks));
    run->start();
}

// Play: the first selected audio track from its start on the dialog's
// engine; Pause stops and disconnects.
void playSelectedTrack(juce::Component& component, bool play)
{
    auto* dialog = dynamic_cast<ExtractCDAudioComponent*>(&component);
    if (dialog == nullptr || dialog->audioIO == nullptr)
        return;
    auto* io = dialog->audioIO;
    io->stopPlayback();
    io->disconnectSource();
    if (!play)
        return;
    const auto selected = dialog->getSelectedTracks();
    if (selected.empty())
        return;
    std::shared_ptr<audio::BaseAudioReader> reader;
    for (const auto& track : selected)
        if (track.audio && (reader = cd::createTrackReader(dialog->getSelectedSource().toStdString(), discTrack(track))))
            break;
    if (reader == nullptr || !io->connectSource(reader))
    {
        BaseApplication::reportError(tr("Unable to read audio from CD track"));
        return;
    }
    io->play(0, types::Range<int64_t>(0, reader->getNumOfSourceSamples()), false);
}
} // namespace

void installCdImportParts(DocumentParts& parts)
{
    parts.extractCdTracks.factory = extractSelectedTracks;
    parts.playCdTrack.factory = playSelectedTrack;
}
} // namespace velk
