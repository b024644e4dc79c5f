#pragma once

// The clipboard that clip copies go to. The clip's edit operations
// themselves are members of AudioClip (AudioClip.h).

#include "core/Variant.h"

#include <mutex>

namespace velk
{
// Holds one value: empty, or an audio::AudioClip after a copy.
class Clipboard
{
public:
    void setContent(const Variant& value)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_content = value;
    }
    Variant getContent() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_content;
    }
    void clear() { setContent(Variant()); }

private:
    mutable std::mutex m_mutex;
    Variant m_content;
};
} // namespace velk
