/*
 * Receives clips from the host over a pipe and sends the edited clip back through a file. Messages
 * arrive on the pipe thread, where messageReceived parses them, builds the clip and posts it to
 * the message thread, which replaces the current clip and calls the owner's callbacks. The two
 * threads share the clip's length through an atomic, so a length request is answered without
 * touching the clip. The way back, returnTransferredClip, runs on the message thread and sends the
 * path of a finished file.
 */
#include "Applications/Tessiva/AudioTransferService.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellParts.h"
#include "Applications/Tessiva/TransferConnection.h"
#include "document/AudioClip.h"
#include "document/TemporaryAudio.h"
#include "document/TemporarySegmentManager.h"
#include "ui/widgets/WidgetSupport.h"

#include <juce_events/juce_events.h>

#include <sys/stat.h>

#include <atomic>
#include <iostream>

namespace velk
{
std::string AudioTransferService::pipeNameOverride;

// Held by a shared pointer so that a posted hand-over can keep a weak one and do nothing once the
// service is gone. It listens to the current clip to keep the length up to date.
struct AudioTransferService::State : public audio::AudioClip::Listener
{
    explicit State(AudioTransferService& o) : owner(o) {}
    ~State() override
    {
        // Other owners may keep the clip alive longer than this object, so it must not go on
        // holding a pointer to this listener.
        if (clip != nullptr)
            clip->removeListener(this);
    }

    // Every content change, on whichever thread it lands.
    void contentChanged(audio::AudioClip* changed) override { length.store(changed->getLength()); }

    AudioTransferService& owner;
    std::unique_ptr<transfer::PipeServer> server;
    // Pipe thread only.
    juce::String hostName;
    // Message thread only.
    std::shared_ptr<audio::AudioClip> clip;
    // Channel count of the format the host sent. It goes to writeFrames beside the clip's own
    // count, as the two need not agree at that point.
    int channels = 0;
    // Published by the message thread, read by the pipe thread.
    std::atomic<long long> length{0};
};

namespace
{
// A clip of the message's format holding the frames of the descriptor.
std::shared_ptr<audio::AudioClip> clipFromFrames(const audio::AudioFormat& format, int fd)
{
    // The result is not null on any path: whatever fails below, the caller gets a clip with the
    // format set and no frames.
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(format);
    if (fd < 0)
        return clip;
    const auto& manager = clip->getSegmentManager();
    auto store = manager->create(manager, audio::NumberFormat::Float32);
    if (store == nullptr)
        return clip;
    store->setFormat(format);
    auto writer = store->createAudioWriter();
    if (writer == nullptr)
        return clip;
    const long long frames = transfer::readFrames(fd, format.getNumOfChannels(), *writer);
    writer.reset();
    // Zero frames is accepted quietly as an empty clip; a negative count means that reading failed
    // and is reported.
    if (frames <= 0)
    {
        if (frames < 0)
            std::cerr << "The transferred frames could not be read completely; the clip stays empty." << std::endl;
        return clip;
    }
    const auto segments = manager->commit(store);
    // One segment per channel is expected. For stereo, segments 0 and 1 go to channels 0 and 1 at
    // position 0; with any other count nothing is inserted, so the clip is not left half filled.
    if (int(segments.size()) != format.getNumOfChannels())
        return clip;
    for (size_t c = 0; c < segments.size(); ++c)
        clip->insertSegment(clip->getSingleChannelSelection(int(c)), 0, segments[c], false);
    return clip;
}
} // namespace

AudioTransferService::AudioTransferService() : state(std::make_shared<State>(*this)) {}

AudioTransferService::~AudioTransferService()
{
    // The server's callback captures a bare this, so its thread has to end before the members are
    // destroyed.
    disconnectTransfer();
}

bool AudioTransferService::startTransfer()
{
    // An earlier server is stopped first, since its thread reads the pointer that is replaced
    // below.
    disconnectTransfer();
    const std::string name = pipeNameOverride.empty() ? transfer::g_transferPipeName : pipeNameOverride;
    // In place before its thread starts, which may call in at once.
    state->server = std::make_unique<transfer::PipeServer>(name);
    std::string error;
    if (!state->server->start([this](const uint8_t* data, size_t size) { messageReceived(data, size); }, error))
    {
        std::cerr << "No transfer connection: " << error << std::endl;
        // Dropping the server makes isTransferConnected false and lets returnTransferredClip give
        // up early for a host clip.
        state->server.reset();
        return false;
    }
    return true;
}

void AudioTransferService::disconnectTransfer()
{
    if (state->server != nullptr)
        state->server->stop();
}

bool AudioTransferService::isTransferConnected() const
{
    // Stopping keeps the server object, so a set pointer alone does not mean a live connection.
    return state->server != nullptr && state->server->isRunning();
}

std::shared_ptr<audio::AudioClip> AudioTransferService::getTransferredClip() const
{
    return state->clip;
}

void AudioTransferService::messageReceived(const uint8_t* data, size_t size)
{
    const auto message = transfer::parseMessage(data, size);
    if (!message || state->server == nullptr)
        return;
    if (const auto* host = std::get_if<transfer::HostNameMessage>(&*message))
    {
        // Kept for the clips that follow: a clip takes the name that was last received before it.
        state->hostName = juce::String::fromUTF8(host->name.c_str());
        return;
    }
    if (std::holds_alternative<transfer::LengthRequest>(*message))
    {
        // Until a newly received clip has been handed over on the message thread, this still tells
        // the length of the one before, or 0 if there was none.
        if (!state->server->send(transfer::frame(transfer::lengthReplyPayload(state->length.load())), 2000))
            std::cerr << "The host did not read the length reply." << std::endl;
        return;
    }
    // The two other kinds have returned by now. A new kind of message needs its own branch above,
    // or std::get throws std::bad_variant_access.
    const auto& clipMessage = std::get<transfer::ClipMessage>(*message);
    const std::string folder = transfer::folderOf(state->server->getPipeName());
    // The path comes from the other process and the file is deleted further down, so it has to lie
    // in the pipe's folder and carry the incoming prefix.
    if (!transfer::namesFileInFolder(clipMessage.path, folder, transfer::incomingPrefix))
    {
        std::cerr << "A transferred clip outside " << folder << " is refused." << std::endl;
        return;
    }
    const int fd = transfer::openIncomingFile(clipMessage.path, folder, ::getuid());
    struct stat info{};
    // lstat looks at the link itself, so even a dangling link counts as present and is refused.
    // When nothing exists at the path, the code goes on with a descriptor below zero and hands
    // over an empty clip of the stated format.
    if (fd < 0 && ::lstat(clipMessage.path.c_str(), &info) == 0)
    {
        // A link, a FIFO, a file with other names or of another user.
        std::cerr << "The transferred file " << clipMessage.path << " is not a plain file of this user; refused."
                  << std::endl;
        return;
    }
    const audio::AudioFormat format(clipMessage.speakers, clipMessage.sampleRate);
    auto clip = clipFromFrames(format, fd);
    if (fd >= 0)
    {
        ::close(fd);
        // Checked above as our own regular file in our own folder.
        ::unlink(clipMessage.path.c_str());
    }
    // returnTransferredClip reads property 1 again to tell a clip of our own sessions from one of
    // another host.
    clip->setProperty(1, std::string(state->hostName.toUTF8()), false);
    clip->markSaved();

    // hostName belongs to the pipe thread, so the posted function gets its own copy.
    const juce::String host = state->hostName;
    const int channels = format.getNumOfChannels();
    juce::MessageManager::callAsync([weak = std::weak_ptr<State>(state), clip, host, channels] {
        auto s = weak.lock();
        if (s == nullptr)
            return;
        if (auto previous = s->clip)
        {
            // The listener goes first, so that nothing done to the old clip while it closes can
            // overwrite the length.
            previous->removeListener(s.get());
            s->owner.closeTransferredAudioClip(previous);
        }
        s->clip = clip;
        s->channels = channels;
        // Adding a listener does not report the present length, so it is stored by hand. The owner
        // is told last, when getTransferredClip already returns the new clip.
        s->length.store(clip->getLength());
        clip->addListener(s.get());
        s->owner.audioClipTransferred(clip, host);
    });
}

bool AudioTransferService::returnTransferredClip(const std::shared_ptr<audio::AudioClip>& clip)
{
    if (clip == nullptr)
        return false;
    if (clip->getProperty<std::string>(1, std::string()) == "Tessiva")
    {
        // A clip of one of our own sessions goes back there.
        const auto& back = getShellParts().returnClipToSession;
        if (!back.isFilled())
        {
            BaseApplication::reportError(widgets::tr("Returning a clip to its multitrack session is not built yet."));
            return false;
        }
        return back(clip);
    }
    // Only the clip the host lent us goes back; any other view stays open.
    if (clip != state->clip || state->server == nullptr)
        return false;

    std::string path;
    bool written = false;
    const int fd = transfer::createFramesFile(transfer::folderOf(state->server->getPipeName()), transfer::renderedPrefix, path);
    if (fd >= 0)
    {
        auto reader = clip->createAudioReader(0);
        // A null reader leaves written false and takes the same way out as a failed write.
        written = reader != nullptr &&
                  transfer::writeFrames(*reader, clip->getNumOfChannels(), state->channels, clip->getLength(), fd);
        // close stands first in the expression so that it runs even after a failed write. Its own
        // failure counts too, because some write errors show up only then.
        written = (::close(fd) == 0) && written;
    }
    if (!written)
    {
        // The path may be set although the file was not completed, so the remains are removed
        // before the error is reported.
        if (!path.empty())
            ::unlink(path.c_str());
        BaseApplication::reportError(
            widgets::tr("The edited clip could not be written for the host. Nothing was sent, and the clip stays open."));
        return false;
    }
    // The file is complete and closed before its name is sent. If the send fails, nobody will pick
    // the file up, so it is deleted here; after a success it stays for the host.
    if (!state->server->send(transfer::frame(transfer::renderedFilePayload(path)), 5000))
    {
        ::unlink(path.c_str());
        BaseApplication::reportError(
            widgets::tr("The host did not take the edited clip. Nothing was sent, and the clip stays open."));
        return false;
    }
    audioClipReturned(clip);
    closeTransferredAudioClip(clip);
    return true;
}
} // namespace velk
