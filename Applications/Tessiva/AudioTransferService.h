#pragma once

// The editor's end of the transfer connection with the host plug-in: a clip
// that the host sends becomes a document, its length is told on request,
// and the edited clip is written back for the host when the user renders it.
// The pipe thread builds each new clip and hands it to the message thread;
// everything else about the clip happens there.

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace velk
{
namespace audio
{
class AudioClip;
}

class AudioTransferService
{
public:
    AudioTransferService();
    virtual ~AudioTransferService();

    // Called on the message thread, in the order the messages came.
    virtual void audioClipTransferred(std::shared_ptr<audio::AudioClip> clip, const juce::String& hostName) = 0;
    virtual void audioClipReturned(std::shared_ptr<audio::AudioClip> clip) = 0;
    virtual void closeTransferredAudioClip(std::shared_ptr<audio::AudioClip> clip) = 0;

    // Opens the pipe and starts its thread; false (and the reason on standard
    // error) when the pipe's folder or FIFOs are not the user's own, and then
    // no transfer is served for the rest of the run.
    bool startTransfer();
    // Ends the connection and waits for its thread, so that no callback
    // arrives afterwards.
    void disconnectTransfer();
    bool isTransferConnected() const;

    // Message thread. Writes the clip into a frames file beside the pipe and
    // names it to the host, then reports the clip returned and closes its
    // view. Only the clip that the host sent last is rendered; any other
    // clip is left alone. False, with the view kept as it is, when nothing
    // was sent (a write failure and a host that does not listen are
    // reported).
    bool returnTransferredClip(const std::shared_ptr<audio::AudioClip>& clip);
    // Message thread: the clip that the host sent last, once handed over.
    std::shared_ptr<audio::AudioClip> getTransferredClip() const;

    // One received payload; called on the pipe thread.
    void messageReceived(const uint8_t* data, size_t size);

    // Where the pipe is made; empty for transfer::g_transferPipeName. Tests
    // point it into a folder of their own.
    static std::string pipeNameOverride;

private:
    struct State;
    std::shared_ptr<State> state;
};
} // namespace velk
