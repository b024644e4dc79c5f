/*
 * Passes audio from the thread that delivers it to a panel's analysis on the message thread,
 * through a ring that is filled without taking the queue lock. The audio side measures each block
 * for silence and writes it to the ring. A timer moves what has arrived into a queue, cuts it into
 * blocks of a fiftieth of a second and hands them to analyze. When analyze returns false, further
 * audio is dropped until a block that is not silent arrives. Reconfiguring the ring first shuts
 * the audio side out through a pair of flags, and the queue is worked on under queueLock.
 */
#include "meters/BaseAnalyzer.h"

#include "ui/themes/BuiltInImages.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <thread>

namespace velk
{
namespace
{
// For 2 channels of 480 samples the bound is 9.6e-18, so one sample of 1e-8, whose square is
// 1e-16, already makes the block audible. An empty block counts as silent.
bool isSilentBlock(const audio::Signal32& block)
{
    const int channels = block.getNumOfChannels();
    const int n = block.getNumOfSamples();
    if (block.getData() == nullptr || n <= 0 || channels <= 0)
        return true;
    // Silent when the RMS is at most 1e-10, that is when the sum of squares
    // is at most 1e-20 a sample. Partial sums only grow, so audio is told
    // from silence at its first run of samples; eight sums side by side.
    const double bound = 1e-20 * double(channels) * double(n);
    // With n = 100 the second run covers samples 64 to 99: four groups of eight, then four left
    // over that go into part[0]. Each run is summed in float and added to a double, so small runs
    // are not lost in a long total.
    constexpr int lanes = 8, run = 64;
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* row = block.getReadPointer(c);
        for (int at = 0; at < n; at += run)
        {
            const int end = std::min(at + run, n);
            float part[lanes] = {};
            int i = at;
            for (; i + lanes <= end; i += lanes)
                for (int k = 0; k < lanes; ++k)
                    part[k] += row[i + k] * row[i + k];
            for (; i < end; ++i)
                part[0] += row[i] * row[i];
            float runSum = 0.0f;
            for (float p : part)
                runSum += p;
            sum += double(runSum);
            if (sum > bound)
                return false;
        }
    }
    // Not silent either when a sample is not a number.
    return sum <= bound;
}

// Size of the pointer array addAudio keeps on the stack, so no allocation is needed there;
// channels beyond it are not handed over.
constexpr int maximumRows = 64;

// Room for two seconds: the overflow check empties the ring at one second.
int ringCapacityFor(double rate)
{
    // A rate of 48000 gives 96000 + 16384 = 112384 samples. The clamp keeps a negative rate from
    // giving a negative size and limits the doubled rate to 4194304 before the conversion to int.
    return int(std::min(std::max(2.0 * rate, 0.0), double(1 << 22))) + 16384;
}
} // namespace

BaseAnalyzer::BaseAnalyzer()
{
    allowedDockPositions = { DockPosition::center, DockPosition::up, DockPosition::left, DockPosition::right,
                             DockPosition::down };
    settingsButton = std::make_unique<IconButton>(juce::translate("Settings"), juce::translate("Show Analyzer Settings"));
    settingsButton->setIcon(images::create("Wrench"));
    settingsButton->setStyleFlags(IconButton::noBackgroundStyle);
    settingsButton->addListener(this);
    settingsButton->setColour(juce::TextButton::textColourOffId, juce::Colours::white.withBrightness(0.7f));
    // Added hidden; resized shows it when hasSettings allows.
    addChildComponent(settingsButton.get());
    settings.addListener(this);
    startTimer(40);
}

BaseAnalyzer::~BaseAnalyzer()
{
    stopTimer();
    lockOutProducer();
    settings.removeListener(this);
}

// Returns once no addAudio call is inside the ring section, and later calls stay out until
// configuring is cleared. Each side raises its own flag before reading the other's, both
// sequentially consistent, so the two cannot miss each other. The destructor leaves the flag
// raised for good.
void BaseAnalyzer::lockOutProducer()
{
    configuring.store(true, std::memory_order_seq_cst);
    while (producerActive.load(std::memory_order_seq_cst))
        std::this_thread::yield();
}

// Audio side -----------------------------------------------------------------

void BaseAnalyzer::write(const audio::Signal32& block)
{
    const int64_t stamp = timeStamp.load(std::memory_order_relaxed);
    addAudio(block, isSilentBlock(block), stamp);
    // addAudio has stored the time of the block's start; this moves it to the end. From 48000, a
    // block of 512 samples leaves 48512. The stamp stands still unless playing.
    if (playbackState.load(std::memory_order_relaxed) == PlaybackState::Playing)
        timeStamp.store(stamp + block.getNumOfSamples(), std::memory_order_relaxed);
}

void BaseAnalyzer::addAudio(const audio::Signal32& block, bool silent, int64_t time)
{
    const int n = block.getNumOfSamples();
    if (!configuring.load(std::memory_order_relaxed))
    {
        // The first check is only a cheap way out. The one that counts comes after this store,
        // because configuring may have been raised in between.
        producerActive.store(true, std::memory_order_seq_cst);
        if (!configuring.load(std::memory_order_seq_cst))
        {
            // More than a second waiting: the message thread fell behind.
            const int64_t waiting = ring.getCapacity() - ring.getFreeSpace();
            if (waiting > overflowLimit.load(std::memory_order_relaxed))
            {
                ring.discardWritten();
                overflowed.store(true, std::memory_order_release);
            }
            // Length of the current run of silence in samples. Silent blocks are still written to
            // the ring unless analysis is halted.
            if (silent)
                silentSampleCount.store(silentSampleCount.load(std::memory_order_relaxed) + n,
                                        std::memory_order_relaxed);
            else
            {
                silentSampleCount.store(0, std::memory_order_relaxed);
                halted.store(false, std::memory_order_relaxed);
            }
            const int channels = block.getNumOfChannels();
            if (!halted.load(std::memory_order_relaxed) && block.getData() != nullptr && n > 0 && channels > 0 &&
                ring.getNumOfChannels() > 0)
            {
                if (channels != streamChannels.load(std::memory_order_relaxed))
                {
                    // Another channel count starts the stream anew.
                    ring.discardWritten();
                    // Stored after the old samples are discarded and read with acquire in
                    // takeHandedOver, which sizes its block by it.
                    streamChannels.store(std::min(channels, ring.getNumOfChannels()), std::memory_order_release);
                }
                // A block longer than half the ring keeps only its newest part: with a capacity of
                // 100000, a block of 60000 samples is written from offset 10000, 50000 samples
                // long.
                const int keep = std::min(n, ring.getCapacity() / 2);
                const float* rows[maximumRows] = {};
                const int used = std::min({ channels, ring.getNumOfChannels(), maximumRows });
                for (int c = 0; c < used; ++c)
                    rows[c] = block.getReadPointer(c);
                if (!ring.write(rows, used, n - keep, keep))
                    overflowed.store(true, std::memory_order_release);
            }
        }
        // The release makes the ring writes visible to lockOutProducer before it lets the ring be
        // reconfigured.
        producerActive.store(false, std::memory_order_release);
    }
    // Outside the ring section, so time follows playback even when the block itself was dropped.
    if (playbackState.load(std::memory_order_relaxed) == PlaybackState::Playing)
        timeStamp.store(time, std::memory_order_relaxed);
}

void BaseAnalyzer::playbackStateChanged(PlaybackState oldState, PlaybackState newState)
{
    // Stored at once so that the next audio block sees it, while the handler runs later on the
    // message thread.
    playbackState.store(newState, std::memory_order_relaxed);
    callAsync([this, oldState, newState] {
        // Audio handed over while playing belongs to what was playing.
        if (oldState == PlaybackState::Playing)
            timerCallback();
        onPlaybackStateChanged(oldState, newState);
    });
}

void BaseAnalyzer::timeStampChanged(int64_t position)
{
    timeStamp.store(position, std::memory_order_relaxed);
    // Asks without creating, so that a call from another thread does not bring a message manager
    // into being.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr &&
        juce::MessageManager::getInstance()->isThisTheMessageThread())
        onTimeStampChanged(position);
    else
        callAsync([this, position] { onTimeStampChanged(position); });
}

// Message thread -------------------------------------------------------------

void BaseAnalyzer::setFormat(const audio::AudioFormat& newFormat)
{
    std::lock_guard lock(queueLock);
    // Passing the analyzer's own format is allowed and still rebuilds the ring and empties the
    // queue.
    if (&newFormat != &format)
        format = newFormat;
    // Equal lengths mean blocks neither overlap nor leave gaps: 48000 gives 960, 44100 gives 882.
    // A rate of 0 gives 0, which timerCallback treats as "take everything queued".
    blockLength = hopLength = int32_t(std::nearbyint(format.sampleRate / 50.0));
    lockOutProducer();
    ring.configure(std::max(format.getNumOfChannels(), 0), ringCapacityFor(format.sampleRate));
    streamChannels.store(format.getNumOfChannels(), std::memory_order_relaxed);
    overflowLimit.store(int64_t(std::max(format.sampleRate, 0.0)), std::memory_order_relaxed);
    overflowed.store(false, std::memory_order_relaxed);
    configuring.store(false, std::memory_order_seq_cst);
    halted.store(false, std::memory_order_relaxed);
    queue = audio::SignalQueue<audio::Signal32>();
}

// Drops the audio waiting in both ring and queue but keeps format and time stamp. It only skips on
// the reading side, so the audio side need not be locked out.
void BaseAnalyzer::reset()
{
    std::lock_guard lock(queueLock);
    ring.skip(ring.getNumReadable());
    queue = audio::SignalQueue<audio::Signal32>();
    halted.store(false, std::memory_order_relaxed);
}

void BaseAnalyzer::setTimeFormat(const TimeFormatSettings& settingsToUse)
{
    timeFormat = settingsToUse;
    repaint();
}

void BaseAnalyzer::takeHandedOver()
{
    if (overflowed.exchange(false, std::memory_order_acquire))
    {
        std::fputs("Analyzer queue overflow occurred\n", stderr);
        std::fflush(stderr);
        // After an overflow the queued audio no longer joins up with what is in the ring, so a
        // block across the gap would mix two separate stretches.
        queue = audio::SignalQueue<audio::Signal32>();
    }
    const int channels = streamChannels.load(std::memory_order_acquire);
    const int64_t available = ring.getNumReadable();
    if (available <= 0 || channels <= 0)
        return;
    // A block of its own for the queue, which shares rather than copies.
    audio::Signal32 piece(channels, int(available));
    if (ring.read(piece.getWritePointers(), channels, int(available)))
        queue.add(piece);
}

void BaseAnalyzer::timerCallback()
{
    std::lock_guard lock(queueLock);
    takeHandedOver();
    // Strictly more than one block must wait. With blocks of 960, 3000 queued samples give three
    // analyses and leave 120, while exactly 960 wait for the next tick.
    if (queue.getNumOfSamples() <= blockLength || halted.load(std::memory_order_relaxed))
        return;
    // Read once, so every block analysed in this pass gets the same time.
    const long long time = timeStamp.load(std::memory_order_relaxed);
    if (blockLength <= 0)
    {
        audio::Signal32 all = queue.get(int(queue.getNumOfSamples()));
        halted.store(!analyze(all, time), std::memory_order_relaxed);
    }
    else
    {
        const int channels = queue.getNumOfChannels();
        while (queue.getNumOfSamples() > blockLength)
        {
            // The analysed block is a copy: a panel may keep it.
            audio::Signal32 block = channels > 0 ? audio::Signal32(channels, blockLength) : audio::Signal32();
            if (channels > 0)
                queue.peek(block);
            // Blocks already queued are still analysed after a false result, so the last one of
            // the pass decides whether the audio side halts.
            halted.store(!analyze(block, time), std::memory_order_relaxed);
            queue.skip(hopLength > 0 ? hopLength : blockLength);
        }
    }
    repaint();
}

void BaseAnalyzer::onPlaybackStateChanged(PlaybackState, PlaybackState) {}

void BaseAnalyzer::onTimeStampChanged(long long) {}

void BaseAnalyzer::onApply(PropertyPageComponent*, PropertyContainer*)
{
    // timerCallback holds this lock while analysing, so settings are not applied in the middle of
    // a block.
    std::lock_guard lock(queueLock);
    settingsChanged();
}

void BaseAnalyzer::propertyChanged(int, const Variant&)
{
    settingsChanged();
}

void BaseAnalyzer::buttonClicked(juce::Button* button)
{
    if (button != settingsButton.get())
        return;
    const int result = PropertyEditor::showModalDialog(juce::translate("Analyzer Settings"), &settings, this,
                                                       getSettingsRepresentations(), this);
    if (result == PropertyEditor::confirmed)
    {
        // Taken only after the dialog has returned, since onApply and the timer need the same lock
        // while it is open.
        std::lock_guard lock(queueLock);
        settingsChanged();
    }
}

void BaseAnalyzer::mouseDoubleClick(const juce::MouseEvent&)
{
    reset();
}

void BaseAnalyzer::resized()
{
    if (settingsButton->isVisible() != hasSettings())
        settingsButton->setVisible(hasSettings());
    settingsButton->setBounds(4, getHeight() - 28, 28, 28);
}

// Writes one child element per known key, with the value as text in "Value", the form
// loadSettingsXml reads back. Properties the analyzer does not have are left out.
std::unique_ptr<juce::XmlElement> BaseAnalyzer::createSettingsXml(const juce::String& groupName) const
{
    auto group = std::make_unique<juce::XmlElement>(groupName);
    for (const auto& [id, key] : settingKeys)
        if (settings.hasProperty(id))
            group->createNewChildElement(juce::String(key))
                ->setAttribute("Value", juce::String::fromUTF8(settings.getVariant(id).toString().c_str()));
    return group;
}

void BaseAnalyzer::loadSettingsXml(const juce::XmlElement& group)
{
    for (const auto& [id, key] : settingKeys)
    {
        const juce::XmlElement* child = nullptr;
        // Tag names match without regard to case, and of several matches the last one counts.
        for (auto* c : group.getChildIterator())
            if (c->getTagName().equalsIgnoreCase(juce::String(key)))
                child = c;
        if (child == nullptr || !child->hasAttribute("Value") || !settings.hasProperty(id))
            continue;
        // The shared value changes in place; a text that fails leaves it.
        Variant value = settings.getVariant(id);
        try
        {
            value.fromString(child->getStringAttribute("Value").toStdString());
        }
        catch (...)
        {
            continue;
        }
        // The value was changed behind the container's back, so listeners are told here, once for
        // each property loaded.
        settings.notifyPropertyChange(id);
    }
}
} // namespace velk
