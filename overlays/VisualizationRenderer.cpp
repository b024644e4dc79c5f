/*
 * Runs visualizer render jobs on a single worker and posts finished images back to the requester.
 * A request cancels its predecessor, takes a new serial and queues a task; that task compares its
 * serial with the shared latest before rendering, before posting and again on delivery, so an
 * outdated result is dropped at whichever stage it has reached.
 */
#include "overlays/VisualizationRenderer.h"

#include <numeric>

namespace velk::audio
{
VisualizationRenderer::VisualizationRenderer()
    : m_shared(std::make_shared<Shared>()), m_pool(std::make_shared<ThreadPool>(1))
{
}

VisualizationRenderer::~VisualizationRenderer()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        // Set under the lock the worker holds while posting: it has either finished its callAsync
        // on this object or will see false and not touch it.
        m_shared->ownerAlive = false;
    }
    cancelAll();
    // A render still running holds the pool; it then goes when that render
    // ends, on its own worker, so nothing here waits for it.
    m_pool.reset();
}

std::uint64_t VisualizationRenderer::requestRender(const BaseAudioVisualizer& visualizer, int width,
                                                   types::Range<long long> range, std::vector<int> laneHeights,
                                                   Callback onReady, juce::Colour maskColour)
{
    // Summed in 64 bits so that large lane heights cannot overflow before the limit check.
    long long height = 0;
    for (int& h : laneHeights)
    {
        h = std::max(h, 0);
        height += h;
    }
    // Returns before cancelAll, so a refused request leaves the previous render running.
    if (width <= 0 || height <= 0 || height > (1 << 16) || width > (1 << 16))
        return 0;
    cancelAll();
    const std::uint64_t serial = ++m_serial;
    // Must follow cancelAll, which sets latest to 0. Serials start at 1, so 0 matches no request.
    m_shared->latest.store(serial);
    auto job = visualizer.createRenderJob();
    if (job == nullptr)
        return 0;
    const graphics::BitmapFormat format = visualizer.getBitmapFormat();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_lastCancel = cancel;
    std::shared_ptr<Shared> shared = m_shared;
    std::shared_ptr<ThreadPool> pool = m_pool; // a running render keeps its pool
    m_pool->add([this, shared, pool, job, cancel, width, height, range, laneHeights = std::move(laneHeights),
                 onReady = std::move(onReady), serial, format, maskColour]() mutable {
        if (cancel->load() || shared->latest.load() != serial)
            return;
        shared->started.fetch_add(1);
        Result result;
        result.range = range;
        result.laneHeights = laneHeights;
        result.serial = serial;
        try
        {
            result.bitmap = std::make_shared<graphics::BitmapImage>(width, static_cast<int>(height), format);
            // An incomplete render is dropped here and its callback is not called.
            if (!job->render(result.bitmap.get(), range, result.laneHeights, cancel.get()))
                return;
            result.image = BaseAudioVisualizer::toImage(*result.bitmap, maskColour);
        }
        catch (...)
        {
            return; // nothing to show; the next request tries again
        }
        // Drops this task's reference to the job on the worker, before the result is posted.
        job.reset();
        std::lock_guard<std::mutex> lock(shared->lock);
        if (!shared->ownerAlive || cancel->load() || shared->latest.load() != serial)
            return;
        callAsync([shared, result = std::move(result), onReady = std::move(onReady)]() {
            // Runs on the message thread only while this renderer exists.
            if (shared->latest.load() == result.serial && onReady)
                onReady(result);
        });
    });
    return serial;
}

void VisualizationRenderer::cancelAll()
{
    if (m_lastCancel != nullptr)
        m_lastCancel->store(true);
    m_shared->latest.store(0); // results already posted are not delivered
    if (m_pool != nullptr)
        m_pool->clearQueue();
}

int VisualizationRenderer::getNumRendersStarted() const
{
    return m_shared->started.load();
}

std::uint64_t VisualizationRenderer::getLatestSerial() const
{
    return m_serial;
}
} // namespace velk::audio
