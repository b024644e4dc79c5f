#pragma once

// The editor's end of the transfer connection with the host plug-in, as the
// main window's content sees it. The connection calls these on its own
// thread.

#include <juce_core/juce_core.h>

#include <memory>

namespace velk
{
namespace audio
{
class AudioClip;
}

class AudioTransferService
{
public:
    virtual ~AudioTransferService() = default;

    virtual void audioClipTransferred(std::shared_ptr<audio::AudioClip> clip, const juce::String& hostName) = 0;
    virtual void audioClipReturned(std::shared_ptr<audio::AudioClip> clip) = 0;
    virtual void closeTransferredAudioClip(std::shared_ptr<audio::AudioClip> clip) = 0;

    // Ends the connection and waits for its thread, so that no callback
    // arrives afterwards. The pipe server itself is not built yet: without a
    // connection there is nothing to end.
    void disconnectTransfer() {}
};
} // namespace velk
