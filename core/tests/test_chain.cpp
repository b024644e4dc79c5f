/*
 * Exercises a chain of audio processors: its saved bytes, its children, bypass and solo,
 * parameters, formats, latency, blocks longer than the estimate and changes made while another
 * thread processes. Small helpers build saved states byte by byte, so saving and loading are each
 * checked against a layout written by hand and not only against each other. Loading a chain asks
 * the factory for a child by its id, and nested chains get the same factory, which each test
 * declares before its chains so that it outlives them. The global new and delete are replaced to
 * count allocations, and tests compare the counter before and after a call.
 */
#include "core/audio/CompositeAudioProcessor.h"
#include "core/files/MemoryStream.h"
#include "core/files/UBFReader.h"
#include "core/files/UBFWriter.h"
#include "core/tests/support/ShiftingDelay.h"
#include "core/tests/support/TestProcessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

using namespace velk;
using namespace velk::audio;
using velk::testsupport::CustomDataProcessor;
using velk::testsupport::EmptyOutputProcessor;
using velk::testsupport::GainProcessor;
using velk::testsupport::LatencyProcessor;
using velk::testsupport::RecordingListener;
using velk::testsupport::SparseProcessor;
using velk::testsupport::ThreeParameterProcessor;
using velk::testsupport::makeInputStream;
using velk::testsupport::saveStateBytes;

// The replaced global operators below pair new with free(), which GCC's
// inlining check cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts heap allocations of this test program, to check that steady-state
// processing allocates nothing.
namespace
{
// Every thread and the test framework itself add to this number, so only the difference between
// two readings around a call means anything. It is atomic because new can run on several threads
// at once.
std::atomic<long> g_allocations { 0 };
}
void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A size of zero asks for one byte, because malloc(0) may return null and that would be taken
    // for running out of memory.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Both forms of new take their memory from the C heap, so each form of delete can hand the pointer
// to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t size, std::align_val_t align)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at alignment 64 become (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace
{
using Bytes = std::vector<uint8_t>;

// Makes the test processors and chains (which get this factory).
class TestFactory : public ProcessorFactory
{
public:
    std::shared_ptr<BaseAudioProcessor> createProcessor(const UUID& id) override
    {
        ++calls;
        if (id == CompositeAudioProcessor::m_uuid)
        {
            auto chain = std::make_shared<CompositeAudioProcessor>();
            // A nested chain needs the factory too, or it could not create its own children when
            // its state is loaded. It receives a plain pointer, so the factory must live as long
            // as chains load through it.
            chain->setProcessorFactory(this);
            return chain;
        }
        if (id == refusingId)
            return std::make_shared<RefusingProcessor>();
        return velk::testsupport::createTestProcessor(id);
    }
    int calls = 0;

    // Refuses every state it is given (as a plug-in that is not installed).
    class RefusingProcessor : public BaseAudioProcessor
    {
    public:
        bool loadState(std::shared_ptr<files::InputStream>) override { return false; }
        UUID getUniqueIdentifier() const override { return refusingId; }
    };
    static constexpr UUID refusingId { 0x5e1f0013, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
};

std::shared_ptr<CompositeAudioProcessor> newChain(TestFactory& factory)
{
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory);
    return chain;
}

// An id takes 16 bytes in a saved state, in the order in which getBytes returns them.
Bytes uuidBytes(const UUID& id)
{
    const auto b = id.getBytes();
    return Bytes(b.begin(), b.end());
}
void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
// Copies the value as it lies in memory, so the bytes are little-endian on a little-endian
// machine, where the int32 value 1 becomes 01 00 00 00.
template <typename T>
void appendLE(Bytes& to, T v)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    to.insert(to.end(), b, b + sizeof(T));
}
// An object is its id (16 bytes), the payload length as int64 (8 bytes) and the payload, so it
// adds 24 bytes to what it wraps.
Bytes object(const UUID& id, const Bytes& payload)
{
    Bytes b = uuidBytes(id);
    appendLE<int64_t>(b, int64_t(payload.size()));
    append(b, payload);
    return b;
}
// A list is an object whose payload starts with the list's id and an int32 count, so it adds 24 +
// 16 + 4 = 44 bytes. The count is given apart from the members so that a test can write one that
// does not match them.
Bytes list(const UUID& listId, int32_t count, const Bytes& members)
{
    Bytes payload = uuidBytes(listId);
    appendLE<int32_t>(payload, count);
    append(payload, members);
    return object(files::ubf::objectListId, payload);
}
Bytes header() { return Bytes { 'U', 'B', 'R', 'F' }; }
// Comes to 24 + 16 + 4 = 44 bytes, with the bypass flag stored as a full int32.
Bytes description(const UUID& id, int32_t bypassed)
{
    Bytes d = uuidBytes(id);
    appendLE<int32_t>(d, bypassed);
    return object(composite::processorDescriptionUuid, d);
}
// One child costs 44 bytes for the list, 44 for the description and 24 around the state, together
// 112 plus the state itself. The description has to come first, since it names the type to create
// before the state can be given to it.
Bytes entry(const UUID& id, int32_t bypassed, const Bytes& state)
{
    Bytes members = description(id, bypassed);
    append(members, object(composite::processorStateUuid, state));
    return list(composite::processorEntryUuid, 2, members);
}
// An index of -1 means that no child is soloed. The object is 24 + 4 = 28 bytes long.
Bytes soloObject(int32_t solo)
{
    Bytes p;
    appendLE<int32_t>(p, solo);
    return object(composite::processorSoloIndexEntryUuid, p);
}
// A whole chain state from entries, written by hand from the layout.
Bytes chainState(int32_t count, const Bytes& entries, int32_t solo)
{
    Bytes b = header();
    append(b, list(composite::processorListUuid, count, entries));
    // The solo object is the last thing in a state. The truncation test depends on this when it
    // accepts a cut exactly 28 bytes before the end.
    append(b, soloObject(solo));
    return b;
}

// Sample i of channel c is 0.001 * i - 0.5 * c, so sample 10 is 0.01 on the left and -0.49 on the
// right. Channels that differ make a swap or a missing mix-down visible.
Signal32 ramp(int channels, int length)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i) s.getWritePointer(c)[i] = 0.001f * float(i) - 0.5f * float(c);
    return s;
}

AudioFormat stereo48k() { return AudioFormat(2, 48000.0); }

// Every child of a chain (and of chains inside it) exists.
void expectNoEmptySlots(const CompositeAudioProcessor& chain)
{
    for (int i = 0; i < chain.getNumOfProcessors(); ++i)
    {
        auto child = chain.getProcessor(i);
        // The assertion ends only this helper, before the null child would be used below; the
        // calling test carries on with a recorded failure.
        ASSERT_NE(child, nullptr) << "slot " << i;
        if (auto* nested = dynamic_cast<CompositeAudioProcessor*>(child.get())) expectNoEmptySlots(*nested);
    }
}

// Gain without allocation: writes into a buffer of its own that it reuses.
class ScratchGain : public BaseAudioProcessor
{
public:
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool bypass) override
    {
        // A bypassed child hands back the block it was given and leaves its own buffer alone.
        if (bypass) return input;
        m_out.setSize(input.getNumOfChannels(), input.getNumOfSamples());
        float* const* out = m_out.getWritePointers();
        for (int c = 0; c < input.getNumOfChannels(); ++c)
        {
            const float* in = input.getReadPointer(c);
            for (int i = 0; i < input.getNumOfSamples(); ++i) out[c][i] = in[i] * 0.5f;
        }
        // Returns its own buffer and no new one. Copies of a signal share their samples, so
        // handing it out costs no allocation.
        return m_out;
    }

private:
    Signal32 m_out;
};

// Takes a side-chain input and returns it scaled by 2 (to show it arrived).
class SideChainProcessor : public BaseAudioProcessor
{
public:
    // This count is what raises the chain's own number of inputs from 1 to 2 while the child is in
    // it.
    SideChainProcessor() { m_numInputs = 2; }
    using BaseAudioProcessor::process;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override
    {
        // Noted before the branch below, so the flag tells what arrived in the latest call even
        // when that call was bypassed.
        sawSideChain = inputs.size() > 1;
        // The vector belongs to the caller and may still hold the outputs of the previous block.
        outputs.clear();
        if (bypass || inputs.size() < 2) { outputs.push_back(inputs[0]); return; }
        outputs.push_back(2.0f * inputs[1]);
    }
    bool sawSideChain = false;
};

// Refuses any format with more than `maxChannels` channels.
class PickyProcessor : public BaseAudioProcessor
{
public:
    explicit PickyProcessor(int maxChannels) : m_max(maxChannels) {}
    bool setFormat(const AudioFormat& in, const AudioFormat& out) override
    {
        // Decides on the input format alone, and before the base class stores anything, so a
        // refused format leaves the old one in place.
        if (in.getNumOfChannels() > m_max) return false;
        return BaseAudioProcessor::setFormat(in, out);
    }

private:
    int m_max;
};
} // namespace

TEST(Chain, EmptyChain)
{
    TestFactory factory;
    auto chain = newChain(factory);
    EXPECT_EQ(chain->getName(), "Processing Chain");
    const Bytes id = { 0x1D, 0x0E, 0x64, 0x15, 0x4B, 0x80, 0xB1, 0x40, 0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9 };
    EXPECT_EQ(uuidBytes(chain->getUniqueIdentifier()), id);
    // No estimate was set, so this is the chain's default. The format test relies on the same
    // number.
    EXPECT_EQ(chain->getEstimatedBlockSize(), 2048);

    const Signal32 in = ramp(2, 64);
    const Signal32 out = chain->process(in, false);
    EXPECT_EQ(out.getData(), in.getData()); // the same block, shared
    const ProcessingInfo info = chain->getProcessingInfo();
    EXPECT_EQ(info.blockLatency, 0);
    EXPECT_EQ(info.outputLatency, 0);
    EXPECT_EQ(info.lengthRatio, 1.0);
    EXPECT_EQ(chain->getNumOfParameters(), 0);

    const Bytes state = saveStateBytes(*chain);
    // The header takes 4 bytes, the empty list 44 and the solo object 28, which makes 76.
    EXPECT_EQ(state.size(), 76u);
    EXPECT_EQ(state, chainState(0, {}, -1));

    auto other = newChain(factory);
    // A child that has to disappear: loading an empty state replaces the children instead of
    // adding to them.
    other->addProcessor(-1, std::make_shared<GainProcessor>());
    EXPECT_TRUE(other->loadState(makeInputStream(state)));
    EXPECT_EQ(other->getNumOfProcessors(), 0);

    chain->setMono(true);
    const Signal32 mono = chain->process(in, false);
    for (int i = 0; i < 64; ++i)
    {
        // Both channels receive the mean of the two. At sample 10 that is (0.01 - 0.49) / 2 =
        // -0.24.
        const float m = (in.getReadPointer(0)[i] + in.getReadPointer(1)[i]) / 2.0f;
        ASSERT_EQ(mono.getReadPointer(0)[i], m);
        ASSERT_EQ(mono.getReadPointer(1)[i], m);
    }
}

// Exact bytes of a one-child chain, built by hand from the layout: 112 bytes
// per child plus its own 28-byte state.
TEST(Chain, GoldenBytesPerChild)
{
    TestFactory factory;
    auto chain = newChain(factory);
    auto three = std::make_shared<ThreeParameterProcessor>();
    three->setParameterValue(0, -12.5f);
    chain->addProcessor(0, three);
    chain->addProcessor(1, std::make_shared<GainProcessor>());
    chain->setBypassed(0, true);
    chain->setSoloIndex(1);

    const Bytes threeState = saveStateBytes(*three);
    // A four-byte count and three pairs of eight bytes, one for each parameter.
    ASSERT_EQ(threeState.size(), 28u);
    const Bytes gainState = saveStateBytes(*chain->getProcessor(1));
    Bytes entries = entry(ThreeParameterProcessor::uuid, 1, threeState);
    append(entries, entry(GainProcessor::uuid, 0, gainState));
    const Bytes expected = chainState(2, entries, 1);
    EXPECT_EQ(expected.size(), 76u + 112u + 28u + 112u + gainState.size());
    EXPECT_EQ(saveStateBytes(*chain), expected);

    // and the hand-built bytes load back
    auto loaded = newChain(factory);
    ASSERT_TRUE(loaded->loadState(makeInputStream(expected)));
    ASSERT_EQ(loaded->getNumOfProcessors(), 2);
    EXPECT_TRUE(loaded->isBypassed(0));
    EXPECT_FALSE(loaded->isBypassed(1));
    EXPECT_EQ(loaded->getSoloIndex(), 1);
    // Index 0 of the chain is the first parameter of its first child, so this shows that the
    // child's own state was loaded and not just its type.
    EXPECT_EQ(loaded->getParameterValue(0), -12.5f);
}

TEST(Chain, NestedChainRoundTripsByteForByte)
{
    TestFactory factory;
    auto outer = newChain(factory);
    auto gain = std::make_shared<GainProcessor>();
    gain->setParameterValue(0, -6.0f);
    outer->addProcessor(-1, gain);

    auto inner = newChain(factory);
    auto three = std::make_shared<ThreeParameterProcessor>();
    three->setParameterValue(1, 7.0f);
    inner->addProcessor(-1, three);
    auto custom = std::make_shared<CustomDataProcessor>();
    custom->curve = ramp(2, 5);
    custom->blob = { 1, 2, 3, 4, 5, 6, 7 };
    inner->addProcessor(-1, custom);
    auto innermost = newChain(factory);
    innermost->addProcessor(-1, std::make_shared<SparseProcessor>());
    inner->addProcessor(-1, innermost);
    // Bypass and solo are set on the inner chain, so the test also covers marks that lie inside a
    // child's state.
    inner->setBypassed(0, true);
    inner->setSoloIndex(2);
    outer->addProcessor(-1, inner);
    outer->addProcessor(-1, std::make_shared<SparseProcessor>());

    const Bytes first = saveStateBytes(*outer);
    ASSERT_FALSE(first.empty());
    auto copy = newChain(factory);
    ASSERT_TRUE(copy->loadState(makeInputStream(first)));
    // Comparing the second save with the first catches whatever a load would lose, including
    // details the checks below do not name.
    EXPECT_EQ(saveStateBytes(*copy), first);

    ASSERT_EQ(copy->getNumOfProcessors(), 3);
    auto copiedInner = std::dynamic_pointer_cast<CompositeAudioProcessor>(copy->getProcessor(1));
    ASSERT_NE(copiedInner, nullptr);
    EXPECT_EQ(copiedInner->getNumOfProcessors(), 3);
    EXPECT_TRUE(copiedInner->isBypassed(0));
    EXPECT_EQ(copiedInner->getSoloIndex(), 2);
    auto copiedCustom = std::dynamic_pointer_cast<CustomDataProcessor>(copiedInner->getProcessor(1));
    ASSERT_NE(copiedCustom, nullptr);
    EXPECT_EQ(copiedCustom->blob, custom->blob);
    ASSERT_EQ(copiedCustom->curve.getNumOfSamples(), 5);
    // The last sample of the second channel, so a curve cut short in length or in channels would
    // show.
    EXPECT_EQ(copiedCustom->curve.getReadPointer(1)[4], custom->curve.getReadPointer(1)[4]);
    EXPECT_NE(std::dynamic_pointer_cast<CompositeAudioProcessor>(copiedInner->getProcessor(2)), nullptr);
    // a chain cannot become its own child, directly or through a nested one
    innermost->addProcessor(-1, outer);
    innermost->addProcessor(-1, innermost);
    // Both calls are ignored and the single SparseProcessor remains. A cycle would leave recursive
    // walks through the children without an end.
    EXPECT_EQ(innermost->getNumOfProcessors(), 1);
    // the outer chain's parameters run through the whole tree
    EXPECT_EQ(copy->getNumOfParameters(), outer->getNumOfParameters());
    EXPECT_EQ(copy->getParameterValue(0), -6.0f);
    // The first child is a gain with two parameters, so the inner chain starts at index 2 and
    // parameter 1 of its first child is index 3.
    EXPECT_EQ(copy->getParameterValue(2 + 1), 7.0f);
}

TEST(Chain, UnknownChildStopsTheLoadWithoutEmptySlots)
{
    TestFactory factory;
    const UUID unknown(0xDEADBEEF, 1, 2, { 3, 4, 5, 6, 7, 8, 9, 10 });
    GainProcessor g;
    Bytes entries = entry(GainProcessor::uuid, 0, saveStateBytes(g));
    append(entries, entry(unknown, 0, {}));
    append(entries, entry(GainProcessor::uuid, 0, saveStateBytes(g)));

    auto chain = newChain(factory);
    // Four old children and a solo mark on the last one, to show below which parts of the old
    // chain a failed load replaces and which it keeps.
    for (int i = 0; i < 4; ++i) chain->addProcessor(-1, std::make_shared<ThreeParameterProcessor>());
    chain->setSoloIndex(3);
    RecordingListener listener(*chain);
    EXPECT_FALSE(chain->loadState(makeInputStream(chainState(3, entries, 0))));
    // The old children are gone although the load failed. The first entry was loaded, the unknown
    // second one ended the list, and the valid third one was not reached.
    ASSERT_EQ(chain->getNumOfProcessors(), 1);
    EXPECT_NE(std::dynamic_pointer_cast<GainProcessor>(chain->getProcessor(0)), nullptr);
    EXPECT_EQ(chain->getSoloIndex(), 3); // the solo object is not read
    expectNoEmptySlots(*chain);
    const Signal32 out = chain->process(ramp(2, 32), false); // no empty slot to trip over
    EXPECT_EQ(out.getNumOfSamples(), 32);
    // A load that fails must not tell listeners that the settings changed.
    for (const auto& e : listener.events) EXPECT_NE(e, "settings");
}

// Only a missing entry, description or type ends a load: a child that
// refuses its state, or takes a state cut short, stays in its place and the
// children after it load too.
TEST(Chain, ChildrenThatRefuseOrShortenTheirStateAreKept)
{
    TestFactory factory;
    GainProcessor g;
    g.setParameterValue(0, -6.0f);
    g.setParameterValue(1, 1.0f);
    const Bytes gainState = saveStateBytes(g);
    const Bytes shortGain(gainState.begin(), gainState.begin() + 12); // count 2, the first pair only

    Bytes entries = entry(GainProcessor::uuid, 0, gainState);
    // The state object carries its own length, so the loader finds the next entry whatever the
    // child does with these three bytes.
    append(entries, entry(TestFactory::refusingId, 1, Bytes { 1, 2, 3 }));
    append(entries, entry(GainProcessor::uuid, 0, shortGain));
    auto chain = newChain(factory);
    // The load counts as a success although one child refused its state and another got only part
    // of it.
    EXPECT_TRUE(chain->loadState(makeInputStream(chainState(3, entries, 2))));
    ASSERT_EQ(chain->getNumOfProcessors(), 3);
    EXPECT_EQ(chain->getProcessor(1)->getUniqueIdentifier(), TestFactory::refusingId);
    EXPECT_TRUE(chain->isBypassed(1));
    EXPECT_EQ(chain->getSoloIndex(), 2);
    for (int i : { 0, 2 })
    {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(chain->getProcessor(i)->getParameterValue(0), -6.0f);
    }
    EXPECT_EQ(chain->getProcessor(0)->getParameterValue(1), 1.0f);
    EXPECT_EQ(chain->getProcessor(2)->getParameterValue(1), 0.0f) << "the cut-off pair keeps its default";
}

// Corrupt chain states: counts far beyond the bytes, truncation at every
// length, missing pieces. Loading reports failure, allocates by the bytes
// present and never leaves an empty child slot.
TEST(Chain, CorruptStatesAreRefusedSafely)
{
    TestFactory factory;
    GainProcessor g;
    const Bytes oneEntry = entry(GainProcessor::uuid, 1, saveStateBytes(g));

    struct Case { const char* name; Bytes state; bool ok; int children; };
    // The last two values of a case are the expected result and the number of children left. A
    // count above the entries keeps those that were read and then fails. A negative count, or a
    // state without a list, counts as an empty chain and succeeds, so the child added beforehand
    // goes too.
    const Case cases[] = {
        { "count beyond the entries", chainState(1000, oneEntry, -1), false, 1 },
        { "huge count", chainState(INT32_MAX, oneEntry, -1), false, 1 },
        { "negative count", chainState(-3, oneEntry, -1), true, 0 },
        { "short description", [&] {
              // The description holds only the 16 bytes of the id and no bypass flag, and the
              // entry announces two members but has one.
              Bytes members = object(composite::processorDescriptionUuid, uuidBytes(GainProcessor::uuid));
              return chainState(1, list(composite::processorEntryUuid, 2, members), -1);
          }(), false, 0 },
        { "solo beyond the children", chainState(1, oneEntry, 5), true, 1 },
        { "no processor list", [] { Bytes b = header(); append(b, soloObject(0)); return b; }(), true, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto chain = newChain(factory);
        chain->addProcessor(-1, std::make_shared<SparseProcessor>());
        const long before = g_allocations.load();
        EXPECT_EQ(chain->loadState(makeInputStream(c.state)), c.ok);
        // Counts allocations and not their sizes. A loader that allocated something for each
        // announced entry would go far beyond 1000 with a count of INT32_MAX.
        EXPECT_LT(g_allocations.load() - before, 1000);
        EXPECT_EQ(chain->getNumOfProcessors(), c.children);
        expectNoEmptySlots(*chain);
        EXPECT_GE(chain->getSoloIndex(), -1);
        // The solo index has to stay within the children even when the state says 5. The maximum
        // with 1 still allows index 0 in a chain that has no child.
        EXPECT_LT(chain->getSoloIndex(), std::max(1, chain->getNumOfProcessors()));
    }

    // every truncation of a valid nested state
    auto outer = newChain(factory);
    auto inner = newChain(factory);
    inner->addProcessor(-1, std::make_shared<CustomDataProcessor>());
    outer->addProcessor(-1, std::make_shared<GainProcessor>());
    outer->addProcessor(-1, inner);
    const Bytes full = saveStateBytes(*outer);
    // Cuts the state at each length from nothing up to one byte short of the whole, so every field
    // is cut through at some point.
    for (size_t n = 0; n < full.size(); ++n)
    {
        auto chain = newChain(factory);
        chain->addProcessor(-1, std::make_shared<SparseProcessor>());
        const bool ok = chain->loadState(makeInputStream(Bytes(full.begin(), full.begin() + long(n))));
        // only the header alone (an empty container) and the cut right before
        // the solo object leave well-formed containers
        EXPECT_EQ(ok, n == 4 || n == full.size() - 28) << n;
        expectNoEmptySlots(*chain);
        if (n != 4) { EXPECT_GE(chain->getNumOfProcessors(), 1) << "a damaged list must not empty the chain"; }
    }

    // without the header or without a factory nothing changes
    auto chain = newChain(factory);
    chain->addProcessor(-1, std::make_shared<GainProcessor>());
    Bytes noHeader = full;
    noHeader[0] = 'X';
    EXPECT_FALSE(chain->loadState(makeInputStream(noHeader)));
    EXPECT_EQ(chain->getNumOfProcessors(), 1);
    // Without a factory no child can be created, so the load has to fail before the present child
    // is removed.
    chain->setProcessorFactory(nullptr);
    EXPECT_FALSE(chain->loadState(makeInputStream(full)));
    EXPECT_EQ(chain->getNumOfProcessors(), 1);
}

// Chains inside chains beyond a sane depth are refused instead of running
// the stack out.
TEST(Chain, DeepNestingIsRefused)
{
    TestFactory factory;
    // The innermost state is an empty chain. Each pass makes the state so far the only child of a
    // new chain and adds 76 + 112 = 188 bytes, so 200 levels come to 76 + 200 * 188 = 37676 bytes.
    Bytes state = chainState(0, {}, -1);
    for (int depth = 0; depth < 200; ++depth)
        state = chainState(1, entry(CompositeAudioProcessor::m_uuid, 0, state), -1);
    auto chain = newChain(factory);
    EXPECT_FALSE(chain->loadState(makeInputStream(state)));
    expectNoEmptySlots(*chain);

    // Five levels are still accepted and saved back byte for byte, so the limit does not get in
    // the way of ordinary nesting.
    Bytes shallow = chainState(0, {}, -1);
    for (int depth = 0; depth < 5; ++depth)
        shallow = chainState(1, entry(CompositeAudioProcessor::m_uuid, 0, shallow), -1);
    EXPECT_TRUE(chain->loadState(makeInputStream(shallow)));
    EXPECT_EQ(saveStateBytes(*chain), shallow);
}

TEST(Chain, LegacyCustomDataListIsRead)
{
    TestFactory factory;
    CustomDataProcessor plain;
    // With both flags off the child's own state carries no blob, so the one found after loading
    // can only come from the separate list.
    plain.writeBlob = plain.writeCurve = false;
    Bytes state = saveStateBytes(plain); // parameter values, marker and no elements
    // One element is the length of its name, the name, the length of its data and the data: 4,
    // Blob, 3, then 9 8 7.
    Bytes element;
    appendLE<int32_t>(element, 4);
    append(element, Bytes { 'B', 'l', 'o', 'b' });
    appendLE<int32_t>(element, 3);
    append(element, Bytes { 9, 8, 7 });
    Bytes members = description(CustomDataProcessor::uuid, 0);
    append(members, object(composite::processorStateUuid, state));
    // The custom data list is a third member of the entry, after the description and the state,
    // which is why the entry's count below is 3.
    append(members, list(composite::processorCustomDataListUuid, 1,
                         object(composite::processorCustomDataEntryUuid, element)));
    const Bytes chainBytes = chainState(1, list(composite::processorEntryUuid, 3, members), -1);

    auto chain = newChain(factory);
    ASSERT_TRUE(chain->loadState(makeInputStream(chainBytes)));
    auto custom = std::dynamic_pointer_cast<CustomDataProcessor>(chain->getProcessor(0));
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->blob, (Bytes { 9, 8, 7 }));
    // written back the current way: the data inside the child's state
    auto again = newChain(factory);
    ASSERT_TRUE(again->loadState(makeInputStream(saveStateBytes(*chain))));
    EXPECT_EQ(std::dynamic_pointer_cast<CustomDataProcessor>(again->getProcessor(0))->blob, (Bytes { 9, 8, 7 }));
}

TEST(Chain, BypassSoloAndMono)
{
    TestFactory factory;
    auto chain = newChain(factory);
    std::shared_ptr<GainProcessor> gains[3];
    for (auto& g : gains)
    {
        g = std::make_shared<GainProcessor>();
        g->setParameterValue(0, -6.0f);
        chain->addProcessor(-1, g);
    }
    const Signal32 in = ramp(2, 16);

    chain->setSoloIndex(1);
    chain->process(in, false);
    // Solo works through bypass: the children that are not soloed get the bypass flag, and the
    // soloed one does not.
    EXPECT_EQ(gains[0]->bypassedCount, 1);
    EXPECT_EQ(gains[1]->bypassedCount, 0);
    EXPECT_EQ(gains[2]->bypassedCount, 1);
    EXPECT_EQ(gains[0]->processCount, 1); // still called, with the flag set

    chain->setSoloIndex(-1);
    chain->setBypassed(2, true);
    Signal32 out = chain->process(in, false);
    EXPECT_EQ(gains[2]->bypassedCount, 2);
    // Two gains of -6 dB remain, together -12 dB, which is a factor of 10^(-0.6) or about 0.251.
    // The bypassed third child must not add its own.
    const float twice = std::pow(10.0f, -12.0f / 20.0f);
    EXPECT_NEAR(out.getReadPointer(0)[10], in.getReadPointer(0)[10] * twice, 1e-6f);

    // a bypassed chain calls no child, but still mixes down
    chain->setMono(true);
    out = chain->process(in, true);
    // Still 2 from the two calls before, so bypassing the whole chain differs from bypassing its
    // children, which are still called.
    EXPECT_EQ(gains[0]->processCount, 2);
    EXPECT_EQ(out.getReadPointer(1)[3], (in.getReadPointer(0)[3] + in.getReadPointer(1)[3]) / 2.0f);

    // a child that returns an empty block ends the block: no later child, no mono
    auto empty = std::make_shared<EmptyOutputProcessor>();
    chain->addProcessor(1, empty);
    EXPECT_EQ(chain->isBypassed(3), true); // flags move with their children
    out = chain->process(in, false);
    EXPECT_EQ(out.getNumOfSamples(), 0);
    EXPECT_EQ(empty->processCount, 1);
    EXPECT_EQ(gains[0]->processCount, 3);
    // Stays at 2, because this child now comes after the one that returned nothing; the first
    // child, ahead of it, was called a third time.
    EXPECT_EQ(gains[1]->processCount, 2);
    EXPECT_EQ(gains[2]->processCount, 2);
}

TEST(Chain, LatencyAndLengthRatio)
{
    TestFactory factory;
    auto chain = newChain(factory);
    auto a = std::make_shared<LatencyProcessor>(10, 1, 2.0);
    auto b = std::make_shared<LatencyProcessor>(20, 2, 0.5);
    auto c = std::make_shared<LatencyProcessor>(30, 3, 3.0);
    chain->addProcessor(-1, a);
    chain->addProcessor(-1, b);
    chain->addProcessor(-1, c);
    ProcessingInfo info = chain->getProcessingInfo();
    // Latencies add up, 10 + 20 + 30 and 1 + 2 + 3, while length ratios multiply: 2 * 0.5 * 3 = 3.
    EXPECT_EQ(info.blockLatency, 60);
    EXPECT_EQ(info.outputLatency, 6);
    EXPECT_EQ(info.lengthRatio, 3.0);

    RecordingListener listener(*chain);
    chain->setSoloIndex(1);
    info = chain->getProcessingInfo();
    // Solo leaves the latency at 60, because a bypassed child still counts with its delay. Only
    // the length ratio drops the bypassed children and becomes the soloed child's 0.5.
    EXPECT_EQ(info.blockLatency, 60);
    EXPECT_EQ(info.lengthRatio, 0.5);
    chain->setSoloIndex(-1);
    chain->setBypassed(2, true);
    // With the third child bypassed the ratio is 2 * 0.5 = 1.
    EXPECT_EQ(chain->getProcessingInfo().lengthRatio, 1.0);
    EXPECT_EQ(info.processingType, ProcessingInfo::Effect);

    // a child's latency notice reaches the chain's listeners
    listener.events.clear();
    b->setLatencies(100, 0);
    EXPECT_EQ(listener.events, (std::vector<std::string> { "latency" }));
    // The chain gives the new value without any further call: 10 + 100 + 30 = 140.
    EXPECT_EQ(chain->getProcessingInfo().blockLatency, 140);
    // a removed child no longer speaks for the chain
    chain->removeProcessor(1);
    listener.events.clear();
    // The child is still alive through the test's own pointer and still sends its notice, so an
    // empty event list proves that the chain no longer passes it on.
    b->setLatencies(1, 1);
    EXPECT_TRUE(listener.events.empty());
}

// A member with another after it keeps its latency at the reset in the
// chain's while the chain follows its change; output a shrinkage left
// waiting is dropped with the stream at a flush.
TEST(Chain, AMembersLatencyShrinkageWaitsInTheChainUntilAFlush)
{
    TestFactory factory;
    auto chain = newChain(factory);
    chain->addProcessor(-1, std::make_shared<velk::testsupport::ShiftingDelay>(300, 0, 1024));
    chain->addProcessor(-1, std::make_shared<GainProcessor>());
    AudioFormat mono;
    mono.sampleRate = 48000.0;
    mono.createDefaultChannelMapping(1);
    chain->setEstimatedBlockSize(1024);
    ASSERT_TRUE(chain->setFormat(mono, mono));
    // The latency the chain holds for its member is the one present at this reset, so it has to
    // come before the first block.
    chain->reset();
    EXPECT_EQ(chain->getProcessingInfo().outputLatency, 300);
    const auto ofValue = [](float value) { return Signal32(1, 1024, value); };
    chain->process(ofValue(1.0f), false);
    // The shrinkage skipped 300 input samples: as many zeros come before the
    // block's ones, and its last 300 ones wait.
    const Signal32 shrunk = chain->process(ofValue(1.0f), false);
    ASSERT_EQ(shrunk.getNumOfSamples(), 1024);
    EXPECT_EQ(shrunk.getReadPointer(0)[299], 0.0f);
    EXPECT_EQ(shrunk.getReadPointer(0)[300], 1.0f);
    // The member has already shortened its delay, but the chain goes on reporting 300 so that its
    // output stays in line with the latency it announced.
    EXPECT_EQ(chain->getProcessingInfo().outputLatency, 300);

    chain->flush();
    EXPECT_EQ(chain->getProcessingInfo().outputLatency, 0) << "the new stream holds the current latency";
    const Signal32 after = chain->process(ofValue(2.0f), false);
    ASSERT_EQ(after.getNumOfSamples(), 1024);
    // A minimum of 2 shows that neither filler zeros nor any of the waiting ones, whose value is
    // 1, came out after the flush.
    EXPECT_EQ(*std::min_element(after.getReadPointer(0), after.getReadPointer(0) + 1024), 2.0f);
}

TEST(Chain, SoloFollowsItsChild)
{
    TestFactory factory;
    auto chain = newChain(factory);
    for (int i = 0; i < 3; ++i) chain->addProcessor(-1, std::make_shared<GainProcessor>());
    struct Step { const char* what; int position; bool remove; int solo; };
    // The steps build on one another, starting from three children with index 1 soloed. The
    // insertion at 0 moves the mark to 2, appending leaves it, and the removal at 0 moves it back
    // to 1. Position 9 does not exist and is ignored, and removing the soloed child clears the
    // mark.
    const Step steps[] = {
        { "insert at 0", 0, false, 2 }, { "append by -1", -1, false, 2 }, { "append by count", 5, false, 2 },
        { "remove 0", 0, true, 1 },     { "remove 9", 9, true, 1 },       { "remove soloed", 1, true, -1 },
    };
    chain->setSoloIndex(1);
    for (const Step& s : steps)
    {
        if (s.remove) chain->removeProcessor(s.position);
        else chain->addProcessor(s.position, std::make_shared<GainProcessor>());
        EXPECT_EQ(chain->getSoloIndex(), s.solo) << s.what;
    }
}

TEST(Chain, MovedChildrenKeepTheirBypassAndTheSoloMark)
{
    TestFactory factory;
    // An entry of order names the old index of the child that now stands at that place; bypassed
    // and solo are given for the new positions.
    struct Move { int from, to; std::vector<int> order; std::vector<bool> bypassed; int solo; };
    // Children 0 1 2 3; child 1 bypassed, child 2 soloed.
    const Move moves[] = {
        { 1, 3, { 0, 2, 3, 1 }, { false, false, false, true }, 1 },
        { 2, 0, { 2, 0, 1, 3 }, { false, false, true, false }, 0 },
        { 0, 2, { 1, 2, 0, 3 }, { true, false, false, false }, 1 },
        { 3, 1, { 0, 3, 1, 2 }, { false, false, true, false }, 3 },
        { 1, 1, { 0, 1, 2, 3 }, { false, true, false, false }, 2 },
        { 4, 0, { 0, 1, 2, 3 }, { false, true, false, false }, 2 },
        { -1, 2, { 0, 1, 2, 3 }, { false, true, false, false }, 2 },
    };
    for (const Move& m : moves)
    {
        SCOPED_TRACE(std::to_string(m.from) + " to " + std::to_string(m.to));
        auto chain = newChain(factory);
        // Plain pointers serve only to recognise the children; the chain keeps them alive.
        std::vector<BaseAudioProcessor*> children;
        for (int i = 0; i < 4; ++i)
        {
            auto child = std::make_shared<ScratchGain>();
            children.push_back(child.get());
            chain->addProcessor(-1, child);
        }
        chain->setBypassed(1, true);
        chain->setSoloIndex(2);
        chain->moveProcessor(m.from, m.to);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(chain->getProcessor(i).get(), children[size_t(m.order[size_t(i)])]) << i;
            EXPECT_EQ(chain->isBypassed(i), m.bypassed[size_t(i)]) << i;
        }
        EXPECT_EQ(chain->getSoloIndex(), m.solo);
    }
}

TEST(Chain, ParameterAddressing)
{
    TestFactory factory;
    auto chain = newChain(factory);
    auto a = std::make_shared<ThreeParameterProcessor>();
    auto b = std::make_shared<GainProcessor>();
    chain->addProcessor(-1, a);
    chain->addProcessor(-1, b);
    // Three parameters of the first child take indices 0 to 2 and the two of the gain take 3 and
    // 4.
    ASSERT_EQ(chain->getNumOfParameters(), 5);

    RecordingListener chainListener(*chain), childListener(*b);
    chain->setParameterValue(3, -3.0f, nullptr, true);
    EXPECT_EQ(b->getParameterValue(0), -3.0f);
    EXPECT_EQ(chain->getParameterValue(3), -3.0f);
    // The child's listener hears its own index 0 for what the chain calls 3.
    EXPECT_EQ(childListener.events, (std::vector<std::string> { "changed 0 -3 null" }));
    // the chain's listeners hear of it under the chain's index
    EXPECT_EQ(chainListener.events, (std::vector<std::string> { "changed 3 -3 null" }));

    const ParameterDescription d = chain->getParameterDescription(3);
    // The child's name is put in front of the parameter's, so that equal parameters of two
    // children can be told apart.
    EXPECT_EQ(d.name, "Test Gain-Gain");
    EXPECT_EQ(d.unit, "dB");
    EXPECT_TRUE(d.isValid);
    float lo = 0, hi = 0;
    chain->getParameterRange(1, lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 10.0f);
    EXPECT_EQ(chain->formatParameterValue(0, -6.0f), a->formatParameterValue(0, -6.0f));
    EXPECT_TRUE(chain->hasParameter(4));

    // indices no child covers: answers for a missing parameter, no error
    for (int index : { 5, -1, 1000 })
    {
        EXPECT_EQ(chain->getParameterValue(index), 0.0f);
        EXPECT_EQ(chain->formatParameterValue(index, 1.0f), "");
        EXPECT_FALSE(chain->getParameterDescription(index).isValid);
        EXPECT_EQ(chain->getParameterDescription(index).numDecimalPlaces, 2);
        EXPECT_FALSE(chain->hasParameter(index));
        // The preset 42 shows that a missing parameter leaves the caller's variables untouched
        // instead of setting them to zero.
        lo = hi = 42.0f;
        chain->getParameterRange(index, lo, hi);
        EXPECT_EQ(lo, 42.0f);
        EXPECT_NO_THROW(chain->setParameterValue(index, 1.0f));
        // Setting a missing index is silently ignored, but resetting one throws, so a caller has
        // to check the index before a reset.
        EXPECT_THROW(chain->resetParameterValue(index), std::out_of_range);
    }

    // a gesture on the chain brackets the child's change
    chainListener.events.clear();
    childListener.events.clear();
    chain->setParameterValueAndNotifyAsGesture(4, 1.0f);
    // The start and end are sent by the chain alone; the child's listener sees just the change,
    // under its own index 1.
    EXPECT_EQ(chainListener.events, (std::vector<std::string> { "start 4", "changed 4 1 null", "end 4" }));
    EXPECT_EQ(childListener.events, (std::vector<std::string> { "changed 1 1 null" }));
    chain->resetParameterValue(3);
    EXPECT_EQ(b->getParameterValue(0), 0.0f);
}

TEST(Chain, UserGesturesOpenOnTheChildThatHoldsTheIndex)
{
    TestFactory factory;
    auto chain = newChain(factory);
    auto a = std::make_shared<ThreeParameterProcessor>();
    auto b = std::make_shared<SparseProcessor>();
    chain->addProcessor(-1, a);
    chain->addProcessor(-1, b);
    RecordingListener chainListener(*chain), childListener(*b);

    struct Step { const char* what; bool begin; int index; bool result; };
    // The steps share one state: the gesture opened on index 3 is what makes the second opening
    // fail, and closing it makes the second closing fail. Index 4 lies within the second child but
    // has no parameter behind it.
    const Step steps[] = {
        { "open 3", true, 3, true },        { "again: flag already set", true, 3, false },
        { "empty slot 4", true, 4, false }, { "beyond the chain", true, 9, false },
        { "close 3", false, 3, true },      { "close again", false, 3, false },
        { "close never opened 5", false, 5, false },
    };
    for (const Step& s : steps)
        EXPECT_EQ(s.begin ? chain->beginParameterGesture(s.index) : chain->endParameterGesture(s.index), s.result)
            << s.what;
    // Only the steps that returned true sent an event, so starts and ends stay in pairs.
    EXPECT_EQ(childListener.events, (std::vector<std::string> { "start 0", "end 0" }));
    EXPECT_EQ(chainListener.events, (std::vector<std::string> { "start 3", "end 3" }));

    ASSERT_TRUE(chain->beginParameterGesture(0));
    EXPECT_TRUE(a->isParameterGestureActive(0));
    EXPECT_TRUE(chain->isParameterGestureActive(0));
    // Index 0 of the chain belongs to the first child. The same number in the second child, which
    // the chain knows as 3, must not be touched.
    EXPECT_FALSE(b->isParameterGestureActive(0));
    EXPECT_TRUE(chain->endParameterGesture(0));
    EXPECT_FALSE(a->isParameterGestureActive(0));
}

TEST(Chain, PropertiesReachEveryChild)
{
    TestFactory factory;
    auto chain = newChain(factory);
    auto first = std::make_shared<GainProcessor>();
    chain->addProcessor(-1, first);
    chain->setProperty(7, std::string("selection"), true);
    EXPECT_EQ(first->getProperty<std::string>(7, ""), "selection");

    auto second = std::make_shared<GainProcessor>();
    // Inserted in front after the property was set, so the value can only have come from what the
    // chain remembered.
    chain->addProcessor(0, second); // a new child receives what the chain holds
    EXPECT_EQ(second->getProperty<std::string>(7, ""), "selection");

    const Bytes state = saveStateBytes(*chain);
    auto other = newChain(factory);
    // Set before loading, so that the children the load creates have to take the property from the
    // chain that loads them.
    other->setProperty(9, 48000, true);
    ASSERT_TRUE(other->loadState(makeInputStream(state)));
    EXPECT_EQ(other->getProcessor(1)->getProperty<int>(9, 0), 48000);
    EXPECT_EQ(other->getProcessor(1)->getProperty<std::string>(7, "none"), "none"); // not saved
}

TEST(Chain, FormatsAndBlockSize)
{
    TestFactory factory;
    auto chain = newChain(factory);
    auto a = std::make_shared<GainProcessor>();
    auto picky = std::make_shared<PickyProcessor>(2);
    auto c = std::make_shared<GainProcessor>();
    chain->addProcessor(-1, a);
    chain->addProcessor(-1, picky);
    chain->addProcessor(-1, c);

    EXPECT_TRUE(chain->setFormat(stereo48k(), stereo48k()));
    EXPECT_EQ(a->getInputFormat(), stereo48k());
    EXPECT_EQ(c->getOutputFormat(), stereo48k());
    // The children are reset once, after all of them have accepted the format.
    EXPECT_EQ(a->resetCount, 1);

    const AudioFormat six(6, 48000.0);
    EXPECT_FALSE(chain->setFormat(six, six));
    // Formats go through the children in order and are not taken back on a refusal, so the first
    // child already has six channels while the last keeps stereo.
    EXPECT_EQ(a->getInputFormat(), six);
    EXPECT_EQ(c->getInputFormat(), stereo48k()); // after the refusing child: unchanged
    EXPECT_EQ(a->resetCount, 1);                  // and nothing reset

    chain->setEstimatedBlockSize(2048);
    // A value of -1 means that the child was not given an estimate. Adding a child does not pass
    // one on, and neither does setting the size the chain already has.
    EXPECT_EQ(a->getEstimatedBlockSize(), -1); // same size as the chain's: nothing passed on
    chain->setEstimatedBlockSize(512);
    EXPECT_EQ(c->getEstimatedBlockSize(), 512);

    // loading into a chain without formats leaves the children's unset
    const Bytes state = saveStateBytes(*chain);
    auto fresh = newChain(factory);
    ASSERT_FALSE(fresh->loadState(makeInputStream(state))); // PickyProcessor is not in the factory
    // The first gain was loaded before the entry that could not be created ended the list.
    ASSERT_EQ(fresh->getNumOfProcessors(), 1);
    EXPECT_EQ(fresh->getProcessor(0)->getInputFormat().getNumOfChannels(), 0);
    // A child created by a load does receive the chain's estimate, here the default, although none
    // was set on this chain.
    EXPECT_EQ(fresh->getProcessor(0)->getEstimatedBlockSize(), 2048);
    fresh->setFormat(stereo48k(), stereo48k());
    ASSERT_FALSE(fresh->loadState(makeInputStream(state)));
    // The second load made a new child, so its format comes from the chain and not from the
    // earlier setFormat call.
    EXPECT_EQ(fresh->getProcessor(0)->getInputFormat(), stereo48k());

    // pause reaches the children once
    chain->setPaused(true);
    EXPECT_TRUE(c->getPaused());
}

TEST(Chain, SideChainReachesChildrenThatTakeOne)
{
    TestFactory factory;
    auto chain = newChain(factory);
    chain->addProcessor(-1, std::make_shared<GainProcessor>());
    EXPECT_EQ(chain->getNumInputs(), 1);
    auto side = std::make_shared<SideChainProcessor>();
    chain->addProcessor(-1, side);
    EXPECT_EQ(chain->getNumInputs(), 2);

    const Signal32 main = ramp(1, 8);
    // A constant key of 0.25 comes out as 0.5 once doubled, which the ramp on the main input does
    // not contain in its eight samples.
    Signal32 key(1, 8, 0.25f);
    std::vector<Signal32> outputs;
    chain->process(std::vector<Signal32> { main, key }, outputs, false);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(side->sawSideChain);
    EXPECT_EQ(outputs[0].getReadPointer(0)[5], 0.5f);

    // one input: the side-chain child processes without one
    const Signal32 single = chain->process(main, false);
    // The flag was true after the previous call, so it must have been set anew, and the child
    // passes the main input through.
    EXPECT_FALSE(side->sawSideChain);
    EXPECT_EQ(single.getReadPointer(0)[5], main.getReadPointer(0)[5]);
    chain->removeProcessor(1);
    EXPECT_EQ(chain->getNumInputs(), 1);
}

TEST(Chain, SaveReportsWriteFailures)
{
    class Refusing : public files::OutputStream
    {
    public:
        // Reports that nothing was written while every other call succeeds, so a save can notice
        // the failure only from the result of write.
        int write(const void*, int) override { return 0; }
        bool setPosition(long long) override { return true; }
        long long getPosition() const override { return 0; }
        bool close() override { return true; }
    };
    TestFactory factory;
    auto chain = newChain(factory);
    chain->addProcessor(-1, std::make_shared<GainProcessor>());
    EXPECT_FALSE(chain->saveState(std::make_shared<Refusing>()));
    EXPECT_TRUE(chain->saveState(std::make_shared<files::MemoryStream>()));
}

TEST(Chain, SteadyStateProcessingDoesNotAllocate)
{
    TestFactory factory;
    auto chain = newChain(factory);
    for (int i = 0; i < 30; ++i) chain->addProcessor(-1, std::make_shared<ScratchGain>());
    chain->setBypassed(3, true);
    chain->setFormat(stereo48k(), stereo48k());
    const Signal32 in = ramp(2, 512);
    // The first blocks let the children and the chain bring their buffers to size, so that what is
    // counted below is the steady state.
    for (int warm = 0; warm < 10; ++warm) chain->process(in, false);
    for (bool mono : { false, true })
    {
        chain->setMono(mono);
        // One block runs uncounted after the switch, since the mix-down may need a buffer the
        // first time it is used.
        chain->process(in, false);
        const long before = g_allocations.load();
        for (int block = 0; block < 100; ++block)
        {
            // The result goes out of scope on every pass, which frees the shared buffer for the
            // next block.
            Signal32 out = chain->process(in, false);
            ASSERT_EQ(out.getNumOfSamples(), 512);
        }
        EXPECT_EQ(g_allocations.load() - before, 0) << "mono " << mono;
    }
}

namespace
{
// Delays its input by `delay` samples (its reported latency) and scales it.
// Its output block is made when the estimate is set and made anew only for a
// longer block; it remembers the longest block it was given.
class PreparedDelay : public BaseAudioProcessor
{
public:
    // The ring holds exactly as many zeros as the delay, so that many silent samples come out
    // first. The delay must be at least 1, because process reads from the ring at once.
    PreparedDelay(int delay, float gain) : m_delay(delay), m_gain(gain)
    {
        for (auto& ring : m_rings)
            ring.assign(size_t(delay), 0.0f);
    }
    void setEstimatedBlockSize(int samples) override
    {
        BaseAudioProcessor::setEstimatedBlockSize(samples);
        m_out = Signal32(2, samples);
    }
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.blockLatency = m_delay;
        return info;
    }
    using BaseAudioProcessor::process;
    // The bypass flag has no name and is not looked at, so this child delays and scales in every
    // case.
    Signal32 process(const Signal32& input, bool) override
    {
        const int channels = std::min(input.getNumOfChannels(), 2), n = input.getNumOfSamples();
        longest = std::max(longest, n);
        // A new block is needed when there is none yet, when it is too short, or when someone
        // still holds the last output, which a use count above 1 shows. In all other cases the
        // block is used again without an allocation.
        if (m_out.getData() == nullptr || m_out.getData()->length < n || m_out.getData().use_count() > 1)
            m_out = Signal32(2, n);
        m_out.setSize(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = input.getReadPointer(c);
            float* out = m_out.getWritePointer(c);
            // Each channel starts at the same ring position, and the shared one moves on only
            // after the last channel. With a delay of 5 and a block of 7 samples it goes from 0 to
            // 2.
            size_t at = m_at;
            for (int i = 0; i < n; ++i)
            {
                // The old sample is read before the new one takes its place. In the other order
                // the input would come straight back without any delay.
                out[i] = m_gain * m_rings[c][at];
                m_rings[c][at] = in[i];
                at = at + 1 == m_rings[c].size() ? 0 : at + 1;
            }
            if (c == channels - 1)
                m_at = at;
        }
        return m_out;
    }
    int longest = 0;

private:
    int m_delay;
    float m_gain;
    std::vector<float> m_rings[2];
    size_t m_at = 0;
    Signal32 m_out;
};

// A stereo stream cut into blocks of the given lengths.
std::vector<Signal32> cutStream(const std::vector<int>& lengths)
{
    std::vector<Signal32> blocks;
    // Counts samples across all blocks, so the sine runs on over the cuts and an error at a seam
    // changes the signal.
    int at = 0;
    for (const int n : lengths)
    {
        Signal32 b(2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                b.getWritePointer(c)[i] = std::sin(0.01f * float(at + i) * float(c + 1)) + 0.1f * float(c);
        blocks.push_back(b);
        at += n;
    }
    return blocks;
}

// Copies the samples, so what was collected stays valid when the block's buffer is used again. A
// mono block adds to the first channel only.
void appendTo(std::vector<float> (&to)[2], const Signal32& block)
{
    for (int c = 0; c < 2 && c < block.getNumOfChannels(); ++c)
        to[c].insert(to[c].end(), block.getReadPointer(c), block.getReadPointer(c) + block.getNumOfSamples());
}
} // namespace

// A block longer than the chain's estimate reaches the children in pieces no
// longer than it: none of them grows its buffers, the joined output and the
// latency are what the children give unsplit, and the mono mix-down applies
// to the whole block.
TEST(Chain, BlocksLongerThanTheEstimateRunInPiecesOfIt)
{
    constexpr int estimate = 64;
    // One sample over the estimate, a remainder of 3 (131 = 64 + 64 + 3), ten whole pieces, and
    // blocks that need no cut. The order is then reversed, so long blocks also follow short ones.
    const std::vector<int> lengths = { estimate + 1, 2 * estimate + 3, 10 * estimate, 3, estimate,
                                       10 * estimate, 2 * estimate + 3, estimate + 1 };
    const std::vector<Signal32> blocks = cutStream(lengths);
    // Makes new children for each run, so that every run starts with silent rings. The delay of
    // 150 is longer than the estimate of 64 and so has to carry over several pieces.
    const auto delays = [] {
        return std::vector<std::shared_ptr<PreparedDelay>> { std::make_shared<PreparedDelay>(5, 0.5f),
                                                             std::make_shared<PreparedDelay>(150, 2.0f),
                                                             std::make_shared<PreparedDelay>(1, -1.0f) };
    };
    // Unsplit, one member after the other.
    std::vector<float> expected[2];
    {
        auto alone = delays();
        for (const Signal32& b : blocks)
        {
            Signal32 y = b;
            for (auto& d : alone)
                y = d->process(y, false);
            Signal32 owned(2, y.getNumOfSamples());
            for (int c = 0; c < 2; ++c)
                std::copy_n(y.getReadPointer(c), y.getNumOfSamples(), owned.getWritePointer(c));
            appendTo(expected, owned);
        }
    }
    for (const bool mono : { false, true })
    {
        SCOPED_TRACE(mono ? "mono" : "stereo");
        TestFactory factory;
        auto chain = newChain(factory);
        const auto members = delays();
        for (const auto& d : members)
            chain->addProcessor(-1, d);
        chain->setEstimatedBlockSize(estimate);
        ASSERT_TRUE(chain->setFormat(stereo48k(), stereo48k()));
        chain->setMono(mono);
        // The sum of the delays, 5 + 150 + 1; cutting the blocks must not add to it.
        EXPECT_EQ(chain->getProcessingInfo().blockLatency, 156);
        std::vector<float> got[2];
        for (auto& g : got)
            g.reserve(expected[0].size());
        long made = 0;
        for (const Signal32& b : blocks)
        {
            const long before = g_allocations.load();
            {
                // Lives in an inner scope so that its buffer is released before the next block; a
                // held result could force the chain to make another one.
                const Signal32 y = chain->process(b, false);
                ASSERT_EQ(y.getNumOfSamples(), b.getNumOfSamples());
                ASSERT_EQ(y.getNumOfChannels(), 2);
                appendTo(got, y);
            }
            made += g_allocations.load() - before;
        }
        // Holds from the first block on and for blocks of 640 samples, so the buffer for joining
        // the pieces must be there before processing starts.
        EXPECT_EQ(made, 0);
        for (const auto& d : members)
            EXPECT_LE(d->longest, estimate);
        EXPECT_EQ(chain->getProcessingInfo().blockLatency, 156);
        ASSERT_EQ(got[0].size(), expected[0].size());
        if (!mono)
        {
            EXPECT_EQ(got[0], expected[0]);
            EXPECT_EQ(got[1], expected[1]);
            continue;
        }
        for (size_t i = 0; i < got[0].size(); ++i)
        {
            // The mean is taken from the unsplit stereo result, so the mix-down has to come after
            // all children and cover each piece.
            const float mean = (expected[0][i] + expected[1][i]) * 0.5f;
            ASSERT_EQ(got[0][i], mean) << i;
            ASSERT_EQ(got[1][i], mean) << i;
        }
    }
}

// Past the join buffer's length, and while the caller still holds the
// previous join, a long block is still whole and the held one untouched; a
// side-chain input is cut with the main one; a child that returns nothing
// for every piece leaves the block empty.
TEST(Chain, LongBlocksAtTheEdges)
{
    constexpr int estimate = 32;
    TestFactory factory;
    {
        auto chain = newChain(factory);
        auto member = std::make_shared<PreparedDelay>(1, 1.0f);
        chain->addProcessor(-1, member);
        chain->setEstimatedBlockSize(estimate);
        ASSERT_TRUE(chain->setFormat(stereo48k(), stereo48k()));
        // Three estimates and five samples past what the join buffer covers, and no multiple of
        // the estimate, so the last piece is a short one of 5.
        const int longest = (CompositeAudioProcessor::joinedEstimates + 3) * estimate + 5;
        const std::vector<Signal32> blocks = cutStream({ longest, longest });
        const Signal32 first = chain->process(blocks[0], false);
        ASSERT_EQ(first.getNumOfSamples(), longest);
        // Starts at 1, because sample 0 is the silence that the delay of one sample held at the
        // start.
        for (int i = 1; i < longest; ++i)
            ASSERT_EQ(first.getReadPointer(1)[i], blocks[0].getReadPointer(1)[i - 1]) << i;
        // A copy of the values and not of the signal, since a copied signal would share its
        // samples and change along with them.
        const std::vector<float> kept(first.getReadPointer(1), first.getReadPointer(1) + longest);
        const Signal32 second = chain->process(blocks[1], false);
        ASSERT_EQ(second.getNumOfSamples(), longest);
        EXPECT_EQ(std::vector<float>(first.getReadPointer(1), first.getReadPointer(1) + longest), kept);
        // The last sample of the first block opens the second, so the delay carries on across
        // blocks as well as across pieces.
        EXPECT_EQ(second.getReadPointer(1)[0], blocks[0].getReadPointer(1)[longest - 1]);
        for (int i = 1; i < longest; ++i)
            ASSERT_EQ(second.getReadPointer(1)[i], blocks[1].getReadPointer(1)[i - 1]) << i;
        EXPECT_LE(member->longest, estimate);
    }
    {
        auto chain = newChain(factory);
        auto side = std::make_shared<SideChainProcessor>();
        chain->addProcessor(-1, side);
        chain->setEstimatedBlockSize(estimate);
        ASSERT_TRUE(chain->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0)));
        const Signal32 main = ramp(1, 5 * estimate + 7);
        Signal32 key(1, 5 * estimate + 7);
        for (int i = 0; i < key.getNumOfSamples(); ++i)
            key.getWritePointer(0)[i] = float(i);
        std::vector<Signal32> outputs;
        chain->process(std::vector<Signal32> { main, key }, outputs, false);
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_EQ(outputs[0].getNumOfSamples(), key.getNumOfSamples());
        for (int i = 0; i < key.getNumOfSamples(); ++i)
            ASSERT_EQ(outputs[0].getReadPointer(0)[i], 2.0f * float(i)) << i;
    }
    {
        auto chain = newChain(factory);
        auto empty = std::make_shared<EmptyOutputProcessor>();
        chain->addProcessor(-1, empty);
        chain->setEstimatedBlockSize(estimate);
        ASSERT_TRUE(chain->setFormat(stereo48k(), stereo48k()));
        EXPECT_EQ(chain->process(ramp(2, 3 * estimate + 1), false).getNumOfSamples(), 0);
        // A block of 97 samples is cut into 32 + 32 + 32 + 1. The child is called for each piece,
        // even though the pieces before gave nothing.
        EXPECT_EQ(empty->processCount, 4);
    }
}

// The message thread changes and saves the chain while another thread
// processes it; every state saved meanwhile is complete and loads back.
TEST(Chain, ReconfiguredWhileProcessing)
{
    TestFactory factory;
    auto chain = newChain(factory);
    for (int i = 0; i < 4; ++i) chain->addProcessor(-1, std::make_shared<GainProcessor>());
    chain->setFormat(stereo48k(), stereo48k());

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::thread audio([&] {
        const Signal32 in = ramp(2, 256);
        while (!stop.load())
        {
            const Signal32 out = chain->process(in, false);
            // An assertion of the test framework would leave only this thread's function, so a
            // wrong length ends the whole program instead.
            if (out.getNumOfSamples() != 256) std::abort();
            chain->getProcessingInfo();
            ++blocks;
        }
    });

    // The state of a chain with one gain and one ThreeParameterProcessor, made on a chain of its
    // own that the audio thread does not touch.
    const Bytes twoGains = [&] {
        auto c = newChain(factory);
        c->addProcessor(-1, std::make_shared<GainProcessor>());
        c->addProcessor(-1, std::make_shared<ThreeParameterProcessor>());
        return saveStateBytes(*c);
    }();
    while (blocks.load() == 0) std::this_thread::yield();
    // Goes on until both limits are met: at least 600 changes, and at least 200 processed blocks
    // in case the audio thread is slow.
    for (int round = 0; round < 600 || blocks.load() < 200; ++round)
    {
        switch (round % 6)
        {
            // The rate changes from one turn of the cycle to the next, 44100 in round 0 and 48000
            // in round 6, so each call brings a format that differs from the last.
            case 0: ASSERT_TRUE(chain->setFormat(AudioFormat(2, round % 12 == 0 ? 44100.0 : 48000.0), stereo48k())); break;
            case 1: chain->reset(); break;
            case 2: ASSERT_TRUE(chain->loadState(makeInputStream(twoGains))); break;
            case 3:
            {
                const Bytes saved = saveStateBytes(*chain);
                // Loaded into a chain that nobody else uses, so a failure here can only come from
                // the bytes that were saved during processing.
                auto check = newChain(factory);
                ASSERT_TRUE(check->loadState(makeInputStream(saved)));
                break;
            }
            case 4:
                chain->addProcessor(0, std::make_shared<GainProcessor>());
                // The gain just added in front has two parameters, so index 1 is its second one.
                chain->setParameterValue(1, -2.0f);
                break;
            default:
                // Takes out the child that the previous round added, so the number of children
                // does not grow over the rounds.
                chain->removeProcessor(0);
                chain->setBypassed(0, round % 2 == 0);
                chain->setSoloIndex(round % 3 - 1);
                chain->setMono(round % 4 == 0);
                break;
        }
        expectNoEmptySlots(*chain);
    }
    stop.store(true);
    // The thread refers to the chain and the counters on this stack, so it has to finish before
    // the test returns and destroys them.
    audio.join();
    EXPECT_GT(blocks.load(), 0);
}
