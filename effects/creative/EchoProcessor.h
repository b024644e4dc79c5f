#pragma once

// The multi-tap echo as an effect: the echo algorithm with presets. The
// clip's tempo arrives as property 0 and times taps in beats from the next
// block.

#include "core/UUID.h"
#include "dsp/dynamics/Echo.h"
#include "ui/panels/ProcessorSettingsManager.h"

namespace velk::audio
{
class EchoProcessor : public Echo, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    EchoProcessor();
    ~EchoProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
    // The clip's tempo (property 0) times delays in beats from the next block.
    void onPropertyChanged(int id, const Variant& value) override
    {
        Echo::onPropertyChanged(id, value);
        if (id == TempoProperty)
            followTempo();
    }
};
} // namespace velk::audio
