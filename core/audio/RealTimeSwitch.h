#pragma once

// A processor with worker threads of its own chooses between waiting for
// their late work (an output that never depends on the machine, for offline
// renders) and never waiting on its processing thread (for a host's audio
// thread). Hosts that know which they are tell it before they read its
// latency, which may depend on the choice.

namespace velk::audio
{
class RealTimeSwitch
{
public:
    virtual ~RealTimeSwitch() = default;
    virtual void setRealTime(bool realTime) = 0;
    virtual bool isRealTime() const noexcept = 0;
};
} // namespace velk::audio
