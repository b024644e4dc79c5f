// The clip editor's pencil: while the button is held, the samples of the
// pressed channel under the stroke become a line through the points the
// pointer passed. The whole stroke is one undo step.
//
// The drawn range only grows during a stroke, so every drag event replaces
// all of it: the clip outside the range stays as it was at the press, and
// the event costs the range's length and one splice of the channel's list.
// No sample is read.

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
    pencilPoints.clear();
    pencilPoints.emplace_back(t, pencilValueAt(position.y));
    pencilRange = {t, t + 1};
}

void ClipEditor::continuePencilStroke(const juce::Point<int>& position)
{
    const long long length = clip->getLength();
    const int channels = getNumChannels();
    if (!pencilChangeOpen || length < 1 || activeChannel < 0 || activeChannel >= channels)
        return;
    const long long t = std::clamp(toTimePosition(position.x), 0LL, length - 1);
    pencilPoints.emplace_back(t, pencilValueAt(position.y));
    pencilRange = {std::min(pencilRange.start, t), std::max(pencilRange.end, t + 1)};

    const long long begin = pencilRange.start;
    const long long n64 = pencilRange.end - begin;
    if (n64 > (1LL << 30))
        return;
    const int n = static_cast<int>(n64);
    audio::Signal32 line(1, n, 0.0f);
    float* out = line.getWritePointer(0);
    for (size_t i = 1; i < pencilPoints.size(); ++i)
    {
        auto a = pencilPoints[i - 1], b = pencilPoints[i];
        if (b.first < a.first)
            std::swap(a, b);
        const long long first = std::clamp(a.first - begin, 0LL, n64);
        const long long lastOffset = std::clamp(b.first + 1 - begin, 0LL, n64);
        const long long m = lastOffset - first;
        if (m < 2)
        {
            std::fill(out + first, out + lastOffset, b.second);
            continue;
        }
        const double step = (double(b.second) - double(a.second)) / double(m - 1);
        for (long long k = 0; k < m; ++k)
            out[first + k] = static_cast<float>(double(a.second) + double(k) * step);
    }

    const auto& manager = clip->getSegmentManager();
    auto store = manager->create(manager, audio::NumberFormat::Float32);
    if (store == nullptr)
        return;
    audio::AudioFormat mono = clip->getAudioFormat();
    mono.speakers = {audio::SpeakerId(1)};
    mono.updateSpeakerDescriptions();
    store->setFormat(mono);
    {
        auto writer = store->createAudioWriter();
        if (writer == nullptr)
            return;
        writer->write(line);
    }
    const auto segments = manager->commit(store);
    if (segments.empty())
        return;
    // Drag events may come far faster than pictures are useful: the timer
    // asks for one render per tick.
    if (clip->replaceTimeRange(activeChannel, pencilRange, segments.front()))
        pencilRenderPending = true;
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
    pencilPoints.clear();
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
