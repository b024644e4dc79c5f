#pragma once

// The algorithmic reverb as an effect: the reverberation engine with presets,
// two processing preferences (a latency that moves processing onto a worker
// of its own, and the scale of "Reverb Time") and the reading of settings
// from the reverb's older generation (saved states that begin with the
// count 26, presets whose id 1 is named "ReverbLevel").

#include "core/UUID.h"
#include "dsp/reverb/Reverberation.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <map>

namespace velk::audio
{
class HalvaneProcessor : public Reverberation, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    static constexpr int LatencyProperty = 8192;
    static constexpr int LogarithmicReverbTimeProperty = 8193;
    // The largest latency offered; larger values count as this.
    static constexpr int maximumLatency = 8192;
    // Records in an older saved state.
    static constexpr int legacyRecordCount = 26;

    HalvaneProcessor();
    ~HalvaneProcessor() override;

    // 8192 (int): the processing latency, bounded to 0 .. 8192; 8193 (bool):
    // "Reverb Time" logarithmic or linear, its value kept. A value of another
    // type is ignored.
    void onPropertyChanged(int id, const Variant& value) override;
    // An older state is read whole and converted; a short one, or one that
    // lacks an old id the conversion needs, is refused (false) with nothing
    // changed. Anything else goes to the base.
    bool loadState(std::shared_ptr<files::InputStream> stream) override;
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    void getPreferencesProperties(std::vector<std::shared_ptr<BasePropertyRepresentation>>& list) override;
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override;
    // Older presets convert; an incomplete one is refused as a whole.
    bool checkForLegacyPreset(const juce::XmlElement& root) override;

    // Applies older settings by their old ids. False, with nothing changed,
    // when an old id the conversion needs is missing.
    bool setFromLegacySettingsMap(const std::map<int, float>& old);

private:
    void applyLatency(int samples);
};
} // namespace velk::audio
