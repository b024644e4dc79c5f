/*
 * Gives the processor base its default behaviour: the render and analysis hooks do nothing and
 * report success, so a derived processor overrides just the passes it needs. What the host sets is
 * kept in atomics that the header's getters read back. Initialize must come before the controller
 * and delegate getters return anything but null, and Uninitialize makes them null again.
 */
#include "PlugIns/Transfer/AudioSuite/AudioSuite.h"

namespace velk::audiosuite
{
Result HostProcessor::Initialize(HostInterface* host)
{
    if (host == nullptr)
        return errorNullObject;
    // The release stores pair with the acquire loads in the getters.
    controller.store(host->controller, std::memory_order_release);
    delegate.store(host->delegate, std::memory_order_release);
    return success;
}

Result HostProcessor::Uninitialize()
{
    // Drops the pointers without deleting the objects; source range and location keep their
    // values.
    controller.store(nullptr, std::memory_order_release);
    delegate.store(nullptr, std::memory_order_release);
    return success;
}

Result HostProcessor::RenderAudio(const float* const*, int32_t, float* const*, int32_t, int32_t*)
{
    return success;
}

Result HostProcessor::PreRender(int32_t, int32_t, int32_t)
{
    return success;
}

Result HostProcessor::PostRender()
{
    return success;
}

Result HostProcessor::AnalyzeAudio(const float* const*, int32_t, int32_t*)
{
    return success;
}

Result HostProcessor::PreAnalyze(int32_t, int32_t)
{
    return success;
}

Result HostProcessor::PostAnalyze()
{
    return success;
}

Result HostProcessor::InitOutputBounds(int64_t start, int64_t end, int64_t* destinationStart, int64_t* destinationEnd)
{
    if (destinationStart == nullptr || destinationEnd == nullptr)
        return errorNullObject;
    // A virtual call: an override can move or resize the destination, while the default returns
    // the source range unchanged.
    return TranslateOutputBounds(start, end, *destinationStart, *destinationEnd);
}

Result HostProcessor::TranslateOutputBounds(int64_t start, int64_t end, int64_t& destinationStart,
                                            int64_t& destinationEnd)
{
    destinationStart = start;
    destinationEnd = end;
    return success;
}

Result HostProcessor::SetLocation(int64_t at)
{
    location.store(at);
    return success;
}

Result HostProcessor::SetSourceRange(int64_t start, int64_t end)
{
    sourceStart.store(start);
    sourceEnd.store(end);
    return success;
}

} // namespace velk::audiosuite
