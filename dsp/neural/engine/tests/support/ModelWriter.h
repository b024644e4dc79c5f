/*
 * Builds a model file in memory in two stages. A layer method opens a record with begin() or
 * beginQueued(), appends its fields to m_record through value(), string(), bytes() and tensor(),
 * and lets end() append the record to m_layers and count it. The public bytes() then joins the
 * header, the layer count, the records in call order and the output name. Fields carry no tags, so
 * their order and the version checks around them are the format: moving one shifts whatever
 * follows it.
 */
#pragma once

// Writes ".rna" model files with known weights, at any file version from
// 4096 to 4105 and with binary32 or binary16 elements. Header-only so that
// the fuzz target can seed itself with the same files.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace velk::neural::test
{
struct TensorSpec
{
    std::vector<int> shape;   // written as given (may be hostile)
    std::vector<float> values; // written as given (count may differ from the shape)
};

// Does not compare the number of values with the shape, so a test can build a tensor whose two
// parts disagree.
inline TensorSpec makeTensor(std::vector<int> shape, std::vector<float> values)
{
    return {std::move(shape), std::move(values)};
}

// Seeded uniform values in [-scale, scale].
inline TensorSpec randomTensor(std::vector<int> shape, std::mt19937& rng, float scale = 1.0f)
{
    // An empty shape, a zero dimension or a negative product gives no values. The product has to
    // be taken here, before the shape is moved into the result.
    long long n = shape.empty() ? 0 : 1;
    for (int d : shape)
        n *= d;
    std::uniform_real_distribution<float> dist(-scale, scale);
    TensorSpec t{std::move(shape), {}};
    for (long long i = 0; i < n; ++i)
        t.values.push_back(dist(rng));
    return t;
}

// IEEE 754 binary32 to binary16, rounding to nearest even.
inline std::uint16_t floatToHalf(float value)
{
    const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    const std::uint32_t absBits = x & 0x7fffffffu;
    // A NaN gets the quiet bit 0x200 besides its top payload bits. Without it, a payload held only
    // in the 13 dropped bits would leave a zero mantissa, which means infinity.
    if (absBits >= 0x7f800000u) // infinity or NaN
        return std::uint16_t(sign | 0x7c00u | (absBits > 0x7f800000u ? 0x200u | ((absBits >> 13) & 0x3ffu) : 0u));
    // 0x477ff000 is 65520, halfway between 65504, the largest finite binary16 value, and 65536.
    // The tie goes to even, which is infinity.
    if (absBits >= 0x477ff000u) // rounds to infinity
        return std::uint16_t(sign | 0x7c00u);
    // 0x38800000 is 2^-14, the smallest normal binary16 value.
    if (absBits < 0x38800000u) // subnormal or zero in binary16
    {
        const float a = std::bit_cast<float>(absBits);
        // Multiples of 2^-24 rounded to nearest even by the float unit.
        const float scaled = a * 16777216.0f;
        // A value just below 2^-14 can round up to 1024, or 0x400, which is already the encoding
        // of 2^-14, so the carry needs no special case. The rounding follows the current
        // floating-point mode, nearest even by default.
        return std::uint16_t(sign | std::uint32_t(std::nearbyint(scaled)));
    }
    std::uint32_t mantissa = absBits & 0x7fffffu;
    // 112 is the difference of the exponent biases, 127 - 15. For 1.0f the exponent becomes 15 and
    // h becomes 0x3c00.
    std::uint32_t exponent = (absBits >> 23) - 112u;
    std::uint32_t h = (exponent << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffu;
    // A carry out of the mantissa runs into the exponent, which is the right result: 0x3fffffff
    // gives h = 0x3fff with rest 0x1fff, and rounding makes it 0x4000, exactly 2.0. It cannot
    // reach infinity, because values from 65520 up have returned above.
    if (rest > 0x1000u || (rest == 0x1000u && (h & 1u)))
        ++h;
    return std::uint16_t(sign | h);
}

class ModelWriter
{
public:
    // Read only by the public bytes(), so fields may change before or after layers are added. Most
    // numbers are narrowed to 8 or 16 bits there.
    struct Header
    {
        std::string magic = "ZODa.model";
        int modelId = 0;
        double sampleRate = 48000.0;
        int inputChannels = 1;
        int inputLayout = 0; // 2: the lowest complexBins bins as four parts
        int complexBins = 0;
        int bandBins = 8;
        int outputMode = 0;
        int outputChannels = 1;
        // Written from 4102 on, after a byte that holds the number of names minus one.
        std::vector<std::string> outputNames{"Processed"};
        int outputLayout = 0;
        // The default sizes agree with bandBins: 14 / 2 + 1 = 8. The window size is in the file
        // only from 4101 on.
        int fftSize = 14, windowSize = 14, hopSize = 7;
        // Written as field featureRows by files before 4100 when >= 0; else
        // derived from the bins.
        int featureRows = -1;
    };

    // Element type 0 writes binary16 and any other value binary32. The version is fixed here
    // because the layer methods already depend on it when they write their records.
    explicit ModelWriter(int version = 4105, int elementType = 1) : m_version(version), m_elementType(elementType) {}

    Header header;
    int version() const { return m_version; }

    // The header of a spectral model (the restoration effects' kind): rate,
    // channels in and out, transform, window and hop, bins from the
    // transform, and the output mode.
    ModelWriter& spectral(double rate, int channels, int fft, int window, int hop, int outputMode = 0)
    {
        header.magic = "QUAVIX.model";
        header.sampleRate = rate;
        header.inputChannels = header.outputChannels = channels;
        // A real transform of fft samples has fft / 2 + 1 bins, for example 513 for 1024. The
        // input layout and complexBins keep their earlier values.
        header.bandBins = fft / 2 + 1;
        header.fftSize = fft;
        header.windowSize = window;
        header.hopSize = hop;
        header.outputMode = outputMode;
        return *this;
    }

    // The weights have the axes time taps, frequency taps, input channels, output channels. The
    // strides, dilation and offset are stored as signed bytes, so values above 127 do not survive.
    ModelWriter& conv(const std::string& name, const std::string& input, const TensorSpec& w, const TensorSpec& bias,
                      int timeStride = 1, int frequencyStride = 1, int dilation = 1, int timeOffset = 0)
    {
        begin(name, 2, input);
        // Files of version 4096 hold the kernel with its two channel axes exchanged. Callers pass
        // the same order for any version.
        if (m_version == 4096)
            tensor(swapLastAxes(w));
        else
            tensor(w);
        tensor(bias);
        bytes({timeStride, frequencyStride, dilation, 0, timeOffset});
        return end();
    }
    ModelWriter& transposedConv(const std::string& name, const std::string& input, const TensorSpec& w,
                                const TensorSpec& bias, int outputChannels, int timeStride = 1,
                                int frequencyStride = 1, int timeOffset = 0)
    {
        begin(name, 3, input);
        tensor(w);
        tensor(bias);
        // Sits between the tensors and the strides, and only from 4104 on; older files have no
        // field for the output channel count.
        if (m_version >= 4104)
            value<std::int16_t>(std::int16_t(outputChannels));
        bytes({timeStride, frequencyStride, 0, 0, timeOffset});
        return end();
    }
    // Codes 4, 5, 6, 10, 11, 13, 17, 20: no fields.
    ModelWriter& plain(const std::string& name, int code, const std::string& input)
    {
        begin(name, code, input);
        return end();
    }
    ModelWriter& withFloat(const std::string& name, int code, const std::string& input, float v)
    {
        begin(name, code, input);
        // Stored as binary32 whatever the element type, which applies to tensors only.
        value(v);
        return end();
    }
    ModelWriter& twoTensors(const std::string& name, int code, const std::string& input, const TensorSpec& a,
                            const TensorSpec& b)
    {
        begin(name, code, input);
        tensor(a);
        tensor(b);
        return end();
    }
    // The shift comes first here and the scale first in fixation(). Both pass through
    // twoTensors(), which cannot notice a swap.
    ModelWriter& norm(const std::string& name, const std::string& input, const TensorSpec& shift,
                      const TensorSpec& scale)
    {
        return twoTensors(name, 7, input, shift, scale);
    }
    ModelWriter& fixation(const std::string& name, const std::string& input, const TensorSpec& scale,
                          const TensorSpec& shift)
    {
        return twoTensors(name, 8, input, scale, shift);
    }
    ModelWriter& separable(const std::string& name, const std::string& input, const TensorSpec& time,
                           const TensorSpec& frequency)
    {
        return twoTensors(name, 15, input, time, frequency);
    }
    // The bias only from 4098 on (older files have none).
    ModelWriter& dense(const std::string& name, const std::string& input, const TensorSpec& w, const TensorSpec& bias)
    {
        begin(name, 14, input);
        // Versions 4096 and 4097 have two bytes ahead of the weights, written as zero.
        if (m_version <= 4097)
            bytes({0, 0});
        tensor(w);
        if (m_version >= 4098)
            tensor(bias);
        return end();
    }
    ModelWriter& preNorm(const std::string& name, const std::string& input, const TensorSpec& w)
    {
        begin(name, 16, input);
        tensor(w);
        return end();
    }
    // Delay and context only from 4103 on.
    ModelWriter& attention(const std::string& name, const std::string& input, const TensorSpec& projection,
                           const TensorSpec& bias, int outputDelay, const TensorSpec& context)
    {
        begin(name, 19, input);
        tensor(projection);
        tensor(bias);
        if (m_version >= 4103)
        {
            bytes({outputDelay});
            tensor(context);
        }
        return end();
    }
    // The operation byte follows the list of inputs. Their order matters for operations such as b
    // - a and b / a.
    ModelWriter& arithmetic(const std::string& name, const std::vector<std::string>& inputs, int operation)
    {
        beginQueued(name, 18, inputs);
        bytes({operation});
        return end();
    }
    ModelWriter& concat(const std::string& name, const std::vector<std::string>& inputs)
    {
        beginQueued(name, 9, inputs);
        return end();
    }
    // A record of any code with raw bytes after the input name.
    ModelWriter& raw(const std::string& name, int code, const std::string& input, const std::vector<std::uint8_t>& rest)
    {
        begin(name, code, input);
        m_record.insert(m_record.end(), rest.begin(), rest.end());
        return end();
    }

    // The whole file, with outputSource naming the layer whose frames the
    // model returns.
    std::vector<std::uint8_t> bytes(const std::string& outputSource) const
    {
        // Works on a copy whose m_out receives the file. That keeps this method const and lets a
        // test ask for the bytes repeatedly, or add layers in between. No record is open after
        // end(), so the copy's target() is m_out.
        ModelWriter w(*this);
        w.m_out.clear();
        w.string(header.magic);
        w.value<std::int32_t>(m_version);
        if (m_version >= 4099)
            w.value<std::int16_t>(std::int16_t(header.modelId));
        w.value<double>(header.sampleRate);
        w.value<std::int8_t>(std::int8_t(header.inputChannels));
        w.value<std::int8_t>(std::int8_t(header.inputLayout));
        if (m_version >= 4100)
        {
            // With layout 2 the bins are split in two counts: 11 bins with complexBins 3 are
            // written as 3 and 8.
            if (header.inputLayout == 2)
            {
                w.value<std::int16_t>(std::int16_t(header.complexBins));
                w.value<std::int16_t>(std::int16_t(header.bandBins - header.complexBins));
            }
            else
                w.value<std::int16_t>(std::int16_t(header.bandBins));
        }
        if (m_version >= 4097)
            w.value<std::int8_t>(std::int8_t(header.outputMode));
        w.value<std::int8_t>(std::int8_t(header.outputChannels));
        if (m_version >= 4102)
        {
            // One name is written as 0, and an empty list as -1.
            w.value<std::int8_t>(std::int8_t(int(header.outputNames.size()) - 1));
            for (const std::string& n : header.outputNames)
                w.string(n);
        }
        w.value<std::int8_t>(std::int8_t(header.outputLayout));
        if (m_version >= 4100)
        {
            w.value<std::int16_t>(std::int16_t(header.bandBins));
            if (header.outputLayout == 2)
                w.value<std::int16_t>(0);
        }
        w.value<std::int16_t>(std::int16_t(header.fftSize));
        if (m_version >= 4101)
            w.value<std::int16_t>(std::int16_t(header.windowSize));
        w.value<std::int16_t>(std::int16_t(header.hopSize));
        if (m_version <= 4099)
        {
            int rows = header.featureRows;
            // Files before 4100 cannot state a split, so layout 2 counts four parts for every bin:
            // 20 bins give 80 rows. A featureRows of 0 or more replaces the derived number.
            if (rows < 0)
                rows = header.inputLayout == 2 ? 4 * header.bandBins : header.bandBins;
            w.value<std::int16_t>(std::int16_t(rows));
        }
        // Eleven zero bytes that only versions 4096 and 4097 have.
        if (m_version <= 4097)
        {
            w.value<std::int16_t>(0);
            w.value<std::uint8_t>(0);
            w.value<std::int32_t>(0);
            w.value<std::int32_t>(0);
        }
        w.value<std::int32_t>(m_layerCount);
        w.m_out.insert(w.m_out.end(), m_layers.begin(), m_layers.end());
        w.string(outputSource);
        return w.m_out;
    }

private:
    // Tensors without exactly four axes pass unchanged. For the others the values must fill the
    // shape, because the indices below come from the shape alone.
    static TensorSpec swapLastAxes(const TensorSpec& w)
    {
        if (w.shape.size() != 4)
            return w;
        const int k = w.shape[0], kf = w.shape[1], ci = w.shape[2], co = w.shape[3];
        TensorSpec out{{k, kf, co, ci}, std::vector<float>(w.values.size())};
        // The two leading axes keep their order and are walked as one index a. With ci = 2, co =
        // 3, a = 0, i = 0 and o = 1, the value at 1 moves to 2.
        for (int a = 0; a < k * kf; ++a)
            for (int i = 0; i < ci; ++i)
                for (int o = 0; o < co; ++o)
                    out.values[size_t((a * co + o) * ci + i)] = w.values[size_t((a * ci + i) * co + o)];
        return out;
    }

    template <typename T>
    void value(T v)
    {
        std::uint8_t b[sizeof(T)];
        // Bytes go out in the memory order of the host, so files are little-endian on a
        // little-endian machine.
        std::memcpy(b, &v, sizeof(T));
        for (std::uint8_t byte : b)
            target().push_back(byte);
    }
    void string(const std::string& s)
    {
        // The length comes first as 32 bits, and no terminator follows.
        value<std::int32_t>(std::int32_t(s.size()));
        for (char ch : s)
            target().push_back(std::uint8_t(ch));
    }
    // Each int becomes one signed byte; the public overload of the same name builds the file.
    void bytes(std::initializer_list<int> values)
    {
        for (int v : values)
            value<std::int8_t>(std::int8_t(v));
    }
    void tensor(const TensorSpec& t)
    {
        // From 4105 on the element type precedes each tensor; earlier files do not state it.
        if (m_version >= 4105)
            value<std::uint8_t>(std::uint8_t(m_elementType));
        value<std::int8_t>(std::int8_t(t.shape.size()));
        for (int d : t.shape)
            value<std::int32_t>(d);
        // Writes as many elements as there are values, whatever the shape promises, which makes
        // truncated or overlong tensors possible.
        for (float v : t.values)
        {
            if (m_elementType == 0)
                value<std::uint16_t>(floatToHalf(v));
            else
                value<float>(v);
        }
    }
    // Sets m_writingRecord so that the writers below fill m_record. It has to be paired with
    // end(), which clears the flag.
    void begin(const std::string& name, int code, const std::string& input)
    {
        m_record.clear();
        m_writingRecord = true;
        string(name);
        value<std::int16_t>(std::int16_t(code));
        string(input);
    }
    void beginQueued(const std::string& name, int code, const std::vector<std::string>& inputs)
    {
        m_record.clear();
        m_writingRecord = true;
        string(name);
        value<std::int16_t>(std::int16_t(code));
        // Unlike begin(), this writes a count before the input names.
        value<std::int16_t>(std::int16_t(inputs.size()));
        for (const std::string& s : inputs)
            string(s);
    }
    ModelWriter& end()
    {
        // Copies the finished record behind the earlier ones, so the order of calls is the order
        // of layers in the file.
        m_layers.insert(m_layers.end(), m_record.begin(), m_record.end());
        m_writingRecord = false;
        ++m_layerCount;
        return *this;
    }
    // The one place that chooses between the open record and the file, which lets both share the
    // same writers.
    std::vector<std::uint8_t>& target() { return m_writingRecord ? m_record : m_out; }

    int m_version;
    int m_elementType;
    int m_layerCount = 0;
    bool m_writingRecord = false;
    std::vector<std::uint8_t> m_record, m_layers, m_out;
};
} // namespace velk::neural::test
