// The clip editor's magic wand: the region grows as a task of the clip (its
// progress and cancel button are the view's, as for the clip's other
// tasks); the combined shape arrives on the message thread.
#include "waveeditor/ClipEditor.h"

#include "core/Localization.h"
#include "overlays/MagicWand.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace velk
{
namespace
{
// The editor as a growth may reach it: cleared, under the mutex, when the
// editor lets the growth go.
struct EditorLink
{
    std::mutex mutex;
    ClipEditor* editor = nullptr;
};
} // namespace

struct ClipEditor::MagicWandRun
{
    std::shared_ptr<audio::MagicWandTask> task;
    std::shared_ptr<EditorLink> link;
    // Numbers every growth of the process (message thread), so that a
    // result names the growth it belongs to even after a newer one took
    // the old one's memory.
    unsigned long long number = 0;
};

namespace
{
unsigned long long lastMagicWandRun = 0;
}

void ClipEditor::MagicWandRunEnd::operator()(MagicWandRun* run) const
{
    if (run == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock(run->link->mutex);
        run->link->editor = nullptr;
    }
    run->task->cancel();
    // A growth under way stops at its next frame; one still queued ends
    // at once when its turn comes.
    run->task->waitUntilIdle();
    delete run;
}

void ClipEditor::startMagicWandSelection(int channel, long long time, float frequency,
                                         const audio::TimeFrequencyGeometry& base, bool subtract)
{
    magicWandRun.reset();
    if (channel < 0 || channel >= getNumChannels())
        return;

    audio::SpectrogramVisualizer& spectrogram = spectrogramVisualizer;
    audio::MagicWandRequest request;
    request.channel = channel;
    request.time = time;
    request.frequency = frequency;
    request.range = {0, contentLength};
    request.tolerance = std::pow(10.0f, magicWandTolerance / 20.0f);

    const auto mapping = spectrogram.getFrequencyMapping();
    const types::Range<float> limits = spectrogram.getVerticalViewLimits();
    const types::Range<float> band{static_cast<float>(mapping->inverse(limits.start)),
                                   static_cast<float>(mapping->inverse(limits.end))};
    const auto scale = static_cast<FrequencyScale>(
        spectrogram.hasProperty(audio::SpectrogramVisualizer::FrequencyScaleId)
            ? spectrogram.getIntProperty(audio::SpectrogramVisualizer::FrequencyScaleId, 0)
            : 0);
    const types::Range<long long> times{0, contentLength};
    const std::weak_ptr<audio::AudioClip> shownClip = clip;

    auto link = std::make_shared<EditorLink>();
    link->editor = this;
    auto run = std::unique_ptr<MagicWandRun, MagicWandRunEnd>(new MagicWandRun);
    const unsigned long long runId = run->number = ++lastMagicWandRun;

    // On the worker: the region combined with the base shape and clipped to
    // the clip and the spectrogram's band, then handed to the editor.
    auto finish = [link, base, subtract, band, times, scale, runId, shownClip](audio::TimeFrequencyGeometry& region) {
        audio::TimeFrequencyGeometry shape = base;
        try
        {
            if (subtract)
                shape.subtractGeometry(region);
            else
                shape.mergeGeometry(region);
            if (shape.isClosed() && !shape.isEmpty())
                shape.clipGeometry(times, band);
        }
        catch (const std::exception&)
        {
            throw std::runtime_error(
                localization::translate("The magic wand's region cannot be combined with the selection."));
        }
        const std::lock_guard<std::mutex> lock(link->mutex);
        ClipEditor* editor = link->editor;
        if (editor == nullptr)
            return;
        editor->callAsync([editor, shape = std::move(shape), scale, runId, shownClip] {
            // Only the growth still wanted, on the clip still shown.
            if (editor->magicWandRun == nullptr || editor->magicWandRun->number != runId ||
                editor->clip != shownClip.lock() || editor->magicWandRun->task->isCancelled())
                return;
            const Selection current = editor->getSelection();
            if (shape.isEmpty())
            {
                Selection cleared;
                if (current.hasProperty(Selection::Channels))
                    cleared.setChannelSelection(current.getChannelSelection());
                editor->setSelection(cleared);
                return;
            }
            Selection s = current;
            s.setFilterShape(shape);
            s.setFrequencyScale(scale);
            s.hasTimeRange = true;
            s.hasFrequencyRange = true;
            s.timeRange = {shape.getEarliestTime(), shape.getLatestTime()};
            s.frequencyRange = {shape.getLowestFrequency(), shape.getHighestFrequency()};
            editor->setCursorPosition(shape.getEarliestTime(), true, true);
            editor->setSelection(s);
        });
    };

    run->link = link;
    run->task = std::make_shared<audio::MagicWandTask>(spectrogram.getMagicWandSource(), request, std::move(finish));
    auto task = run->task;
    magicWandRun = std::move(run);
    clip->startTask(task);
}
} // namespace velk
