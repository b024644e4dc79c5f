// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "core/audio/BaseAudioProcessor.h"
#include "core/tests/support/TestProcessors.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

using namespace velk;
using namespace velk::audio;
using velk::testsupport::RecordingListener;

// Counts heap allocations made on the current thread while counting is on.
namespace
{
// Kept per thread, so allocations made by one thread never show up in another thread's count.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

// Counts from construction to destruction. Use one at a time per thread: a nested one would reset
// the count and switch counting off when it ends, while the outer one is still in use.
struct AllocationCounter
{
    AllocationCounter()
    {
        t_allocations = 0;
        t_counting = true;
    }
    ~AllocationCounter() { t_counting = false; }
    long count() const { return t_allocations; }
};
} // namespace

// Replaces the global allocator for the whole program. A size of 0 becomes 1 because malloc(0) may
// return null, which would then be taken for a failure and throw.
void* operator new(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
// The sized form must be replaced as well, so that whichever form a delete expression picks, the
// block goes back to free.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
// Expects std::out_of_range with the text "Parameter index".
template <typename F>
void expectIndexError(F&& f, const char* what)
{
    // The specific handler comes first; the catch-all then turns any other exception type into a
    // reported failure instead of ending the test.
    try
    {
        f();
        ADD_FAILURE() << what << ": no exception";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "Parameter index") << what;
    }
    catch (...)
    {
        ADD_FAILURE() << what << ": other exception";
    }
}

// Each sample encodes its origin: channel 1, sample 3 holds 1003. Values stay distinct between
// channels up to 1000 samples.
Signal32 ramp(int channels, int length)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = float(c * 1000 + i);
    return s;
}
} // namespace

TEST(BaseAudioProcessor, FreshProcessor)
{
    BaseAudioProcessor p;
    const ProcessingInfo info = p.getProcessingInfo();
    EXPECT_EQ(info.processingType, ProcessingInfo::Effect);
    EXPECT_EQ(info.blockLatency, 0);
    EXPECT_EQ(info.outputLatency, 0);
    EXPECT_EQ(info.lengthRatio, 1.0);
    EXPECT_EQ(info.generatedLength, 0);
    // -1 stands until an estimate is set.
    EXPECT_EQ(p.getEstimatedBlockSize(), -1);
    EXPECT_EQ(p.getNumInputs(), 1);
    EXPECT_EQ(p.getNumOutputs(), 1);
    EXPECT_EQ(p.getInputFormat().getNumOfChannels(), 0);
    EXPECT_EQ(p.getInputFormat().sampleRate, 0.0);
    EXPECT_FALSE(p.isLoadingState());
    EXPECT_FALSE(p.getPaused());
    EXPECT_FALSE(p.allowChannelCountChange());
    EXPECT_EQ(p.getName(), "");
    EXPECT_TRUE(p.getUniqueIdentifier().isEmpty());
    EXPECT_FALSE(p.hasUserInterface());
    EXPECT_EQ(p.createUserInterface(), nullptr);
    EXPECT_EQ(p.getNumOfParameters(), 0);
    EXPECT_FALSE(p.analyze(ramp(1, 4), true));
    p.setPaused(true);
    EXPECT_TRUE(p.getPaused());
    p.setEstimatedBlockSize(512);
    EXPECT_EQ(p.getEstimatedBlockSize(), 512);

    // One recursive lock, the same object on every call.
    std::recursive_mutex& lock = p.getProcessingLock();
    EXPECT_EQ(&lock, &p.getProcessingLock());
    const std::lock_guard<std::recursive_mutex> outer(lock);
    // The same thread locks twice here, which a plain std::mutex does not allow.
    const std::lock_guard<std::recursive_mutex> inner(p.getProcessingLock());
}

TEST(BaseAudioProcessor, ProcessPassesBlocksThrough)
{
    BaseAudioProcessor p;
    const Signal32 in = ramp(2, 16);
    for (bool bypass : {false, true})
    {
        const Signal32 out = p.process(in, bypass);
        EXPECT_EQ(out.getData(), in.getData()); // shared, not copied
        EXPECT_EQ(out.getNumOfChannels(), 2);
        EXPECT_EQ(out.getNumOfSamples(), 16);
    }
    // The single-block form keeps no reference to the block once it returns.
    EXPECT_EQ(in.getData().use_count(), 1);

    std::vector<Signal32> inputs{ramp(1, 4), ramp(2, 8)};
    std::vector<Signal32> outputs;
    p.process(inputs, outputs, false);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1].getData(), inputs[1].getData());
    // Input and output are the same vector here. Clearing the outputs before reading the inputs
    // would lose both blocks.
    p.process(inputs, inputs, false);
    EXPECT_EQ(inputs.size(), 2u);

    // A multi-block form that produces nothing gives an empty block.
    struct Silent : BaseAudioProcessor
    {
        using BaseAudioProcessor::process;
        // Overriding one overload hides the others, hence the using-declaration above. The
        // single-block call below ends up in this override and has to cope with the empty list.
        void process(const std::vector<Signal32>&, std::vector<Signal32>& outputs, bool) override { outputs.clear(); }
    } silent;
    const Signal32 none = silent.process(in, false);
    EXPECT_EQ(none.getNumOfChannels(), 0);
    EXPECT_EQ(none.getNumOfSamples(), 0);

    // Steady state: no heap allocation per block (the counter itself works).
    {
        AllocationCounter counter;
        // One vector of four ints makes one allocation, which proves that the zero expected below
        // is a real measurement.
        std::vector<int> probe(4);
        EXPECT_EQ(counter.count(), 1);
    }
    Signal32 block = ramp(2, 512);
    // A first call outside the counted scope, so that one-time allocations do not count against
    // the steady state.
    block = p.process(block, false);
    {
        AllocationCounter counter;
        for (int i = 0; i < 100; ++i)
            block = p.process(block, false);
        EXPECT_EQ(counter.count(), 0);
    }
}

TEST(BaseAudioProcessor, SetParameterValueIgnoresChangesBelowResolution)
{
    testsupport::SparseProcessor p; // "Amount", 2 decimals, 0 .. 100, default 50
    // Sets the starting value before the listener exists, so the table below begins at 1.0 with no
    // events.
    p.setParameterValue(0, 1.0f, nullptr, false);
    RecordingListener listener(p);

    const struct
    {
        float value;
        // With 2 decimals a change must exceed half a unit, 0.005. From 1.0, both 1.004 and 0.996
        // are only 0.004 away and are ignored, while 1.006 passes. The steps build on each other:
        // the second 1.006 finds the value already there, and the return to 1.0 is again a move of
        // 0.006.
        bool changes;
    } steps[] = {{1.004f, false}, {0.996f, false}, {1.006f, true}, {1.006f, false}, {1.0f, true}};
    for (const auto& s : steps)
    {
        listener.events.clear();
        // Cleared in each round, so the flag tells about this step alone.
        p.m_amount.clearModified();
        const float before = p.getParameterValue(0);
        p.setParameterValue(0, s.value, &listener, true);
        EXPECT_EQ(p.getParameterValue(0) != before, s.changes) << s.value;
        EXPECT_EQ(p.m_amount.isModified(), s.changes) << s.value;
        EXPECT_EQ(listener.events.size(), s.changes ? 1u : 0u) << s.value;
    }
    // The events of the last step are still there. The sender was the listener itself, which it
    // records as self; a null sender shows as null.
    EXPECT_EQ(listener.events.at(0), "changed 0 1 self");

    // NaN is ignored.
    listener.events.clear();
    p.setParameterValue(0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(p.getParameterValue(0), 1.0f);
    EXPECT_TRUE(listener.events.empty());

    // notify false: the value changes, nobody hears of it.
    p.setParameterValue(0, 20.0f, nullptr, false);
    EXPECT_EQ(p.getParameterValue(0), 20.0f);
    EXPECT_TRUE(listener.events.empty());

    // Listeners get the value as requested, before clamping.
    p.setParameterValue(0, 250.0f, nullptr, true);
    EXPECT_EQ(p.getParameterValue(0), 100.0f);
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0], "changed 0 250 null");

    // With 0 decimals the resolution is half a unit.
    testsupport::ThreeParameterProcessor three;
    three.setParameterValue(1, 2.5f); // |2 - 2.5| is not above 0.5
    EXPECT_EQ(three.getParameterValue(1), 2.0f);
    three.setParameterValue(1, 2.6f);
    // 2.6 is 0.6 away from 2, so it is accepted, and it is stored rounded to 3.
    EXPECT_EQ(three.getParameterValue(1), 3.0f);
}

TEST(BaseAudioProcessor, EmptySlotsAndBadIndices)
{
    testsupport::SparseProcessor p; // slots 0 and 2, slot 1 empty
    // The count includes the empty slot, so it is one more than the highest index in use and not
    // the number of parameters present.
    EXPECT_EQ(p.getNumOfParameters(), 3);
    EXPECT_TRUE(p.hasParameter(0));
    EXPECT_FALSE(p.hasParameter(1));
    EXPECT_TRUE(p.hasParameter(2));

    RecordingListener listener(p);
    EXPECT_EQ(p.getParameterValue(1), 0.0f);
    p.setParameterValue(1, 5.0f);
    p.resetParameterValue(1);
    EXPECT_TRUE(listener.events.empty());
    // Values that no range here would produce, so the checks show that an empty slot leaves the
    // outputs untouched.
    float lo = 7.0f, hi = 9.0f;
    p.getParameterRange(1, lo, hi);
    EXPECT_EQ(lo, 7.0f);
    EXPECT_EQ(hi, 9.0f);
    const ParameterDescription d = p.getParameterDescription(1);
    EXPECT_FALSE(d.isValid);
    EXPECT_EQ(d.numDecimalPlaces, 2);
    EXPECT_TRUE(d.isAutomatable);
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(p.formatParameterValue(1, 3.0f), "");

    // Just below the range, the first index past three slots, far past it, and the smallest int.
    // Reading, setting, resetting and asking for the range throw; the presence, description and
    // text queries answer with a plain negative or empty result.
    for (int bad : {-1, 3, 1000, std::numeric_limits<int>::min()})
    {
        const std::string at = "index " + std::to_string(bad);
        expectIndexError([&] { p.getParameterValue(bad); }, at.c_str());
        expectIndexError([&] { p.setParameterValue(bad, 1.0f); }, at.c_str());
        expectIndexError([&] { p.resetParameterValue(bad); }, at.c_str());
        expectIndexError([&] { p.getParameterRange(bad, lo, hi); }, at.c_str());
        EXPECT_FALSE(p.hasParameter(bad));
        EXPECT_FALSE(p.getParameterDescription(bad).isValid);
        EXPECT_EQ(p.formatParameterValue(bad, 1.0f), "");
    }

    // Present parameters answer through their own objects.
    p.getParameterRange(2, lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 2.0f);
    EXPECT_EQ(p.formatParameterValue(2, 2.0f), "High");
    EXPECT_EQ(p.formatParameterValue(0, 12.5f), "12.50 %");
    EXPECT_EQ(p.getParameterDescription(2).name, "Mode");
    EXPECT_TRUE(p.getParameterDescription(2).isDiscrete);
}

TEST(BaseAudioProcessor, GesturesAndResetNotifyInOrder)
{
    testsupport::GainProcessor p;
    RecordingListener first(p);
    RecordingListener second(p);
    std::vector<std::string> log;
    // Both listeners write to one log, so the order between them can be checked as well as the
    // order of events.
    first.sharedLog = &log;
    second.sharedLog = &log;
    first.tag = "A ";
    second.tag = "B ";

    p.setParameterValueAndNotifyAsGesture(0, -6.0f);
    // Each event reaches both listeners, in the order they were added, before the next event goes
    // out.
    EXPECT_EQ(log, (std::vector<std::string>{"A start 0", "B start 0", "A changed 0 -6 null", "B changed 0 -6 null",
                                             "A end 0", "B end 0"}));

    // A value that does not move still brackets the gesture.
    log.clear();
    p.setParameterValueAndNotifyAsGesture(0, -6.001f);
    EXPECT_EQ(log, (std::vector<std::string>{"A start 0", "B start 0", "A end 0", "B end 0"}));

    // Reset goes back to the default as a gesture.
    log.clear();
    p.resetParameterValue(0);
    EXPECT_EQ(p.getParameterValue(0), 0.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"A start 0", "B start 0", "A changed 0 0 null", "B changed 0 0 null",
                                             "A end 0", "B end 0"}));

    // A bad index: the start went out, the error follows, no end.
    log.clear();
    expectIndexError([&] { p.setParameterValueAndNotifyAsGesture(5, 1.0f); }, "gesture");
    EXPECT_EQ(log, (std::vector<std::string>{"A start 5", "B start 5"}));
}

TEST(BaseAudioProcessor, SetFormatNotifiesOnlyRealChanges)
{
    BaseAudioProcessor p;
    RecordingListener listener(p);
    const AudioFormat stereo(2, 48000.0);
    const AudioFormat mono(1, 44100.0);

    EXPECT_TRUE(p.setFormat(stereo, mono));
    // The text lists the input's channels and rate, then the output's.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"format 2 48000 1 44100"}));
    EXPECT_EQ(p.getOutputFormat().sampleRate, 44100.0);

    // Same rates and speakers: true, nobody told.
    listener.events.clear();
    EXPECT_TRUE(p.setFormat(AudioFormat(2, 48000.0), AudioFormat(1, 44100.0)));
    EXPECT_TRUE(listener.events.empty());

    // Other descriptions, same ids: the old descriptions stay.
    const auto oldDescription = p.getInputFormat().speakerDescriptions.at(0);
    AudioFormat relabelled(2, 48000.0);
    relabelled.updateSpeakerDescriptions();
    EXPECT_TRUE(p.setFormat(relabelled, mono));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(p.getInputFormat().speakerDescriptions.at(0), oldDescription);

    // Each field counts: output speakers, input rate.
    AudioFormat swapped({SpeakerId::R, SpeakerId::L}, 48000.0);
    EXPECT_TRUE(p.setFormat(swapped, mono));
    EXPECT_TRUE(p.setFormat(swapped, AudioFormat({SpeakerId::C}, 44100.0)));
    EXPECT_TRUE(p.setFormat(AudioFormat({SpeakerId::R, SpeakerId::L}, 96000.0), AudioFormat({SpeakerId::C}, 44100.0)));
    EXPECT_EQ(listener.events.size(), 3u);

    // A NaN rate never equals itself: every call notifies.
    listener.events.clear();
    const AudioFormat nan(2, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(p.setFormat(nan, mono));
    EXPECT_TRUE(p.setFormat(nan, mono));
    EXPECT_EQ(listener.events.size(), 2u);

    // Passing the stored formats back is harmless.
    EXPECT_TRUE(p.setFormat(p.getInputFormat(), p.getOutputFormat()));
}

TEST(BaseAudioProcessor, ModifiedFlagsOverRanges)
{
    testsupport::SparseProcessor p; // parameters at 0 and 2
    EXPECT_FALSE(p.wereParametersModified(0, 100));
    // The mode starts at 1, so setting 0 is a real change and raises the flag.
    p.setParameterValue(2, 0.0f);
    const struct
    {
        // Both ends are included, and indices outside the slots are skipped rather than refused:
        // -5..2 still finds parameter 2. A reversed range such as 2..1 is empty, and so is 1..1,
        // whose slot holds no parameter.
        int first, last;
        bool modified;
    } cases[] = {{0, 100, true}, {2, 2, true}, {0, 1, false}, {3, 10, false},
                 {2, 1, false},  {-5, 2, true}, {-5, -1, false}, {1, 1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(p.wereParametersModified(c.first, c.last), c.modified) << c.first << ".." << c.last;
    // Reading clears nothing.
    EXPECT_TRUE(p.wereParametersModified(0, 2));

    // Consuming is per reader.
    EXPECT_TRUE(p.consumeParametersModified(0, 2));
    EXPECT_FALSE(p.wereParametersModified(0, 2));
    // Consuming cleared the flag for the default reader only; the user interface reader still has
    // its own to collect.
    EXPECT_TRUE(p.wereParametersModified(0, 2, ProcessorParameter::UserInterfaceReader));
    EXPECT_TRUE(p.consumeParameterModified(2, ProcessorParameter::UserInterfaceReader));
    EXPECT_FALSE(p.consumeParameterModified(2, ProcessorParameter::UserInterfaceReader));
    EXPECT_FALSE(p.consumeParameterModified(1));
    // An empty slot and a bad index both answer false here, unlike the value calls, which throw
    // for a bad index.
    EXPECT_FALSE(p.consumeParameterModified(-1));

    // The gain processor picks changes up before its block.
    testsupport::GainProcessor gain;
    const Signal32 in(1, 8, 1.0f);
    gain.setParameterValue(0, -20.0f);
    Signal32 out = gain.process(in, false);
    // -20 dB is a factor of 10^(-20/20) = 0.1.
    EXPECT_NEAR(out.getReadPointer(0)[3], 0.1f, 1e-6f);
    // The gain must not be applied in place, since the caller's block may be shared.
    EXPECT_EQ(in.getReadPointer(0)[3], 1.0f);
    gain.setParameterValue(1, 1.0f);
    out = gain.process(in, false);
    EXPECT_NEAR(out.getReadPointer(0)[0], -0.1f, 1e-6f);
    out = gain.process(in, true);
    // Bypass gives back the input value, without the gain or the sign change.
    EXPECT_EQ(out.getReadPointer(0)[0], 1.0f);
}

TEST(BaseAudioProcessor, ListenerOrderFrontAndRemoval)
{
    BaseAudioProcessor p;
    std::vector<std::string> log;
    RecordingListener a, b, c;
    for (auto* l : {&a, &b, &c})
        l->sharedLog = &log;
    a.tag = "A ";
    b.tag = "B ";
    c.tag = "C ";
    p.addListener(&a);
    p.addListener(&b);
    // The flag puts this listener at the front, so it hears events before the two added earlier.
    p.addListener(&c, true);
    p.addListener(static_cast<BaseAudioProcessor::Listener*>(nullptr));
    EXPECT_EQ(p.getNumListeners(), 3u);
    p.notifySettingsChanged();
    EXPECT_EQ(log, (std::vector<std::string>{"C settings", "A settings", "B settings"}));

    log.clear();
    // Adding a listener again gives it a second place in the list, so it is called twice per
    // event: A, B, A.
    p.addListener(&a);
    p.removeListener(&c);
    p.notifyLatencyChanged();
    p.notifyParameterDescriptionChanged(4);
    EXPECT_EQ(log, (std::vector<std::string>{"A latency", "B latency", "A latency", "A description 4",
                                             "B description 4", "A description 4"}));
    // Every occurrence goes.
    log.clear();
    p.removeListener(&a);
    // Removing a listener that is no longer in the list does nothing.
    p.removeListener(&a);
    p.notifySettingsChanged();
    EXPECT_EQ(log, (std::vector<std::string>{"B settings"}));

    // Replacing a description is announced by its processor.
    testsupport::SparseProcessor sparse;
    RecordingListener l(sparse);
    sparse.m_amount.setRange(0.0f, 10.0f, 5.0f);
    sparse.m_amount.m_name = "Depth";
    sparse.notifyParameterDescriptionChanged(0);
    // Changing the range and name sent no event by itself; the explicit call is what the listeners
    // hear.
    EXPECT_EQ(l.events, (std::vector<std::string>{"description 0"}));
    EXPECT_EQ(sparse.getParameterDescription(0).name, "Depth");
    // The value was 50 and is clamped to the new maximum of 10, not reset to the new default of 5.
    EXPECT_EQ(sparse.getParameterValue(0), 10.0f);

    // A latency change travels to the listeners.
    testsupport::LatencyProcessor lat(64, 10, 0.5);
    RecordingListener ll(lat);
    lat.setLatencies(128, 0);
    EXPECT_EQ(lat.getProcessingInfo().blockLatency, 128);
    EXPECT_EQ(ll.events, (std::vector<std::string>{"latency"}));
}

TEST(BaseAudioProcessor, ListenerCanLeaveDuringNotification)
{
    BaseAudioProcessor p;
    struct Leaver : BaseAudioProcessor::Listener
    {
        BaseAudioProcessor* processor = nullptr;
        int calls = 0;
        void parameterChanged(int, float, const void*) override {}
        void settingsChanged() override
        {
            ++calls;
            // Changes the list while it is being walked. The leaver stands at the front, so the
            // walk must still reach the listener behind it.
            processor->removeListener(this);
        }
        void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    } leaver;
    leaver.processor = &p;
    RecordingListener after(p);
    p.addListener(&leaver, true);
    // Removal waits for running notifications so that a removed listener is not called again. Here
    // the remover is inside such a notification on the same thread, and waiting for it would never
    // end.
    p.notifySettingsChanged(); // must not wait for itself
    p.notifySettingsChanged();
    EXPECT_EQ(leaver.calls, 1);
    EXPECT_EQ(after.events.size(), 2u);
}

TEST(BaseAudioProcessor, NotifyingFromAnotherThreadWhileListenersChange)
{
    testsupport::GainProcessor p;
    struct Counting : BaseAudioProcessor::Listener
    {
        // The main thread sets this flag and the notifying thread reads it, so all three members
        // are atomic.
        std::atomic<bool> removed{false};
        std::atomic<int> callsAfterRemoval{0};
        std::atomic<int> calls{0};
        void parameterChanged(int, float, const void*) override
        {
            ++calls;
            if (removed.load())
                ++callsAfterRemoval;
        }
        void settingsChanged() override {}
        void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    };
    Counting stable;
    p.addListener(&stable);

    std::atomic<bool> stop{false};
    // Starts at -1, so a thread that never stored its count cannot pass for one with no
    // allocations.
    std::atomic<long> audioAllocations{-1};
    std::thread audio([&] {
        // Built inside the thread, because counting is per thread. The main thread's make_unique
        // calls therefore do not add to it.
        AllocationCounter counter;
        float v = 0.0f;
        while (!stop.load())
        {
            // Climbs by 1 up to 11, then falls back to -10, so no two requests in a row are equal.
            v = v > 10.0f ? -10.0f : v + 1.0f;
            p.setParameterValue(0, v, nullptr, true);
            p.notifyParameterStartGesture(0);
            p.notifyParameterEndGesture(0);
        }
        audioAllocations = counter.count();
    });

    // Waits until notifications are really running; otherwise the rounds below could finish before
    // the thread has started.
    while (stable.calls.load() < 100)
        std::this_thread::yield();
    for (int round = 0; round < 300; ++round)
    {
        auto transient = std::make_unique<Counting>();
        // Alternates between the front and the back of the list, so both kinds of insertion meet a
        // running walk.
        p.addListener(transient.get(), round % 2 == 0);
        std::this_thread::yield();
        p.removeListener(transient.get());
        // Set only after the removal has returned, so a call that sees it has come too late. The
        // listener is destroyed at the end of this round, and such a call would then reach freed
        // memory.
        transient->removed = true;
        // After removeListener returned, no walk may reach it any more.
        std::this_thread::yield();
        EXPECT_EQ(transient->callsAfterRemoval.load(), 0);
    }
    stop = true;
    // The thread uses the locals by reference, so it must end before they do. Joining also makes
    // its allocation count ready to read.
    audio.join();
    EXPECT_GT(stable.calls.load(), 0);
    EXPECT_EQ(audioAllocations.load(), 0);
}
