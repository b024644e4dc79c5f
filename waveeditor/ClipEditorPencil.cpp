// The clip editor's pencil: while the button is held, the samples of the
// pressed channel under the stroke become a line through the points the
// pointer passed. The whole stroke is one undo step.
//
// The stroke's samples are kept in a buffer over the drawn range. A drag
// event draws only its own line into it and splices only the samples that
// line covers, so the event costs that line's length and one splice; the
// release splices the whole range once more as one piece, so the channel's
// list gains one segment per stroke. No sample is read.

#include "waveeditor/ClipEditor.h"

#include "core/Localization.h"
#include "document/TemporaryAudio.h"

#include <algorithm>

namespace velk
{
float ClipEditor::pencilValueAt(int y) const
{
    const auto rect = getChannelRect(activeChannel);
    const auto range = waveformVisualizer.getVerticalRange();
    float p = 0.0f;
    if (rect.getHeight() > 0)
        p = static_cast<float>(rect.getY() + rect.getHeight() - y) / static_cast<float>(rect.getHeight());
    p = std::clamp(p, 0.0f, 1.0f);
    return range.start + p * (range.end - range.start);
}

void ClipEditor::beginPencilStroke(const juce::Point<int>& position)
{
    if (!pencilChangeOpen)
        clip->initChange(true, localization::translate("Draw waveform"));
    pencilChangeOpen = true;
    // Points stay inside the clip, so every channel keeps its length.
    const long long last = std::max(0LL, clip->getLength() - 1);
    const long long t = std::clamp(toTimePosition(position.x), 0LL, last);
    pencilLast = {t, pencilValueAt(position.y)};
    pencilRange = {t, t + 1};
    pencilStroke.assign(1, pencilLast.second);
    pencilSplices = 0;
}

bool ClipEditor::splicePencilSamples(const types::Range<long long>& range)
{
    const auto& manager = clip->getSegmentManager();
    auto store = manager->create(manager, audio::NumberFormat::Float32);
    if (store == nullptr)
        return false;
    audio::AudioFormat mono = clip->getAudioFormat();
    mono.speakers = {audio::SpeakerId(1)};
    mono.updateSpeakerDescriptions();
    store->setFormat(mono);
    {
        auto writer = store->createAudioWriter();
        if (writer == nullptr)
            return false;
        const int n = static_cast<int>(range.end - range.start);
        audio::Signal32 samples(1, n);
        std::copy_n(pencilStroke.begin() + (range.start - pencilRange.start), n, samples.getWritePointer(0));
        writer->write(samples);
    }
    const auto segments = manager->commit(store);
    return !segments.empty() && clip->replaceTimeRange(activeChannel, range, segments.front());
}

void ClipEditor::continuePencilStroke(const juce::Point<int>& position)
{
    const long long length = clip->getLength();
    const int channels = getNumChannels();
    if (!pencilChangeOpen || length < 1 || activeChannel < 0 || activeChannel >= channels)
        return;
    const long long t = std::clamp(toTimePosition(position.x), 0LL, length - 1);
    const std::pair<long long, float> point(t, pencilValueAt(position.y));
    const types::Range<long long> grown{std::min(pencilRange.start, t), std::max(pencilRange.end, t + 1)};
    if (grown.end - grown.start > (1LL << 30))
        return;
    // The new samples at either side all lie under the new line.
    pencilStroke.insert(pencilStroke.begin(), static_cast<size_t>(pencilRange.start - grown.start), 0.0f);
    pencilStroke.resize(static_cast<size_t>(grown.end - grown.start), 0.0f);
    pencilRange = grown;

    auto a = pencilLast, b = point;
    pencilLast = point;
    if (b.first < a.first)
        std::swap(a, b);
    float* out = pencilStroke.data() + (a.first - pencilRange.start);
    const long long m = b.first + 1 - a.first;
    if (m < 2)
        std::fill(out, out + m, b.second);
    else
    {
        const double step = (double(b.second) - double(a.second)) / double(m - 1);
        for (long long k = 0; k < m; ++k)
            out[k] = static_cast<float>(double(a.second) + double(k) * step);
    }
    // Drag events may come far faster than pictures are useful: the timer
    // asks for one render per tick.
    if (splicePencilSamples({a.first, b.first + 1}))
    {
        ++pencilSplices;
        pencilRenderPending = true;
    }
}

void ClipEditor::timerCallback()
{
    BaseEditor::timerCallback();
    if (pencilRenderPending)
    {
        pencilRenderPending = false;
        updateVisualization();
    }
}

void ClipEditor::endPencilStroke()
{
    // The stroke's pieces become one segment.
    if (pencilSplices > 1 && pencilChangeOpen && activeChannel >= 0 && activeChannel < getNumChannels())
        splicePencilSamples(pencilRange);
    pencilSplices = 0;
    pencilStroke.clear();
    if (pencilRenderPending)
    {
        pencilRenderPending = false;
        updateVisualization();
    }
    if (!pencilChangeOpen)
        return;
    pencilChangeOpen = false;
    clip->commitChange();
}
} // namespace velk
