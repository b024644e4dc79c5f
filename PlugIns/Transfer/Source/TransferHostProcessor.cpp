#include "PlugIns/Transfer/Source/TransferHostProcessor.h"

#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"
#include "PlugIns/Transfer/AudioSuite/EffectGUI.h"
#include "ui/themes/DarkTheme.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef VELK_TRANSFER_EDITOR
#define VELK_TRANSFER_EDITOR "/usr/local/bin/Tessiva"
#endif

extern char** environ;

namespace velk
{
namespace
{
// The module's theme, made by the first processor and kept until unload.
std::unique_ptr<DarkTheme> g_theme;
} // namespace

struct TransferHostProcessor::RenderedFile
{
    ~RenderedFile()
    {
        if (fd >= 0)
            ::close(fd);
        ::unlink(path.c_str());
    }
    // Whole frames in the read-ahead buffer.
    size_t framesReady() const { return (aheadEnd - aheadAt) / size_t(channels); }
    // Reads the next piece of the file behind what is left of a frame.
    bool refill()
    {
        ahead.resize(readAheadFloats);
        const size_t left = aheadEnd - aheadAt;
        std::copy(ahead.begin() + long(aheadAt), ahead.begin() + long(aheadEnd), ahead.begin());
        const long long bytes =
            transfer::readUpTo(fd, ahead.data() + left, (ahead.size() - left) * sizeof(float));
        aheadAt = 0;
        aheadEnd = left + (bytes > 0 ? size_t(bytes) / sizeof(float) : 0);
        return framesReady() > 0;
    }

    // A piece that stays in the cache while it is spread over the outputs.
    static constexpr size_t readAheadFloats = 32 * 1024;
    int fd = -1;
    std::string path;
    int channels = 1;
    long long frames = 0;
    long long framesRead = 0;
    std::vector<float> ahead;
    size_t aheadAt = 0, aheadEnd = 0;
};

void* TransferHostProcessor::Create()
{
    audiosuite::ensureMessageThread();
    auto* processor = new TransferHostProcessor();
    const auto useTheme = [] {
        if (g_theme == nullptr)
            g_theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(g_theme.get());
    };
    // The desktop belongs to the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        useTheme();
    else
        juce::MessageManager::callAsync(useTheme);
    return static_cast<audiosuite::HostProcessor*>(processor);
}

TransferHostProcessor::TransferHostProcessor(std::string name)
    : pipeName(std::move(name)), client(pipeName), alive(std::make_shared<TransferHostProcessor*>(this))
{
}

TransferHostProcessor::~TransferHostProcessor()
{
    // A live connection reports its end to the window.
    client.disconnect(true);
    *alive = nullptr;
    alive.reset();
    // What no one else reads any more: an analysis file never handed over
    // and rendered files never rendered.
    dropAnalysisFile();
    dropRenderedFiles();
}

std::string TransferHostProcessor::editorExecutable()
{
    if (const char* set = std::getenv("VELK_TRANSFER_EDITOR"); set != nullptr && *set != '\0')
        return set;
    return VELK_TRANSFER_EDITOR;
}

std::vector<audio::SpeakerId> TransferHostProcessor::speakersFor(int channels)
{
    using S = audio::SpeakerId;
    switch (channels)
    {
        case 1:
        case 2:
            return audio::AudioFormat(channels, 1.0).speakers;
        case 3: return {S(2), S(4), S(3)};
        case 4: return {S(2), S(3), S(6), S(7)};
        case 5: return {S(2), S(4), S(3), S(6), S(7)};
        case 6: return {S(2), S(4), S(3), S(6), S(7), S(5)};
        case 7: return {S(2), S(4), S(3), S(11), S(12), S(6), S(7)};
        case 8: return {S(2), S(4), S(3), S(11), S(12), S(6), S(7), S(5)};
        default: return {};
    }
}

audiosuite::Result TransferHostProcessor::Initialize(audiosuite::HostInterface* host)
{
    return HostProcessor::Initialize(host);
}

bool TransferHostProcessor::hasRenderedFile() const
{
    return arrived.load(std::memory_order_acquire) != nullptr || rendering != nullptr;
}

bool TransferHostProcessor::flushAnalysis()
{
    const bool ok = staged == 0 || transfer::writeAll(analysisFd, staging.data(), staged * sizeof(float));
    staged = 0;
    return ok;
}

void TransferHostProcessor::dropAnalysisFile()
{
    staged = 0;
    if (analysisFd >= 0)
        ::close(analysisFd);
    analysisFd = -1;
    if (!analysisPath.empty())
        ::unlink(analysisPath.c_str());
    analysisPath.clear();
}

void TransferHostProcessor::dropRenderedFiles()
{
    delete arrived.exchange(nullptr, std::memory_order_acq_rel);
    delete rendering;
    rendering = nullptr;
}

bool TransferHostProcessor::startEditor(const std::string& executable)
{
    // Everything the child needs is ready before the fork: after it only
    // async-signal-safe calls.
    char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // The middle process ends at once, so the editor belongs to init and
        // the host never holds its exit status.
        ::setsid();
        if (::fork() == 0)
        {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0)
            {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execve(executable.c_str(), argv, environ);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return true;
}

void TransferHostProcessor::connect()
{
    for (int attempt = 0; attempt < connectionAttempts; ++attempt)
    {
        // Drops the earlier connection; the window hears of it.
        client.disconnect(true);
        requestsSent.store(0);
        repliesSeen.store(0);
        std::string error;
        const bool made = client.connect([this](const uint8_t* data, size_t size) { messageReceived(data, size); },
                                         [this] { connectionLost(); }, attemptTimeoutMs, error);
        if (made)
            connectionMade();
        std::this_thread::sleep_for(std::chrono::milliseconds(attemptPauseMs));
        if (made)
            return;
    }
}

void TransferHostProcessor::connectionMade()
{
    connected.store(true, std::memory_order_release);
    sendHostInformation();
}

void TransferHostProcessor::connectionLost()
{
    if (auto* controller = GetController())
        controller->SendNotification(connectionLostNotice);
    connected.store(false, std::memory_order_release);
}

bool TransferHostProcessor::sendHostInformation()
{
    return client.send(transfer::frame(transfer::hostInformationPayload("Pro Tools")));
}

audiosuite::Result TransferHostProcessor::PreAnalyze(int32_t inputCount, int32_t)
{
    auto* controller = GetController();
    if (controller == nullptr)
        return audiosuite::errorNullObject;
    float rate = 0;
    if (const auto result = controller->GetSampleRate(&rate); result != audiosuite::success)
        return result;
    const auto speakers = speakersFor(inputCount);
    audioFormat = speakers.empty() ? audio::AudioFormat() : audio::AudioFormat(speakers, double(rate));
    if (speakers.empty() || int(speakers.size()) != inputCount || !std::isfinite(rate) || rate <= 0)
    {
        audioFormat = audio::AudioFormat();
        return audiosuite::errorInvalidArgument;
    }

    const std::string executable = editorExecutable();
    struct stat info{};
    if (executable.empty() || ::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        controller->SendNotification(connectionLostNotice);
        return audiosuite::errorTransferFailed;
    }
    // An editor that runs takes the hand-over and comes to the front.
    startEditor(executable);
    connect();

    // What an earlier pass left: its analysis file and an unrendered clip.
    dropAnalysisFile();
    dropRenderedFiles();
    const std::string folder = transfer::folderOf(pipeName);
    std::string error;
    if (folder.empty() || !SingleInstance::preparePrivateFolder(folder, ::getuid(), error))
        return audiosuite::errorTransferFailed;
    analysisFd = transfer::createFramesFile(folder, transfer::incomingPrefix, analysisPath);
    return analysisFd >= 0 ? audiosuite::success : audiosuite::errorTransferFailed;
}

audiosuite::Result TransferHostProcessor::AnalyzeAudio(const float* const* inputs, int32_t inputCount,
                                                       int32_t* sampleCount)
{
    if (sampleCount == nullptr || inputs == nullptr || inputCount != audioFormat.getNumOfChannels() ||
        inputCount < 1)
        return audiosuite::errorInvalidArgument;
    const int64_t left = GetSrcEnd() - GetLocation();
    const int n = int(std::max<int64_t>(0, std::min<int64_t>(*sampleCount, left)));
    *sampleCount = n;
    if (n <= 0)
        return audiosuite::errorInvalidArgument;
    if (analysisFd < 0)
        return audiosuite::errorTransferFailed;
    // Blocks gather in one buffer that goes to the file when full.
    const size_t channels = size_t(inputCount);
    const size_t floats = size_t(n) * channels;
    if (staging.size() < std::max(stagingFloats, floats))
        staging.resize(std::max(stagingFloats, floats));
    if (staged + floats > staging.size() && !flushAnalysis())
        return audiosuite::errorTransferFailed;
    float* out = staging.data() + staged;
    if (channels == 2)
    {
        const float* leftIn = inputs[0];
        const float* right = inputs[1];
        for (int i = 0; i < n; ++i)
        {
            out[2 * size_t(i)] = leftIn[i];
            out[2 * size_t(i) + 1] = right[i];
        }
    }
    else
        for (size_t c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                out[size_t(i) * channels + c] = inputs[c][i];
    staged += floats;
    return audiosuite::success;
}

audiosuite::Result TransferHostProcessor::PostAnalyze()
{
    if (!isConnected())
    {
        dropAnalysisFile();
        return audiosuite::errorTransferFailed;
    }
    // A lost write would hand the editor a clip with a hole.
    const bool flushed = analysisFd >= 0 && flushAnalysis();
    const bool closed = analysisFd >= 0 && ::close(analysisFd) == 0 && flushed;
    analysisFd = -1;
    const std::string payload =
        closed ? transfer::clipTransferPayload(audioFormat.speakers, audioFormat.sampleRate, analysisPath) : "";
    // Known before the editor can answer: its rendered file comes in on the
    // connection's thread and is read with this channel count.
    const int earlierChannels = transferredChannels.exchange(audioFormat.getNumOfChannels());
    if (payload.empty() || !client.send(transfer::frame(payload)))
    {
        transferredChannels.store(earlierChannels);
        dropAnalysisFile();
        return audiosuite::errorTransferFailed;
    }
    // The editor deletes it once read.
    analysisPath.clear();
    if (auto* controller = GetController())
        controller->SendNotification(transferredNotice);
    return audiosuite::success;
}

void TransferHostProcessor::post(bool analyze)
{
    juce::MessageManager::callAsync([weak = std::weak_ptr<TransferHostProcessor*>(alive), analyze] {
        const auto self = weak.lock();
        if (self == nullptr || *self == nullptr)
            return;
        if (auto* delegate = (*self)->GetHostProcessorDelegate())
            analyze ? delegate->ForceAnalyze() : delegate->ForceProcess();
    });
}

audiosuite::Result TransferHostProcessor::TranslateOutputBounds(int64_t sourceStart, int64_t sourceEnd,
                                                                int64_t& destinationStart, int64_t& destinationEnd)
{
    destinationStart = sourceStart;
    if (!analysisRequested)
    {
        analysisRequested = true;
        post(true);
    }
    // Only a reply to this request counts: a late one for an earlier request
    // must not set this range.
    lengthReceived.reset();
    editedLength.store(-1, std::memory_order_release);
    if (isConnected())
    {
        requestsSent.fetch_add(1, std::memory_order_acq_rel);
        if (client.send(transfer::frame(transfer::lengthRequestPayload())))
            lengthReceived.wait(replyTimeoutMs);
        else
            // An editor that does not read may still answer later, and its
            // replies would no longer match the requests: give it up.
            client.disconnect(true);
    }
    const long long length = editedLength.load(std::memory_order_acquire);
    destinationEnd = length > 0 ? sourceStart + length : sourceEnd;
    return audiosuite::success;
}

void TransferHostProcessor::messageReceived(const uint8_t* data, size_t size)
{
    const auto reply = transfer::parseReply(data, size);
    if (!reply)
        return;
    if (const auto* length = std::get_if<transfer::LengthReply>(&*reply))
    {
        // The editor answers every request in order.
        const uint64_t answered = repliesSeen.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (answered != requestsSent.load(std::memory_order_acquire))
            return;
        editedLength.store(length->frames, std::memory_order_release);
        lengthReceived.signal();
        return;
    }
    const auto& rendered = std::get<transfer::RenderedClipMessage>(*reply);
    // Only what the editor writes: our own plain file in the pipe's folder.
    const int fd = transfer::openIncomingFile(rendered.path, transfer::folderOf(pipeName), ::getuid(),
                                              transfer::renderedPrefix);
    if (fd < 0)
        return;
    auto file = std::make_unique<RenderedFile>();
    file->fd = fd;
    file->path = rendered.path;
    file->channels = std::max(1, transferredChannels.load());
    struct stat info{};
    file->frames = ::fstat(fd, &info) == 0 ? info.st_size / (4 * file->channels) : 0;
    // A file that came earlier and was never rendered is superseded.
    delete arrived.exchange(file.release(), std::memory_order_acq_rel);
    post(false);
}

audiosuite::Result TransferHostProcessor::PreRender(int32_t, int32_t, int32_t)
{
    return audiosuite::success;
}

audiosuite::Result TransferHostProcessor::RenderAudio(const float* const* inputs, int32_t inputCount,
                                                      float* const* outputs, int32_t outputCount,
                                                      int32_t* sampleCount)
{
    if (sampleCount == nullptr || outputs == nullptr || *sampleCount <= 0 || outputCount < 1)
        return audiosuite::success;
    const int n = *sampleCount;
    if (rendering == nullptr)
        rendering = arrived.exchange(nullptr, std::memory_order_acq_rel);
    if (rendering == nullptr)
    {
        for (int c = 0; c < outputCount; ++c)
        {
            if (inputs != nullptr && inputCount > 0)
                std::copy_n(inputs[std::min(c, inputCount - 1)], n, outputs[c]);
            else
                std::fill_n(outputs[c], n, 0.0f);
        }
        return audiosuite::success;
    }
    // The file's frames have its own channel count; output c takes channel
    // min(c, C - 1), and past the file's whole frames comes silence.
    auto& file = *rendering;
    const int channels = file.channels;
    const long long frames = std::max<long long>(0, std::min<long long>(n, file.frames - file.framesRead));
    int done = 0;
    while (done < frames)
    {
        if (file.framesReady() == 0 && !file.refill())
        {
            // A file that shrank under us ends here.
            file.frames = file.framesRead + done;
            break;
        }
        const int m = int(std::min<long long>(frames - done, (long long)file.framesReady()));
        const float* in = file.ahead.data() + file.aheadAt;
        if (channels == 2 && outputCount == 2)
        {
            float* left = outputs[0] + done;
            float* right = outputs[1] + done;
            for (int i = 0; i < m; ++i)
            {
                left[i] = in[2 * i];
                right[i] = in[2 * i + 1];
            }
        }
        else
            for (int c = 0; c < outputCount; ++c)
            {
                const size_t from = size_t(std::min(c, channels - 1));
                float* out = outputs[c] + done;
                for (int i = 0; i < m; ++i)
                    out[i] = in[size_t(i) * size_t(channels) + from];
            }
        file.aheadAt += size_t(m) * size_t(channels);
        done += m;
    }
    file.framesRead += done;
    for (int c = 0; c < outputCount; ++c)
        std::fill(outputs[c] + done, outputs[c] + n, 0.0f);
    return audiosuite::success;
}

audiosuite::Result TransferHostProcessor::PostRender()
{
    delete rendering;
    rendering = nullptr;
    return audiosuite::success;
}
} // namespace velk
