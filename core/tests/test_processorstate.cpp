// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorState.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/TestProcessors.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

using namespace velk;
using namespace velk::audio;
using namespace velk::testsupport;

// Largest single heap allocation on this thread while tracking is on.
namespace
{
thread_local bool t_tracking = false;
thread_local size_t t_largest = 0;

struct LargestAllocation
{
    LargestAllocation()
    {
        t_largest = 0;
        t_tracking = true;
    }
    ~LargestAllocation() { t_tracking = false; }
    size_t bytes() const { return t_largest; }
};
} // namespace

void* operator new(std::size_t size)
{
    if (t_tracking && size > t_largest)
        t_largest = size;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
// Little-endian byte builder.
struct Bytes
{
    std::vector<uint8_t> b;
    Bytes& raw(const void* p, size_t n)
    {
        const auto* u = static_cast<const uint8_t*>(p);
        b.insert(b.end(), u, u + n);
        return *this;
    }
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& f32(float v) { return raw(&v, 4); }
    Bytes& u64(uint64_t v) { return raw(&v, 8); }
    Bytes& str(const std::string& s) { return i32(int32_t(s.size())).raw(s.data(), s.size()); }
    Bytes& fill(size_t n, uint8_t v) { return raw(std::vector<uint8_t>(n, v).data(), n); }
};

constexpr uint64_t marker = 0x96A005EB045DD0AFull;

// Accepts `budget` bytes, then writes nothing more.
class FailingOutputStream : public files::OutputStream
{
public:
    explicit FailingOutputStream(long long budget) : m_budget(budget) {}
    int write(const void*, int count) override
    {
        const long long n = std::max(0LL, std::min<long long>(count, m_budget - m_position));
        m_position += n;
        return int(n);
    }
    bool setPosition(long long p) override
    {
        m_position = p;
        return true;
    }
    long long getPosition() const override { return m_position; }
    bool close() override { return true; }

private:
    long long m_budget;
    long long m_position = 0;
};

// Custom data given by the test; records what it is handed back.
class ElementsProcessor : public BaseAudioProcessor, public BaseCustomData
{
public:
    ElementsProcessor()
    {
        m_p.initialize("P", "", 0.0f, 10.0f, 1.0f, 2);
        setParameterSlot(0, &m_p);
    }
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override
    {
        elements.insert(elements.end(), toWrite.begin(), toWrite.end());
    }
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override
    {
        ++calls;
        received = elements;
    }
    TypedProcessorParameter<float> m_p;
    std::vector<ProcessorDataElement> toWrite;
    std::vector<ProcessorDataElement> received;
    int calls = 0;
};

// Five float parameters 0 .. 100 (1 decimal); remembers whether the loading
// flag was set while values were applied; can refuse an index.
class FlagWatchingProcessor : public BaseAudioProcessor
{
public:
    FlagWatchingProcessor()
    {
        for (int i = 0; i < 5; ++i)
        {
            m_params[i].initialize(std::string(1, 'P').append(std::to_string(i)), "", 0.0f, 100.0f, 0.0f, 1);
            setParameterSlot(i, &m_params[i]);
        }
    }
    void setParameterValue(int index, float value, const void* sender, bool notify) override
    {
        sawLoadingFlag = sawLoadingFlag || isLoadingState();
        if (index == refuseIndex)
            throw std::out_of_range("Parameter index");
        BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    }
    TypedProcessorParameter<float> m_params[5];
    bool sawLoadingFlag = false;
    int refuseIndex = -1;
};

std::vector<uint8_t> save(BaseAudioProcessor& p)
{
    return saveStateBytes(p);
}

bool load(BaseAudioProcessor& p, const std::vector<uint8_t>& bytes)
{
    return p.loadState(makeInputStream(bytes));
}
} // namespace

TEST(ProcessorState, ParameterOnlyLayout)
{
    ThreeParameterProcessor p;
    const auto bytes = save(p);
    const auto expected = Bytes().i32(3).i32(0).f32(-6.0f).i32(1).f32(2.0f).i32(2).f32(0.0f).b;
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes[0], 3);
    // -6.0f is C0 C0 00 00 in memory order 00 00 C0 C0.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12)),
              (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0xC0}));

    // An empty slot writes its pair with 0.0.
    SparseProcessor sparse;
    sparse.setParameterValue(0, 12.5f);
    EXPECT_EQ(save(sparse), Bytes().i32(3).i32(0).f32(12.5f).i32(1).f32(0.0f).i32(2).f32(1.0f).b);

    // No parameters: just the count.
    BaseAudioProcessor none;
    EXPECT_EQ(save(none), Bytes().i32(0).b);
}

TEST(ProcessorState, CustomDataLayout)
{
    ElementsProcessor p;
    // No elements: the marker and a 0 after the pairs (12 bytes).
    auto bytes = save(p);
    ASSERT_EQ(bytes.size(), 4u + 8u + 12u);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 20)),
              (std::vector<uint8_t>{0xAF, 0xD0, 0x5D, 0x04, 0xEB, 0x05, 0xA0, 0x96}));
    EXPECT_EQ(bytes, Bytes().i32(1).i32(0).f32(1.0f).u64(marker).i32(0).b);

    // Loading it hands over an empty list.
    p.received.emplace_back("stale");
    EXPECT_TRUE(load(p, bytes));
    EXPECT_EQ(p.calls, 1);
    EXPECT_TRUE(p.received.empty());

    // A 5-byte name with 100 data bytes takes 4 + 5 + 4 + 100 bytes.
    std::vector<uint8_t> data(100);
    for (int i = 0; i < 100; ++i)
        data[size_t(i)] = uint8_t(i * 3);
    p.toWrite = {ProcessorDataElement("Curve", data.data(), 100)};
    bytes = save(p);
    ASSERT_EQ(bytes.size(), 24u + 113u);
    EXPECT_EQ(bytes, Bytes().i32(1).i32(0).f32(1.0f).u64(marker).i32(1).str("Curve").i32(100).raw(data.data(), 100).b);

    // The element's content is its stream's bytes from 0 to the length,
    // wherever the stream's position is.
    ProcessorDataElement moved("Abc", data.data(), 10);
    moved.data->setPosition(3);
    p.toWrite = {moved};
    EXPECT_EQ(save(p).size(), 24u + 4u + 3u + 4u + 10u);

    // Signal form: 2 channels of 3 samples are 8 + 24 bytes.
    Signal32 s(2, 3);
    for (int i = 0; i < 3; ++i)
    {
        s.getWritePointer(0)[i] = float(i + 1);
        s.getWritePointer(1)[i] = -float(i + 1);
    }
    const ProcessorDataElement signal("S", s);
    EXPECT_EQ(signal.getBytes(), Bytes().i32(2).i32(3).f32(1).f32(2).f32(3).f32(-1).f32(-2).f32(-3).b);
    EXPECT_EQ(signal.data->getPosition(), 0);
    const Signal32 back = signal.readSignal();
    ASSERT_EQ(back.getNumOfChannels(), 2);
    ASSERT_EQ(back.getNumOfSamples(), 3);
    EXPECT_EQ(back.getReadPointer(1)[2], -3.0f);
}

TEST(ProcessorState, RoundTripsByteForByte)
{
    CustomDataProcessor source;
    source.setParameterValue(0, 0.123f);
    source.curve = Signal32(2, 700);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 700; ++i)
            source.curve.getWritePointer(c)[i] = std::sin(float(i * (c + 1)) * 0.01f);
    source.blob = {1, 2, 3, 0, 255};
    const auto first = save(source);

    CustomDataProcessor copy;
    RecordingListener listener(copy);
    ASSERT_TRUE(load(copy, first));
    EXPECT_EQ(copy.getParameterValue(0), 0.123f);
    EXPECT_EQ(copy.blob, source.blob);
    EXPECT_EQ(copy.lastElementNames, (std::vector<std::string>{"Curve", "Blob"}));
    ASSERT_EQ(copy.curve.getNumOfSamples(), 700);
    EXPECT_EQ(copy.curve.getReadPointer(1)[699], source.curve.getReadPointer(1)[699]);
    EXPECT_EQ(save(copy), first);
    // Loading tells settingsChanged once and no single value.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"settings"}));

    // Duplication through the state.
    SparseProcessor a;
    a.setParameterValue(0, 77.25f);
    a.setParameterValue(2, 2.0f);
    SparseProcessor b;
    ASSERT_TRUE(copyProcessorState(a, b));
    EXPECT_EQ(save(b), save(a));
    EXPECT_EQ(b.m_mode.getValue(), TestMode::High);
}

TEST(ProcessorState, LoadingAppliesWhatTheProcessorHas)
{
    // A pair for index 7 in a five-parameter processor is skipped; the values
    // that move set their modified flags; listeners hear only settingsChanged.
    FlagWatchingProcessor p;
    p.setParameterValue(1, 50.0f, nullptr, false);
    for (auto& param : p.m_params)
        param.clearModified();
    RecordingListener listener(p);
    const auto state = Bytes().i32(3).i32(0).f32(10.0f).i32(7).f32(5.0f).i32(1).f32(50.04f).b;
    ASSERT_TRUE(load(p, state));
    EXPECT_EQ(p.getParameterValue(0), 10.0f);
    EXPECT_EQ(p.getParameterValue(1), 50.0f); // within half a unit of the last decimal
    EXPECT_TRUE(p.m_params[0].isModified());
    EXPECT_FALSE(p.m_params[1].isModified());
    EXPECT_FALSE(p.m_params[2].isModified());
    EXPECT_EQ(listener.events, (std::vector<std::string>{"settings"}));
    EXPECT_TRUE(p.sawLoadingFlag);
    EXPECT_FALSE(p.isLoadingState());

    // An override that refuses an index ends the load with false.
    p.refuseIndex = 2;
    listener.events.clear();
    EXPECT_FALSE(load(p, Bytes().i32(3).i32(0).f32(1.0f).i32(2).f32(2.0f).i32(3).f32(3.0f).b));
    EXPECT_EQ(p.getParameterValue(0), 1.0f);
    EXPECT_EQ(p.getParameterValue(3), 0.0f);
    EXPECT_TRUE(listener.events.empty());
    EXPECT_FALSE(p.isLoadingState());
}

TEST(ProcessorState, CustomBlockOnlyWhenMarked)
{
    CustomDataProcessor p;
    p.blob = {9, 9};
    const auto pairs = Bytes().i32(1).i32(0).f32(0.25f).b;

    // A parameter-only state leaves custom data alone.
    ASSERT_TRUE(load(p, pairs));
    EXPECT_EQ(p.setCustomDataCalls, 0);
    EXPECT_EQ(p.blob, (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(p.getParameterValue(0), 0.25f);

    // Eight bytes that are not the marker belong to an enclosing format: the
    // stream is left where the pairs ended.
    auto withTrailer = Bytes().raw(pairs.data(), pairs.size()).u64(0x1122334455667788ull).i32(42).b;
    auto stream = makeInputStream(withTrailer);
    ASSERT_TRUE(p.loadState(stream));
    EXPECT_EQ(stream->getPosition(), 12);
    EXPECT_EQ(p.setCustomDataCalls, 0);

    // A processor without custom data never reads past its pairs.
    ThreeParameterProcessor plain;
    auto custom = Bytes().i32(1).i32(0).f32(-3.0f).u64(marker).i32(0).b;
    stream = makeInputStream(custom);
    ASSERT_TRUE(plain.loadState(stream));
    EXPECT_EQ(stream->getPosition(), 12);
    EXPECT_EQ(plain.getParameterValue(0), -3.0f);

    // Elements it does not know are ignored; a negative count is an empty list.
    auto unknown = Bytes().i32(0).u64(marker).i32(1).str("Other").i32(2).i32(0).b;
    unknown.resize(unknown.size() - 2);
    ASSERT_TRUE(load(p, unknown));
    EXPECT_EQ(p.lastElementNames, (std::vector<std::string>{"Other"}));
    EXPECT_TRUE(p.blob.empty());
    ASSERT_TRUE(load(p, Bytes().i32(0).u64(marker).i32(-3).b));
    EXPECT_TRUE(p.lastElementNames.empty());
}

// Negative lengths and element lengths past the end of the bytes are refused
// whole; a state cut short at a field keeps what was read before the cut.
TEST(ProcessorState, BadLengthsAreRefusedAndTruncationKeepsWhatWasRead)
{
    const auto good = [] {
        CustomDataProcessor p;
        p.setParameterValue(0, 0.75f);
        p.blob = {1, 2, 3};
        p.writeCurve = false;
        return save(p);
    }();
    // Byte offsets in `good`: count 0, pair 4, marker 12, M 20, name 24, size 32, data 36.
    ASSERT_EQ(good.size(), 39u);
    auto patched = [&](size_t offset, int32_t v) {
        auto b = good;
        std::memcpy(b.data() + offset, &v, 4);
        return b;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };

    // What the processor holds before each load: amount 0.1, blob {7}.
    const std::vector<uint8_t> untouched{7};
    const std::vector<uint8_t> stored{1, 2, 3};
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
        float amount;
        int customCalls;
        std::vector<uint8_t> blob;
    } cases[] = {
        {"empty stream", {}, true, 0.1f, 0, untouched},
        {"short count", {1, 0}, true, 0.1f, 0, untouched},
        {"pair count beyond the data", Bytes().i32(0x7fffffff).i32(0).f32(1.0f).b, true, 1.0f, 0, untouched},
        {"half a pair", cut(8), true, 0.1f, 0, untouched},
        {"pairs only", cut(12), true, 0.75f, 0, untouched},
        {"marker without element count", cut(22), true, 0.75f, 0, untouched},
        {"cut before the first element", cut(24), true, 0.75f, 1, {}},
        {"cut inside a data size", cut(34), true, 0.75f, 1, {}},
        {"element count beyond the data", patched(20, 0x7fffffff), true, 0.75f, 1, stored},
        {"negative pair count", Bytes().i32(-1).b, false, 0.1f, 0, untouched},
        {"negative name length", patched(24, -1), false, 0.1f, 0, untouched},
        {"name length of 2 GiB", patched(24, 0x7fffffff), false, 0.1f, 0, untouched},
        {"name past the end", patched(24, 12), false, 0.1f, 0, untouched},
        {"negative data size", patched(32, -100), false, 0.1f, 0, untouched},
        {"data size of 2 GiB", patched(32, 0x7ffffff0), false, 0.1f, 0, untouched},
        {"data past the end", patched(32, 4), false, 0.1f, 0, untouched},
        {"data cut short", cut(38), false, 0.1f, 0, untouched},
        {"name cut short", cut(30), false, 0.1f, 0, untouched},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CustomDataProcessor p;
        p.setParameterValue(0, 0.1f);
        p.blob = {7};
        RecordingListener listener(p);
        bool result = !c.accepted;
        {
            LargestAllocation largest;
            result = load(p, c.bytes);
            EXPECT_LT(largest.bytes(), 64u * 1024u);
        }
        EXPECT_EQ(result, c.accepted);
        EXPECT_FALSE(p.isLoadingState());
        EXPECT_FLOAT_EQ(p.getParameterValue(0), c.amount);
        EXPECT_EQ(p.blob, c.blob);
        EXPECT_EQ(p.setCustomDataCalls, c.customCalls);
        EXPECT_EQ(listener.events.empty(), !c.accepted);
    }

    // The untouched bytes load.
    CustomDataProcessor p;
    ASSERT_TRUE(load(p, good));
    EXPECT_EQ(p.blob, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(p.loadState(nullptr));
    EXPECT_FALSE(p.saveState(nullptr));
}

TEST(ProcessorState, SignalElementsWithBadCountsReadAsEmpty)
{
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"nothing", {}},
        {"negative channels", Bytes().i32(-1).i32(3).b},
        {"negative length", Bytes().i32(1).i32(-3).b},
        {"rows beyond the data", Bytes().i32(2).i32(3).f32(1).f32(2).f32(3).b},
        {"huge block", Bytes().i32(0x7fffffff).i32(0x7fffffff).b},
    };
    for (const auto& c : cases)
    {
        const ProcessorDataElement e("S", c.bytes.data(), int32_t(c.bytes.size()));
        LargestAllocation largest;
        const Signal32 s = e.readSignal();
        EXPECT_EQ(s.getNumOfChannels(), 0) << c.what;
        EXPECT_EQ(s.getNumOfSamples(), 0) << c.what;
        EXPECT_LT(largest.bytes(), 4096u) << c.what;
    }
}

TEST(ProcessorState, WriteFailuresAreReported)
{
    CustomDataProcessor p;
    p.curve = Signal32(1, 5, 0.5f);
    p.blob = {4, 5, 6};
    const size_t total = save(p).size();
    ASSERT_GT(total, 40u);
    for (size_t budget = 0; budget < total; ++budget)
        EXPECT_FALSE(p.saveState(std::make_shared<FailingOutputStream>((long long)budget))) << budget;
    EXPECT_TRUE(p.saveState(std::make_shared<FailingOutputStream>((long long)total)));

    ThreeParameterProcessor plain;
    for (long long budget : {0LL, 3LL, 4LL, 27LL})
        EXPECT_FALSE(plain.saveState(std::make_shared<FailingOutputStream>(budget))) << budget;
    EXPECT_TRUE(plain.saveState(std::make_shared<FailingOutputStream>(28)));
}
