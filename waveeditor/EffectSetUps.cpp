/*
 * Keeps a process-wide table from processor identifier to set-up function, which
 * registerEffectSetUp fills and runEffectSetUp searches, both under one mutex.
 */
#include "waveeditor/EffectSetUps.h"

#include "core/audio/BaseAudioProcessor.h"

#include <mutex>
#include <utility>
#include <vector>

namespace velk
{
namespace
{
struct SetUps
{
    std::mutex lock;
    std::vector<std::pair<UUID, EffectSetUp>> entries;
};

SetUps& setUps()
{
    // Made on first use, so registrations from static initialisers in other source files find it
    // constructed.
    static SetUps instance;
    return instance;
}
} // namespace

void registerEffectSetUp(const UUID& processor, EffectSetUp setUp)
{
    auto& s = setUps();
    const std::lock_guard<std::mutex> guard(s.lock);
    for (auto& entry : s.entries)
        if (entry.first == processor)
        {
            entry.second = std::move(setUp);
            return;
        }
    s.entries.emplace_back(processor, std::move(setUp));
}

bool runEffectSetUp(audio::BaseAudioProcessor& processor, ClipEditor& editor)
{
    // The function is copied out and called after the lock is released; a set-up that registers or
    // runs another would otherwise lock the non-recursive mutex twice.
    EffectSetUp found;
    {
        auto& s = setUps();
        const std::lock_guard<std::mutex> guard(s.lock);
        const UUID id = processor.getUniqueIdentifier();
        for (const auto& entry : s.entries)
            if (entry.first == id)
                found = entry.second;
    }
    if (!found)
        return false;
    found(processor, editor);
    return true;
}
} // namespace velk
