/*
 * Opens the JUCE audio device, works out how speakers map to device channels, and prepares the
 * rings, matrices and rate converters used by the device, prefetch and writer threads. initialize
 * opens the stored or default device, and reinitializeDevice opens it again for the current
 * formats. Both first write channel bits into m_deviceSetup; audioDeviceAboutToStart then builds
 * the real routes, once the rate and active channels are known. Failures reported by the device
 * raise flags and wake the writer thread, and handleDeviceFailures does the work. Formats, queues,
 * analysers, listeners and error text each have their own lock.
 */
#include "engine/AudioIO.h"

#include "core/Localization.h"
#include "core/PropertiesXml.h"
#include "formats/BaseAudioEncoder.h"

#include <string>
#include <cstring>
#include <unistd.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace velk::audio
{
namespace
{
// Speakers whose position in this list is their default device channel.
const SpeakerId defaultSpeakers[] = {SpeakerId::L,  SpeakerId::R,  SpeakerId::C,  SpeakerId::LFE, SpeakerId::LS,
                                     SpeakerId::RS, SpeakerId::SL, SpeakerId::SR, SpeakerId::TSL, SpeakerId::TSR};

// The channel maps are keyed by the number of the speaker's enum value, and the value stored under
// a key is a device channel index counted from 0.
constexpr int monoKey = static_cast<int>(SpeakerId::M);
constexpr int leftKey = static_cast<int>(SpeakerId::L);
constexpr int rightKey = static_cast<int>(SpeakerId::R);

// Settings of every rate converter the engine makes.
void configureConverter(SampleRateConversion& converter, const AudioFormat& input, const AudioFormat& output)
{
    converter.setParameterValue(SampleRateConversion::FilterLength, 10.0f, nullptr, true);
    converter.setParameterValue(SampleRateConversion::CutOffScaling, 90.0f, nullptr, true);
    converter.setParameterValue(SampleRateConversion::UpSamplingFactor, 64.0f, nullptr, true);
    converter.setParameterValue(SampleRateConversion::LinearInterpolation, 1.0f, nullptr, true);
    // After the parameters, so that the queue is primed for the final filter.
    converter.setFormat(input, output);
}

// Asked before a format is given to a converter or announced to analysers: without channels or a
// positive rate there is nothing to convert or route.
bool isUsable(const AudioFormat& format)
{
    return format.getNumOfChannels() > 0 && format.sampleRate > 0.0;
}

// The format comes in by value, so the caller's own copy keeps its rate. Used to describe the same
// channels at the device's rate.
AudioFormat withRate(AudioFormat format, double rate)
{
    format.sampleRate = rate;
    return format;
}

// Whether JUCE has an X server to talk to: some of its calls dereference a
// connection that could not be opened. A local display (":N") counts only when
// its server accepts a connection; a remote one is left to X.
bool hasDisplay()
{
    // An unset and an empty DISPLAY both mean there is no server.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    const std::string name(display);
    if (name[0] != ':')
        return true;
    // Cuts the screen part off the display number: ":0.0" has its dot at 2, so one character is
    // taken and gives "0"; ":10" has no dot and gives "10".
    const std::string number = name.substr(1, name.find('.') == std::string::npos ? std::string::npos : name.find('.') - 1);
    // Only plain digits go into the socket path below, so ":" alone or ":abc" counts as no
    // display.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + number;
    // The extra byte copies the terminating zero of the path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The result is kept before the descriptor is closed; the connection serves as a probe and
    // carries no data.
    const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return reached;
}

// Turns a channel mask into a list of channel numbers in ascending order: bits 1 and 3 set with a
// count of 4 give {1, 3}. A position in this list is the index of that channel among the buffers
// the device hands over.
std::vector<int> activeChannels(const juce::BigInteger& bits, int count)
{
    std::vector<int> list;
    for (int c = 0; c < count; ++c)
        if (bits[c])
            list.push_back(c);
    return list;
}

// The position of a value in a list, or -1 when it is absent: in {1, 3}, channel 3 is at 1 and
// channel 0 gives -1.
int indexIn(const std::vector<int>& list, int value)
{
    const auto it = std::find(list.begin(), list.end(), value);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}
} // namespace

// No device is opened and no thread started here; the setup element is kept until initialize reads
// it. Until then the maps hold the default places.
AudioIO::AudioIO(juce::AudioDeviceManager& deviceManager, std::unique_ptr<juce::XmlElement> setup)
    : m_setupXml(std::move(setup)), m_deviceManager(deviceManager), m_prefetchThread(*this), m_writerThread(*this)
{
    // Only the input map is given a mono entry, since updateOutputRouting sends a mono source to
    // the left and right entries instead.
    m_inputChannelMap.ensurePropertyType(monoKey, 0);
    for (int i = 0; i < int(std::size(defaultSpeakers)); ++i)
    {
        m_inputChannelMap.ensurePropertyType(static_cast<int>(defaultSpeakers[i]), i);
        m_outputChannelMap.ensurePropertyType(static_cast<int>(defaultSpeakers[i]), i);
    }
    // The default reporter. Errors may come from the writer thread, so the box is queued for the
    // message thread, with copies of the texts because the references are gone by the time it
    // runs. Without a display or message manager the text goes to the log.
    m_errorReporter = [](const std::string& title, const std::string& message) {
        if (hasDisplay() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            const juce::String t(title), m(message);
            juce::MessageManager::callAsync(
                [t, m]() { juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, t, m); });
        }
        else
            juce::Logger::writeToLog(juce::String(title) + ": " + juce::String(message));
    };
}

AudioIO::~AudioIO()
{
    // Marks the stop that follows as our own, so that audioDeviceStopped does not take it for a
    // lost device.
    const OwnDeviceOperation own(*this);
    // The callback goes first and the device is closed next, so nothing adds to the record queue
    // while it is flushed below.
    m_deviceManager.removeAudioCallback(this);
    m_deviceManager.closeAudioDevice();

    // Recorded audio still queued goes to the writer before it is released.
    bool armed;
    {
        std::lock_guard lock(m_lock);
        armed = m_writer != nullptr;
    }
    if (armed)
    {
        // Disarmed before the last flush, and outside m_lock, which was held just long enough to
        // look at the writer.
        m_writerArmed.store(false);
        flushQueueInternal(1, true);
    }

    // Each thread is told to exit, then woken in case it is waiting, then joined. The timeout of
    // -1 waits without limit, because the threads refer to this object and must end before its
    // members do.
    m_writerThread.signalThreadShouldExit();
    m_writerThread.wake();
    m_writerThread.stopThread(-1);
    m_prefetchThread.signalThreadShouldExit();
    m_prefetchThread.wake();
    m_prefetchThread.stopThread(-1);
}

// Set-up ---------------------------------------------------------------------------

void AudioIO::setErrorReporter(ErrorReporter reporter)
{
    m_errorReporter = std::move(reporter);
}

// An empty reporter is allowed and drops the message; m_lastError still holds the text for callers
// that ask.
void AudioIO::reportError(const std::string& title, const std::string& message)
{
    if (m_errorReporter)
        m_errorReporter(title, message);
}

// Returns a copy taken under the lock, since the writer thread replaces the text when a device
// fails.
std::string AudioIO::getLastError() const
{
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

// Opens a default device with no inputs and up to two outputs, and leaves the outcome in
// m_lastError. The first device type that lists an output or an input is chosen; when none lists
// one, the current type stays.
bool AudioIO::openDefaultDevice()
{
    const OwnDeviceOperation own(*this);
    // Types are scanned again: a server may have come or gone.
    auto& types = m_deviceManager.getAvailableDeviceTypes();
    juce::String typeWithDevices;
    for (auto* type : types)
    {
        type->scanForDevices();
        if (typeWithDevices.isEmpty()
            && (!type->getDeviceNames(false).isEmpty() || !type->getDeviceNames(true).isEmpty()))
            typeWithDevices = type->getTypeName();
    }
    if (typeWithDevices.isNotEmpty() && typeWithDevices != m_deviceManager.getCurrentAudioDeviceType())
        m_deviceManager.setCurrentAudioDeviceType(typeWithDevices, true);

    // JUCE can return no error and still have no device, so the device pointer is checked as well.
    juce::String error = m_deviceManager.initialise(0, 2, nullptr, false, {}, nullptr);
    if (error.isEmpty() && m_deviceManager.getCurrentAudioDevice() == nullptr)
        error = localization::translate("No audio device could be opened.");
    std::lock_guard lock(m_errorMutex);
    m_lastError = error.toStdString();
    return error.isEmpty();
}

// Opens the device from the stored setup, or a default one if that fails, then registers the
// callback and starts both threads. A second call after success returns true and changes nothing.
// On failure neither the callback nor the threads are in place, and it may be called again.
bool AudioIO::initialize()
{
    if (m_initialized.load())
        return true;
    const OwnDeviceOperation own(*this);

    // Passed by reference: it keeps its present value when the stored setup has no device element.
    bool fixed = fixedSampleRate.load();
    int storedBufferSize = -1;
    juce::XmlElement* deviceXml =
        readStoredSetup(m_setupXml.get(), m_inputChannelMap, m_outputChannelMap, fixed, storedBufferSize);
    fixedSampleRate.store(fixed);

    // The framework wants the tag in its own spelling.
    if (deviceXml != nullptr)
        deviceXml->setTagName("DEVICESETUP");
    // JUCE is told not to fall back on another device by itself, so a stored device that is gone
    // comes back as an error and is reported before the default is tried.
    juce::String error = m_deviceManager.initialise(0, 2, deviceXml, false, {}, nullptr);
    if (error.isEmpty() && m_deviceManager.getCurrentAudioDevice() == nullptr)
        error = localization::translate("No audio device could be opened.");
    {
        std::lock_guard lock(m_errorMutex);
        m_lastError = error.toStdString();
    }

    bool fromStoredElement = deviceXml != nullptr;
    if (error.isNotEmpty())
    {
        reportError(localization::translate("Audio I/O Error"), error.toStdString());
        // deviceXml points into this tree, so it must not be used from here on; fromStoredElement
        // takes its place.
        m_setupXml.reset();
        fromStoredElement = false;
        storedBufferSize = -1;
        if (!openDefaultDevice())
            return false;
    }

    // Takes over what JUCE really opened. updateChannelRouting then replaces the channel bits in
    // this setup, so the two must stay in this order.
    m_deviceSetup = m_deviceManager.getAudioDeviceSetup();
    updateChannelRouting();

    auto* device = m_deviceManager.getCurrentAudioDevice();
    const int defaultBufferSize = device != nullptr ? device->getDefaultBufferSize() : 512;
    if (fromStoredElement)
    {
        // A missing size (-1) becomes the device's default, and so does a stored one of 127 or
        // less: with a default of 512, a stored 64 gives 512 while 256 is kept.
        const int stored = storedBufferSize >= 0 ? storedBufferSize : defaultBufferSize;
        m_deviceSetup.bufferSize = stored <= 127 ? defaultBufferSize : stored;
    }
    else if (m_deviceSetup.bufferSize < 128)
        m_deviceSetup.bufferSize = defaultBufferSize;

    m_deviceManager.setAudioDeviceSetup(m_deviceSetup, true);
    m_setupXml.reset();
    // Registered after the setup is final: JUCE calls audioDeviceAboutToStart at once for an open
    // device, and the routes built there depend on it.
    m_deviceManager.addAudioCallback(this);
    if (!m_writerThread.isThreadRunning())
        m_writerThread.startThread(juce::Thread::Priority::normal);
    m_prefetchThread.m_outputChannels.store(2);
    if (!m_prefetchThread.isThreadRunning())
        m_prefetchThread.startThread(juce::Thread::Priority::normal);
    // Set last, because audioDeviceStopped ignores stops until this is true; the stops caused by
    // the opening above are not losses.
    m_initialized.store(true);
    return true;
}

// Finds the device element and the two channel maps among the children, the first of each tag
// winning and case being ignored. The maps are filled in place. The returned element still belongs
// to the stored tree, and null means there is no device element.
juce::XmlElement* AudioIO::readStoredSetup(juce::XmlElement* stored, PropertyContainer& inputMap,
                                           PropertyContainer& outputMap, bool& fixedRate, int& bufferSize)
{
    // -1 tells the caller that no buffer size was stored.
    bufferSize = -1;
    if (stored == nullptr)
        return nullptr;
    juce::XmlElement* deviceXml = nullptr;
    juce::XmlElement* inputXml = nullptr;
    juce::XmlElement* outputXml = nullptr;
    for (auto* child : stored->getChildIterator())
    {
        if (deviceXml == nullptr && child->getTagName().equalsIgnoreCase("DEVICESETUP"))
            deviceXml = child;
        else if (inputXml == nullptr && child->getTagName().equalsIgnoreCase("INPUT-CHANNELMAP"))
            inputXml = child;
        else if (outputXml == nullptr && child->getTagName().equalsIgnoreCase("OUTPUT-CHANNELMAP"))
            outputXml = child;
    }
    PropertiesXml::propertiesFromXml(inputXml, &inputMap);
    PropertiesXml::propertiesFromXml(outputXml, &outputMap);
    if (deviceXml != nullptr)
    {
        // JUCE reads this as a binary mask of input channels and assumes two when it is absent.
        // The stored device is therefore opened without inputs; routing adds them when an input
        // format asks for them.
        deviceXml->setAttribute("audioDeviceInChans", "0");
        fixedRate = deviceXml->getBoolAttribute("audioFixedSampleRate", false);
        // Other negative values are raised to -1, so the caller has one value to test for.
        if (deviceXml->hasAttribute("audioDeviceBufferSize"))
            bufferSize = std::max(deviceXml->getIntAttribute("audioDeviceBufferSize", -1), -1);
    }
    return deviceXml;
}

// Reads into the caller's two values, which also serve as defaults: each is put under its key
// first, so a setting the element lacks stays as it was. The keys 11 and 12 must match those in
// createEditingSettingsXml.
void AudioIO::readEditingSettings(const juce::XmlElement* element, bool& alwaysPlayFromCursor, float& gainDecibels)
{
    PropertyContainer settings;
    settings.setProperty(11, alwaysPlayFromCursor, false);
    settings.setProperty(12, gainDecibels, false);
    PropertiesXml::propertiesFromXml(const_cast<juce::XmlElement*>(element), &settings);
    alwaysPlayFromCursor = settings.getProperty<bool>(11, alwaysPlayFromCursor);
    const float gain = settings.getProperty<float>(12, gainDecibels);
    // A stored gain that is infinite or not a number is dropped and the caller's value kept.
    if (std::isfinite(gain))
        gainDecibels = gain;
}

void AudioIO::stopDevice()
{
    const OwnDeviceOperation own(*this);
    if (auto* device = m_deviceManager.getCurrentAudioDevice())
        device->stop();
}

// An armed writer counts as use even while nothing is being recorded.
bool AudioIO::isDeviceInUse() const
{
    return m_playbackState.load() != PlaybackState::Stopped || m_recordingState.load() != RecordingState::Idle
           || isArmed();
}

// Closes on purpose: the guard keeps audioDeviceStopped from ending a recording and reporting a
// loss.
void AudioIO::closeDevice()
{
    const OwnDeviceOperation own(*this);
    m_deviceManager.closeAudioDevice();
}

// The three tests are needed in this order, as a device object may be absent, or present but
// closed.
bool AudioIO::isDevicePlaying() const
{
    auto* device = m_deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

// Opens the device again for the current formats: it picks a rate, refreshes the channel bits,
// opens, and tells the analysers. Returns false with the reason in m_lastError, and the analysers
// are then not told.
bool AudioIO::reinitializeDevice()
{
    const OwnDeviceOperation own(*this);
    // A device that went away (a server that died) may be back under the
    // same name: the list of devices is read again.
    if (auto* current = m_deviceManager.getCurrentAudioDevice(); current == nullptr || !current->isOpen())
        if (auto* type = m_deviceManager.getCurrentDeviceTypeObject())
            type->scanForDevices();

    // Without a usable output format, stereo at the setup's rate (or 44100) is stored, so that the
    // steps below have channels and a rate to work with.
    AudioFormat output = getOutputFormat();
    if (!isUsable(output))
    {
        output = AudioFormat({SpeakerId::L, SpeakerId::R},
                             m_deviceSetup.sampleRate > 0.0 ? m_deviceSetup.sampleRate : 44100.0);
        std::lock_guard lock(m_formatMutex);
        m_outputFormat = output;
    }

    // With a fixed rate the setup keeps its own rate and the converters bridge the difference. A
    // setup that has no rate yet takes one from the source all the same.
    if (!fixedSampleRate.load() || m_deviceSetup.sampleRate == 0.0)
    {
        m_deviceSetup.sampleRate = output.sampleRate;
        if (auto* device = m_deviceManager.getCurrentAudioDevice())
        {
            const auto rates = device->getAvailableSampleRates();
            double best = m_deviceSetup.sampleRate;
            double bestDistance = -1.0;
            for (double rate : rates)
            {
                // Looks for the offered rate nearest to the source's: 96000 on a device with 44100
                // and 48000 gives 48000. On a tie the first one listed stays, and an empty list
                // leaves the source's rate.
                const double distance = std::abs(rate - output.sampleRate);
                if (bestDistance < 0.0 || distance < bestDistance)
                {
                    best = rate;
                    bestDistance = distance;
                }
            }
            m_deviceSetup.sampleRate = best;
            stopDevice();
        }
    }

    // Must come before the counts below, which are taken from the bits it writes into
    // m_deviceSetup.
    updateChannelRouting();
    const int numInputs = m_deviceSetup.inputChannels.countNumberOfSetBits();
    const int numOutputs = m_deviceSetup.outputChannels.countNumberOfSetBits();

    juce::String error = m_deviceManager.initialise(numInputs, numOutputs, nullptr, false, {}, &m_deviceSetup);
    if (error.isEmpty() && m_deviceManager.getCurrentAudioDevice() == nullptr)
        error = localization::translate("No audio device could be opened.");
    if (error.isEmpty())
    {
        m_deviceSetup.bufferSize = std::max(m_deviceSetup.bufferSize, 128);
        // JUCE returns early when an equal setup is already open, so the device is closed first.
        // This makes it start anew, and audioDeviceAboutToStart rebuilds routes and converters for
        // the current formats.
        m_deviceManager.closeAudioDevice();
        error = m_deviceManager.setAudioDeviceSetup(m_deviceSetup, true);
        auto* opened = m_deviceManager.getCurrentAudioDevice();
        if (error.isEmpty() && (opened == nullptr || !opened->isOpen()))
            error = localization::translate("No audio device could be opened.");
    }
    {
        std::lock_guard lock(m_errorMutex);
        m_lastError = error.toStdString();
    }
    if (error.isNotEmpty())
        return false;

    // Input analysers are told the device rate, since they get blocks before conversion; output
    // analysers are told the source's own format.
    const AudioFormat input = getInputFormat();
    std::lock_guard lock(m_analyzerLock);
    for (auto* analyzer : m_inputAnalyzers)
        analyzer->setFormat(withRate(input, m_deviceRate.load() > 0.0 ? m_deviceRate.load() : input.sampleRate));
    for (auto* analyzer : m_outputAnalyzers)
        analyzer->setFormat(output);
    return true;
}

// Refreshes the device channel counts, repairs the maps against them and writes the channel bits.
// Both routings run with false: matrices and rings wait for audioDeviceAboutToStart, when the open
// channels are known.
void AudioIO::updateChannelRouting()
{
    const OwnDeviceOperation own(*this);
    const AudioFormat input = getInputFormat();
    const AudioFormat output = getOutputFormat();
    auto* device = m_deviceManager.getCurrentAudioDevice();
    bool haveCounts = false;
    if (device != nullptr && input.getNumOfChannels() > 0 && device->getInputChannelNames().isEmpty())
    {
        // This device cannot record: try the default device of a type that can.
        m_deviceManager.closeAudioDevice();
        m_deviceManager.initialise(input.getNumOfChannels(), std::max(output.getNumOfChannels(), 0), nullptr, false,
                                   {}, &m_deviceSetup);
        // Read again, because the old pointer died with the device closed above.
        device = m_deviceManager.getCurrentAudioDevice();
        if (device == nullptr)
        {
            // With no device to ask, two channels each way are assumed, so that left and right
            // keep their places.
            m_deviceInputChannels.store(2);
            m_deviceOutputChannels.store(2);
            haveCounts = true;
        }
    }
    if (!haveCounts)
    {
        m_deviceInputChannels.store(device != nullptr ? device->getInputChannelNames().size() : 2);
        m_deviceOutputChannels.store(device != nullptr ? device->getOutputChannelNames().size() : 2);
    }

    validateChannelMap(m_inputChannelMap, m_deviceInputChannels.load());
    validateChannelMap(m_outputChannelMap, m_deviceOutputChannels.load());
    updateInputRouting(false);
    updateOutputRouting(false);
}

std::vector<SpeakerId> AudioIO::getDefaultSpeakers()
{
    return {std::begin(defaultSpeakers), std::end(defaultSpeakers)};
}

// Puts left, right and mono back at 0, 1 and 0 when they lie beyond the device: right at 5 on a
// two-channel device becomes 1. Other speakers are not changed; the routing leaves them out when
// their index is out of range.
void AudioIO::validateChannelMap(PropertyContainer& map, int numOfChannels)
{
    if (map.getProperty<int>(leftKey, 0) >= numOfChannels)
        map.setProperty(leftKey, 0, true);
    if (map.getProperty<int>(rightKey, 1) >= numOfChannels)
        map.setProperty(rightKey, 1, true);
    if (map.getProperty<int>(monoKey, 0) >= numOfChannels)
        map.setProperty(monoKey, 0, true);
}

// Works out which device channels the input format needs and writes them as bits into
// m_deviceSetup. With rebuildConverters it also builds the matrix and the callback's route, which
// needs m_activeInputs from the running device.
void AudioIO::updateInputRouting(bool rebuildConverters)
{
    const AudioFormat input = getInputFormat();
    const int channels = input.getNumOfChannels();
    const int deviceInputs = m_deviceInputChannels.load();

    std::vector<int> deviceChannelOf(static_cast<size_t>(channels), -1);
    std::set<int> used;
    bool identity = true;
    for (int i = 0; i < channels; ++i)
    {
        // A speaker missing from the map takes the device channel of its own position.
        const int c = m_inputChannelMap.getProperty<int>(static_cast<int>(input.speakers[size_t(i)]), i);
        if (c != i)
            identity = false;
        // A channel mapped outside the device keeps -1 and gets no source. Two speakers may share
        // a device channel, which the set then holds once.
        if (c >= 0 && c < deviceInputs)
        {
            used.insert(c);
            deviceChannelOf[size_t(i)] = c;
        }
    }
    const std::vector<int> set(used.begin(), used.end());

    if (rebuildConverters)
    {
        m_inputMatrix.resize(channels, int(set.size()));
        for (int i = 0; i < channels; ++i)
            if (deviceChannelOf[size_t(i)] >= 0)
                m_inputMatrix.set(i, indexIn(set, deviceChannelOf[size_t(i)]), 1.0f);
        // Plain pass-through needs both the same count and the same order. Left on 1 and right on
        // 0 give the set {0, 1} and equal counts, but identity is false, so the matrix is used and
        // has ones at (0,1) and (1,0).
        m_hasInputChannelConverter = int(set.size()) != channels || !identity;
        m_inputSet = set;
        // Where the callback finds each channel: the device delivers its
        // active channels in ascending order.
        m_inputRoute.sourceOfChannel.assign(size_t(channels), -1);
        for (int i = 0; i < channels; ++i)
            if (deviceChannelOf[size_t(i)] >= 0)
                m_inputRoute.sourceOfChannel[size_t(i)] = indexIn(m_activeInputs, deviceChannelOf[size_t(i)]);
    }

    m_deviceSetup.inputChannels.clear();
    for (int c : set)
        m_deviceSetup.inputChannels.setBit(c);
    // Otherwise JUCE would choose its default channels and ignore the bits set above.
    m_deviceSetup.useDefaultInputChannels = false;
}

// The output counterpart of updateInputRouting. With rebuildConverters it also shapes the play
// ring and the device thread's blocks, all under m_playQueueLock, so a caller must not hold that
// lock.
void AudioIO::updateOutputRouting(bool rebuildConverters)
{
    const AudioFormat output = getOutputFormat();
    const int channels = output.getNumOfChannels();
    const int deviceOutputs = m_deviceOutputChannels.load();

    std::vector<std::vector<int>> targets(static_cast<size_t>(channels));
    std::set<int> used;
    bool identity = true;
    for (int i = 0; i < channels; ++i)
    {
        const SpeakerId speaker = output.speakers[size_t(i)];
        if (speaker == SpeakerId::M)
        {
            // A mono source plays on the stereo pair.
            for (int index : {m_outputChannelMap.getProperty<int>(leftKey, 0),
                              m_outputChannelMap.getProperty<int>(rightKey, 1)})
                if (index >= 0 && index < deviceOutputs)
                {
                    used.insert(index);
                    targets[size_t(i)].push_back(index);
                }
        }
        else
        {
            // As for input, an unmapped speaker falls back to its own position, and an index
            // beyond the device leaves the channel unheard.
            const int index = m_outputChannelMap.getProperty<int>(static_cast<int>(speaker), i);
            if (index != i)
                identity = false;
            if (index >= 0 && index < deviceOutputs)
            {
                used.insert(index);
                targets[size_t(i)].push_back(index);
            }
        }
    }
    const std::vector<int> set(used.begin(), used.end());

    if (rebuildConverters)
    {
        std::lock_guard lock(m_playQueueLock);
        // Rows are the device channels in use and columns the source channels. Mono on outputs 0
        // and 1 gives two rows by one column, both 1, so the signal goes to both at full level.
        m_outputMatrix.resize(int(set.size()), channels);
        for (int i = 0; i < channels; ++i)
            for (int index : targets[size_t(i)])
                m_outputMatrix.set(indexIn(set, index), i, 1.0f);
        m_hasOutputChannelConverter = int(set.size()) != channels || !identity;
        m_outputSet = set;

        const int rows = int(set.size());
        // The ring carries the source's channels, so that the device thread
        // can switch them; it mixes them onto the outputs.
        const int sourceRows = rows > 0 ? std::min(channels, int(std::size(m_sourceRows))) : 0;
        m_outputRoute.rows = rows;
        m_outputRoute.sourceRows = sourceRows;
        // -1 marks a row whose output the device did not open.
        m_outputRoute.callbackOfRow.assign(size_t(rows), -1);
        for (int r = 0; r < rows; ++r)
            m_outputRoute.callbackOfRow[size_t(r)] = indexIn(m_activeOutputs, set[size_t(r)]);
        m_outputRoute.monitorMatrix = m_outputMatrix;
        m_outputRoute.monitorIdentity = !m_hasOutputChannelConverter;

        // The play ring holds a generous multiple of a prefetch block at the
        // device rate; it is kept (and so are its samples) when its shape is.
        const double deviceRate = m_deviceRate.load() > 0.0 ? m_deviceRate.load() : output.sampleRate;
        const double ratio = output.sampleRate > 0.0 && deviceRate > 0.0 ? deviceRate / output.sampleRate : 1.0;
        // With source and device at 48000 and a callback capacity of 2048, the block is 2048 and
        // blockAtDevice 2112. The threshold is then max(2112, 4096) = 4096, and the capacity 4 *
        // (4096 + 2112) + 8192 = 33024 frames.
        const int block = computePrefetchBlockSize(output.sampleRate > 0.0 ? output.sampleRate : 48000.0,
                                                   m_callbackCapacity);
        const int blockAtDevice = static_cast<int>(std::ceil(block * ratio)) + 64;
        m_playThreshold = std::max<int64_t>(blockAtDevice, 2 * int64_t(m_callbackCapacity));
        const int capacity = static_cast<int>(4 * (m_playThreshold + blockAtDevice) + 8192);
        if (m_playRing.getNumOfChannels() != ringRowsFor(sourceRows) || m_playRing.getCapacity() < capacity)
            m_playRing.configure(ringRowsFor(sourceRows), capacity);
        m_playedPositions = Signal32(positionRows, std::max(m_callbackCapacity, 1), 0.0f);

        m_outputBlock = Signal32(std::max(rows, 1), std::max(m_callbackCapacity, 1), 0.0f);
        // Rows beyond those in use are null, so that no pointer into an earlier block stays behind
        // after m_outputBlock is replaced.
        for (int r = 0; r < int(std::size(m_outputRows)); ++r)
            m_outputRows[r] = r < rows ? m_outputBlock.getWritePointer(r) : nullptr;
        if (m_hasOutputChannelConverter)
        {
            m_sourceBlock = Signal32(std::max(sourceRows, 1), std::max(m_callbackCapacity, 1), 0.0f);
            for (int r = 0; r < int(std::size(m_sourceRows)); ++r)
                m_sourceRows[r] = r < sourceRows ? m_sourceBlock.getWritePointer(r) : nullptr;
        }
        else
        {
            m_sourceBlock = Signal32();
            // Without a matrix the source rows are the output rows themselves, and no second block
            // is needed.
            std::copy(std::begin(m_outputRows), std::end(m_outputRows), std::begin(m_sourceRows));
        }
        // The fade lasts the same time at any device rate, so its length in frames follows the
        // rate.
        m_channelMask.setRampLength(static_cast<int>(std::lround(channelFadeSeconds * deviceRate)));

        m_prefetchThread.m_owner = this;
        m_prefetchThread.m_outputChannels.store(rows);
    }

    m_deviceSetup.outputChannels.clear();
    for (int c : set)
        m_deviceSetup.outputChannels.setBit(c);
    m_deviceSetup.useDefaultOutputChannels = false;
}

void AudioIO::configureCallbackStorage(int blockSize)
{
    m_callbackCapacity = std::max(blockSize, 1);
}

// Rebuilds all that depends on the running device. Both active flags go down first and come up
// last, after rates, converters, routes and storage agree with each other.
void AudioIO::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;
    // The device does not call back while this runs: its storage and routes
    // may change.
    m_inputActive.store(false);
    m_outputActive.store(false);

    const double rate = device->getCurrentSampleRate();
    m_deviceRate.store(rate);
    m_activeInputs = activeChannels(device->getActiveInputChannels(), device->getInputChannelNames().size());
    m_activeOutputs = activeChannels(device->getActiveOutputChannels(), device->getOutputChannelNames().size());
    // At least 2048 frames are reserved whatever the device reports, so a device that says 256 may
    // still deliver larger blocks up to that size.
    configureCallbackStorage(std::max(device->getCurrentBufferSizeSamples(), 2048));

    const AudioFormat input = getInputFormat();
    const AudioFormat output = getOutputFormat();

    // Input: the writer thread converts the rate of what the callback routes.
    {
        std::lock_guard lock(m_recordQueueLock);
        // Any difference in rate calls for a converter. An existing one is kept if both its
        // formats still match, which preserves the samples inside it.
        const bool needConverter = isUsable(input) && input.sampleRate != rate;
        const bool converterFits = m_inputRateConverter != nullptr
                                   && m_inputRateConverter->getInputFormat() == withRate(input, rate)
                                   && m_inputRateConverter->getOutputFormat() == input;
        const int channels = input.getNumOfChannels();
        // Eight seconds at the device rate, 384000 frames at 48000, unless four writer pieces are
        // more.
        const int capacity = static_cast<int>(std::max(rate * 8.0, 4.0 * double(writerPieceSize)));
        const bool ringFits = m_recordRing.getNumOfChannels() == channels && m_recordRing.getCapacity() >= capacity;
        // When ring and converter both still fit, nothing is touched and queued audio stays in
        // place across the restart.
        if (!(ringFits && (needConverter ? converterFits : m_inputRateConverter == nullptr)))
        {
            // Keep what was recorded before the device restarted.
            drainRecordRing();
            // Order matters: the queued frames have the old rate and channels, so they pass
            // through the old converter, and its tail is fetched, before either is replaced.
            flushConverterTail();
            if (needConverter)
            {
                m_inputRateConverter = std::make_unique<SampleRateConversion>();
                configureConverter(*m_inputRateConverter, withRate(input, rate), input);
            }
            else
                m_inputRateConverter.reset();
            // The frame counts belong to the converter just replaced or removed and start again
            // with the new one.
            m_convertedIn = 0;
            m_convertedOut = 0;
            if (!ringFits)
                m_recordRing.configure(channels, capacity);
        }
    }

    // Output: the prefetch thread converts the source to the device rate.
    {
        std::lock_guard lock(m_playQueueLock);
        const bool needConverter = isUsable(output) && output.sampleRate != rate;
        const bool converterFits = m_outputRateConverter != nullptr
                                   && m_outputRateConverter->getInputFormat() == output
                                   && m_outputRateConverter->getOutputFormat() == withRate(output, rate);
        if (needConverter && !converterFits)
        {
            m_outputRateConverter = std::make_unique<SampleRateConversion>();
            configureConverter(*m_outputRateConverter, output, withRate(output, rate));
        }
        else if (!needConverter)
            m_outputRateConverter.reset();
    }

    // Run after the locks above are released, as updateOutputRouting takes m_playQueueLock itself
    // and a std::mutex cannot be locked twice by one thread. Both read the device rate, active
    // channels and callback capacity set earlier.
    updateInputRouting(true);
    updateOutputRouting(true);

    // Device-thread storage: blocks handed to the input analysers rotate, so
    // an analyser may keep one for a while.
    const int inputChannels = input.getNumOfChannels();
    m_inputChannelsInUse = inputChannels;
    m_inputBlocks.clear();
    for (int i = 0; i < 4; ++i)
        m_inputBlocks.emplace_back(std::max(inputChannels, 1), m_callbackCapacity, 0.0f);
    m_inputScratch = Signal32(std::max(inputChannels, 1), m_callbackCapacity, 0.0f);
    m_nextInputBlock = 0;

    m_inputRate.store(isUsable(input) ? input.sampleRate : rate);
    // Input stays off when the ring's channel count differs from the format's, output when no row
    // is routed to the device.
    m_inputActive.store(isUsable(input) && m_recordRing.getNumOfChannels() == inputChannels);
    m_outputActive.store(isUsable(output) && m_outputRoute.rows > 0);
}

// Tells a lost device from a stop of our own. It just lowers the flags and wakes the writer
// thread: draining, closing files and reporting take too long for the device's own call.
void AudioIO::audioDeviceStopped()
{
    if (m_ownDeviceOperations.load() > 0 || !m_initialized.load())
        return;
    m_inputActive.store(false);
    m_outputActive.store(false);
    m_deviceLost.store(true);
    m_writerThread.wake();
}

void AudioIO::audioDeviceError(const juce::String& errorMessage)
{
    {
        // The text is stored before the flag is raised, so whoever sees the flag finds the
        // message.
        std::lock_guard lock(m_errorMutex);
        m_deviceErrorText = errorMessage.toStdString();
    }
    m_deviceErrorPending.store(true);
    m_writerThread.wake();
}

// Takes up the failures flagged by the two callbacks above. An error alone is just reported; a
// lost device also ends recording and playback.
void AudioIO::handleDeviceFailures()
{
    // exchange clears each flag as it reads it, so a failure is handled once and one that arrives
    // later is left for the next call.
    const bool lost = m_deviceLost.exchange(false);
    const bool errorPending = m_deviceErrorPending.exchange(false);
    if (!lost && !errorPending)
        return;
    std::string message;
    {
        std::lock_guard lock(m_errorMutex);
        // swap also empties the stored text, so an old message is not shown for a later failure. A
        // stop that came without an error text gets the general message.
        message.swap(m_deviceErrorText);
        if (message.empty())
            message = localization::translate("The audio device stopped working.");
        m_lastError = message;
    }
    if (lost)
    {
        // Every frame the device delivered goes to the writer, then the
        // writer is released and an encoder's file finished.
        std::shared_ptr<BaseAudioWriter> writer;
        const void* client = nullptr;
        {
            std::lock_guard lock(m_lock);
            // The shared pointer keeps the writer alive past disarm, so that closeEncoder still
            // has an object to work on.
            writer = m_writer;
            client = m_writerClient;
        }
        m_timerActive.store(false);
        // Listeners are to be told only if a recording or a wait was really ended here.
        if (m_recordingState.exchange(RecordingState::Idle) != RecordingState::Idle)
            m_recordingNotificationPending.store(true);
        if (writer != nullptr)
        {
            disarm(client);
            if (auto* encoder = dynamic_cast<files::BaseAudioEncoder*>(writer.get()))
                encoder->closeEncoder();
        }
        stopPlayback();
    }
    reportError(localization::translate("Audio I/O Error"), message);
}

// Settings ------------------------------------------------------------------------

std::unique_ptr<juce::XmlElement> AudioIO::createSetupXml() const
{
    // Builds the element that readStoredSetup takes apart, so tags and attribute names must agree
    // in both. The caller owns the result.
    auto root = std::make_unique<juce::XmlElement>("AUDIO-IO");
    root->addChildElement(PropertiesXml::propertiesToXml("INPUT-CHANNELMAP", &m_inputChannelMap));
    root->addChildElement(PropertiesXml::propertiesToXml("OUTPUT-CHANNELMAP", &m_outputChannelMap));
    auto device = m_deviceManager.createStateXml();
    // JUCE returns null when no device settings were explicitly chosen; the type and names are
    // then written by hand so that the element is always there.
    if (device == nullptr)
    {
        device = std::make_unique<juce::XmlElement>("DEVICESETUP");
        device->setAttribute("deviceType", m_deviceManager.getCurrentAudioDeviceType());
        device->setAttribute("audioOutputDeviceName", m_deviceSetup.outputDeviceName);
        device->setAttribute("audioInputDeviceName", m_deviceSetup.inputDeviceName);
    }
    device->setAttribute("audioDeviceBufferSize", m_deviceSetup.bufferSize);
    device->setAttribute("audioFixedSampleRate", fixedSampleRate.load());
    // The parent element takes ownership, hence the release.
    root->addChildElement(device.release());
    return root;
}

std::unique_ptr<juce::XmlElement> AudioIO::createEditingSettingsXml() const
{
    PropertyContainer settings;
    settings.setProperty(11, alwaysPlayFromCursor.load(), false);
    settings.setProperty(12, outputGainDecibels.load(), false);
    return std::unique_ptr<juce::XmlElement>(PropertiesXml::propertiesToXml("EDITINGSETTINGS", &settings));
}

// Present values go in as defaults, so an element with just one of the settings leaves the other
// unchanged.
void AudioIO::loadEditingSettingsXml(const juce::XmlElement* element)
{
    bool always = alwaysPlayFromCursor.load();
    float gain = outputGainDecibels.load();
    readEditingSettings(element, always, gain);
    alwaysPlayFromCursor.store(always);
    outputGainDecibels.store(gain);
}

// Read access ---------------------------------------------------------------------

juce::AudioDeviceManager::AudioDeviceSetup AudioIO::getDeviceSetup() const
{
    return m_deviceSetup;
}

void AudioIO::setDeviceSetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // Stores the setup without touching the device: it takes effect with the next
    // reinitializeDevice, whose routing replaces the channel bits given here.
    m_deviceSetup = setup;
}

AudioFormat AudioIO::getInputFormat() const
{
    // The lock covers the copy alone, so callers work on a snapshot and may take other locks
    // afterwards.
    std::lock_guard lock(m_formatMutex);
    return m_inputFormat;
}

AudioFormat AudioIO::getOutputFormat() const
{
    std::lock_guard lock(m_formatMutex);
    return m_outputFormat;
}

bool AudioIO::isConvertingOutputRate() const
{
    // The cast is needed to lock a member mutex in a const method; audioDeviceAboutToStart may be
    // replacing the converter under the same lock.
    std::lock_guard lock(const_cast<std::mutex&>(m_playQueueLock));
    return m_outputRateConverter != nullptr;
}

bool AudioIO::isConvertingInputRate() const
{
    std::lock_guard lock(const_cast<std::mutex&>(m_recordQueueLock));
    return m_inputRateConverter != nullptr;
}

bool AudioIO::hasOutputChannelConverter() const
{
    std::lock_guard lock(const_cast<std::mutex&>(m_playQueueLock));
    return m_hasOutputChannelConverter;
}

bool AudioIO::hasInputChannelConverter() const
{
    return m_hasInputChannelConverter;
}

// Picks the power of two nearest to a 25th of a second, but not less than the device's block.
// 48000 gives 1920, between 1024 and 2048, and 2048 is nearer; 32000 gives 1280, and 1024 is
// nearer. An equal distance takes the smaller.
int AudioIO::computePrefetchBlockSize(double sampleRate, int lastDeviceBlockSize)
{
    const int a = static_cast<int>(sampleRate / 25.0);
    int p = 1;
    while (p < a)
        p <<= 1;
    int block = (p - a) < std::abs(p / 2 - a) ? p : p / 2;
    block = std::max(block, 1);
    return std::max(block, lastDeviceBlockSize);
}

// Compares the root mean square over all channels with 1e-10, so one loud sample is enough to
// count as sound: a single 1e-6 in 2 x 512 samples gives about 3e-8. An empty block is silent,
// which also avoids a division by zero.
bool AudioIO::isSilent(const Signal32& block)
{
    const int channels = block.getNumOfChannels();
    const int n = block.getNumOfSamples();
    if (channels <= 0 || n <= 0 || block.getData() == nullptr)
        return true;
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* row = block.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            sum += double(row[i]) * double(row[i]);
    }
    return std::sqrt(sum / (double(channels) * double(n))) <= 1e-10;
}

// Analysers and listeners -------------------------------------------------------------

void AudioIO::addAnalyzer(AudioSource source, AnalyzerInput* analyzer)
{
    if (analyzer == nullptr)
        return;
    const AudioFormat format = source == AudioSource::Output ? getOutputFormat() : getInputFormat();
    // Before a format is known the analyser is told stereo at 48000, so it always has something
    // valid to set itself up with.
    AudioFormat told = isUsable(format) ? format : AudioFormat({SpeakerId::L, SpeakerId::R}, 48000.0);
    if (source == AudioSource::Input && isUsable(format) && m_deviceRate.load() > 0.0)
        told.sampleRate = m_deviceRate.load(); // the callback delivers input at the device rate
    {
        std::lock_guard lock(m_analyzerLock);
        // The format is set before the analyser joins the list, under the same lock, so whoever
        // walks the list under that lock finds it already told.
        analyzer->setFormat(told);
        (source == AudioSource::Output ? m_outputAnalyzers : m_inputAnalyzers).push_back(analyzer);
    }
    analyzer->setTimeFormat(m_timeFormat);
}

void AudioIO::setTimeFormat(const TimeFormatSettings& settings)
{
    m_timeFormat = settings;
    // Told outside the lock, which the device thread tries for each block.
    std::vector<AnalyzerInput*> analyzers;
    {
        std::lock_guard lock(m_analyzerLock);
        analyzers = m_inputAnalyzers;
        analyzers.insert(analyzers.end(), m_outputAnalyzers.begin(), m_outputAnalyzers.end());
    }
    for (auto* analyzer : analyzers)
        analyzer->setTimeFormat(settings);
}

void AudioIO::removeAnalyzer(AnalyzerInput* analyzer)
{
    // Removes every entry from both lists. Taking the lock also waits for calls to analysers that
    // are made while it is held.
    std::lock_guard lock(m_analyzerLock);
    std::erase(m_inputAnalyzers, analyzer);
    std::erase(m_outputAnalyzers, analyzer);
}

void AudioIO::addListener(Listener* listener)
{
    std::lock_guard lock(m_listenerLock);
    // Null and a listener already present are ignored, so each is called once per change.
    if (listener != nullptr && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void AudioIO::removeListener(Listener* listener)
{
    std::lock_guard lock(m_listenerLock);
    std::erase(m_listeners, listener);
}

void AudioIO::notifySourceConnectionChanged()
{
    // The source is fetched before m_listenerLock is taken. The listeners are then called with
    // that lock held, so a slow one also holds up addListener and removeListener.
    const auto source = getSource();
    std::lock_guard lock(m_listenerLock);
    for (size_t i = 0; i < m_listeners.size(); ++i)
        m_listeners[i]->sourceConnectionChanged(source);
}

void AudioIO::notifyPlaybackStateChanged()
{
    const auto source = getSource();
    std::lock_guard lock(m_listenerLock);
    for (size_t i = 0; i < m_listeners.size(); ++i)
        m_listeners[i]->playbackStateChanged(source, m_playbackState.load());
}

void AudioIO::notifyRecordingStateChanged()
{
    const auto writer = getWriter();
    std::lock_guard lock(m_listenerLock);
    for (size_t i = 0; i < m_listeners.size(); ++i)
        m_listeners[i]->recordingStateChanged(writer, m_recordingState.load());
}

void AudioIO::updateAnalyzerPlaybackStates(PlaybackState newState)
{
    std::lock_guard lock(m_analyzerLock);
    for (auto* list : {&m_inputAnalyzers, &m_outputAnalyzers})
        for (auto* analyzer : *list)
        {
            // The old state is the analyser's own, not the engine's, so one added late still gets
            // a correct pair. One that is in both lists is told once: the second pass finds the
            // new state already stored.
            const PlaybackState old = analyzer->lastPlaybackState.load();
            if (old != newState)
            {
                analyzer->lastPlaybackState.store(newState);
                analyzer->playbackStateChanged(old, newState);
            }
        }
}

void AudioIO::setScreenSaverEnabled(bool enabled)
{
    // The message manager is asked for without creating it, so a program without an interface
    // returns here.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (!hasDisplay() || messages == nullptr)
        return;
    // The display is the message thread's (a lost device is handled on the
    // writer thread).
    if (messages->isThisTheMessageThread())
        juce::Desktop::setScreenSaverEnabled(enabled);
    else
        juce::MessageManager::callAsync([enabled] { juce::Desktop::setScreenSaverEnabled(enabled); });
}
} // namespace velk::audio
