#pragma once

// Background rendering of a view's visualization: an editor on the message
// thread asks for a render of the visible range and receives the finished
// bitmap on the message thread. Each request snapshots the visualizer when it
// is made; a newer request drops the queued older one and cancels the one
// running, and only the newest result is delivered. The message thread never
// waits for a render or a read, not even when the renderer is destroyed:
// a render still running then ends on its own and posts nothing.

#include "core/AsyncNotifications.h"
#include "core/ThreadPool.h"
#include "overlays/BaseAudioVisualizer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velk::audio
{
class VisualizationRenderer : private AsyncNotifications
{
public:
    struct Result
    {
        std::shared_ptr<graphics::BitmapImage> bitmap; // width x sum of the lane heights
        juce::Image image; // the bitmap ready to draw (BaseAudioVisualizer::toImage), made on the worker
        types::Range<long long> range;
        std::vector<int> laneHeights;
        std::uint64_t serial = 0; // the request's number
    };
    using Callback = std::function<void(const Result&)>;

    VisualizationRenderer();
    ~VisualizationRenderer() override;

    VisualizationRenderer(const VisualizationRenderer&) = delete;
    VisualizationRenderer& operator=(const VisualizationRenderer&) = delete;

    // Message thread: renders the range with a snapshot of the visualizer
    // taken now into a bitmap `width` columns wide and as high as the sum
    // of the lane heights, in the visualizer's bitmap format, and calls
    // onReady on the message thread with it unless a newer request came
    // first (the callback may be destroyed on the worker). Returns at once with the request's number; 0 (nothing queued)
    // for a bitmap without pixels. A coverage bitmap (the waveform's) comes
    // as an image in maskColour.
    std::uint64_t requestRender(const BaseAudioVisualizer& visualizer, int width, types::Range<long long> range,
                                std::vector<int> laneHeights, Callback onReady,
                                juce::Colour maskColour = juce::Colours::white);

    // Drops the queued request and cancels the running one; nothing of
    // them is delivered.
    void cancelAll();

    // Renders that began (whether they finished or were cancelled).
    int getNumRendersStarted() const;
    std::uint64_t getLatestSerial() const;

private:
    struct Shared
    {
        std::mutex lock;         // held while posting: the owner may be going
        bool ownerAlive = true;
        std::atomic<std::uint64_t> latest{0};
        std::atomic<int> started{0};
    };

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<ThreadPool> m_pool;
    std::uint64_t m_serial = 0;
    std::shared_ptr<std::atomic<bool>> m_lastCancel;
};
} // namespace velk::audio
