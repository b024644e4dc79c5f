/*
 * Smooths channels in place with a Hann window by updating three running sums with the sample that
 * enters and the one that leaves a ring. prepare must come first, as it sets the ring size;
 * setLength then rebuilds the tables and refills the history. run handles one or two channels,
 * runLanes four or eight through laneSteps; both take the same steps and recompute the sums at the
 * same stream positions. The position belongs to the smoother, not the channel, so it advances
 * once, after a block's channels have run.
 */
#include "dsp/dynamics/HannSmoother.h"

#include "core/vector/Multiversion.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio::dynamics
{
namespace
{
// The running sums of up to eight channels, one per lane.
struct LaneSums
{
    // Pointers into the channels' own rings and rows. Only the sums are copies, loaded and stored
    // back by runLanes; with four lanes, entries 4 to 7 stay unset.
    float* ring[8];
    float* row[8];
    double box[8], re[8], im[8];
};

using Quad = double __attribute__((vector_size(32)));

// The rotation and output factors of HannSmoother::run in every lane.
struct LaneFactors
{
    // cr and ci turn the complex sum by one sample (theta), hr and hi by half a sample, which
    // makes the window symmetric.
    Quad cr, ci, hr, hi, inv;
};

// One step of four lanes' sums by d (each lane as in HannSmoother::run);
// the output in y.
inline __attribute__((always_inline)) void laneStep(const LaneFactors& f, Quad& box, Quad& re, Quad& im, const Quad& d,
                                                    Quad& y)
{
    // d is the entering minus the leaving sample. The leaving one is n samples old, so its phase
    // has come full circle to e^0 and the same plain d serves both sums.
    box += d;
    const Quad nr = f.cr * re - f.ci * im + d, ni = f.ci * re + f.cr * im;
    re = nr;
    im = ni;
    // A sample m steps old gets the weight (1 - cos(theta (m + 1/2))) / n. For n = 4 the weights
    // are 0.073, 0.427, 0.427 and 0.073, which add up to 1.
    y = (box - (f.hr * re - f.hi * im)) * f.inv;
}

// Samples i0 .. i1 of the lanes (stream positions from p): the steps of
// HannSmoother::run, lane by lane in vectors of four.
template <int Groups>
inline __attribute__((always_inline)) void laneSteps(LaneSums& s, int i0, int i1, uint32_t p, uint32_t mask,
                                                     uint32_t back, double cr, double ci, double hr, double hi,
                                                     double inv)
{
    const LaneFactors f = {
        {cr, cr, cr, cr}, {ci, ci, ci, ci}, {hr, hr, hr, hr}, {hi, hi, hi, hi}, {inv, inv, inv, inv}};
    Quad box[Groups], re[Groups], im[Groups];
    #pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g)
        for (int k = 0; k < 4; ++k)
        {
            box[g][k] = s.box[4 * g + k];
            re[g][k] = s.re[4 * g + k];
            im[g][k] = s.im[4 * g + k];
        }
    int i = i0;
#if defined(__SSE__)
    // Four samples at a time where neither ring index wraps: the rows and
    // rings read and written four samples of a lane at once, turned into
    // four lanes of a sample (and back) by transposes.
    const uint32_t size = mask + 1u;
    // With a shorter window a batch would have to subtract samples it has not yet put in the ring:
    // at back = 2, sample i + 2 subtracts sample i.
    if (back >= 4)
        for (; i + 4 <= i1; i += 4, p += 4)
        {
            const uint32_t w = p & mask, o = (p - back) & mask;
            // With size 16 and w = 14 the store would run past the ring, so the remaining samples
            // up to i1 go through the one-sample loop below.
            if (w + 4 > size || o + 4 > size)
                break;
            #pragma GCC unroll 4
            for (int g = 0; g < Groups; ++g)
            {
                __m128 x[4], r[4];
                #pragma GCC unroll 4
                for (int k = 0; k < 4; ++k)
                {
                    const int l = 4 * g + k;
                    x[k] = _mm_loadu_ps(s.row[l] + i);
                    // The old samples are read before the new ones are stored, because both ranges
                    // are the same slots when the window fills the whole ring (back == size makes
                    // o == w).
                    r[k] = _mm_loadu_ps(s.ring[l] + o);
                    _mm_storeu_ps(s.ring[l] + w, x[k]);
                }
                // Afterwards x[t] holds sample i + t of four lanes instead of four samples of one
                // lane, which is the layout laneStep works on.
                _MM_TRANSPOSE4_PS(x[0], x[1], x[2], x[3]);
                _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
                __m128 y[4];
                #pragma GCC unroll 4
                for (int t = 0; t < 4; ++t)
                {
                    using Four = float __attribute__((vector_size(16)));
                    // Widened before subtracting, so that the difference is not rounded to float
                    // precision before it enters the sums.
                    const Quad d = __builtin_convertvector(static_cast<Four>(x[t]), Quad) -
                                   __builtin_convertvector(static_cast<Four>(r[t]), Quad);
                    Quad out;
                    laneStep(f, box[g], re[g], im[g], d, out);
                    y[t] = static_cast<__m128>(__builtin_convertvector(out, Four));
                }
                _MM_TRANSPOSE4_PS(y[0], y[1], y[2], y[3]);
                #pragma GCC unroll 4
                for (int k = 0; k < 4; ++k)
                    _mm_storeu_ps(s.row[4 * g + k] + i, y[k]);
            }
        }
#endif
    // Takes what the batches leave: a tail of fewer than four samples, everything after a ring
    // wrap, windows below four samples, and builds without SSE.
    for (; i < i1; ++i, ++p)
    {
        const uint32_t w = p & mask, o = (p - back) & mask;
        #pragma GCC unroll 4
        for (int g = 0; g < Groups; ++g)
        {
            Quad d;
            for (int k = 0; k < 4; ++k)
            {
                const int l = 4 * g + k;
                const float x = s.row[l][i];
                d[k] = static_cast<double>(x) - s.ring[l][o];
                s.ring[l][w] = x;
            }
            Quad y;
            laneStep(f, box[g], re[g], im[g], d, y);
            for (int k = 0; k < 4; ++k)
                s.row[4 * g + k][i] = static_cast<float>(y[k]);
        }
    }
    #pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g)
        for (int k = 0; k < 4; ++k)
        {
            s.box[4 * g + k] = box[g][k];
            s.re[4 * g + k] = re[g][k];
            s.im[4 * g + k] = im[g][k];
        }
}

// Built per instruction set level; this file is compiled without
// contraction, so every build gives the values of the one-channel steps.
VELK_MULTIVERSION_V4 void eightLaneSteps(LaneSums& s, int i0, int i1, uint32_t p, uint32_t mask, uint32_t back,
                                         double cr, double ci, double hr, double hi, double inv)
{
    // laneSteps and laneStep are forced inline so that their bodies are compiled for the
    // instruction set of each build of this function.
    laneSteps<2>(s, i0, i1, p, mask, back, cr, ci, hr, hi, inv);
}
VELK_MULTIVERSION_V4 void fourLaneSteps(LaneSums& s, int i0, int i1, uint32_t p, uint32_t mask, uint32_t back,
                                        double cr, double ci, double hr, double hi, double inv)
{
    laneSteps<1>(s, i0, i1, p, mask, back, cr, ci, hr, hi, inv);
}
} // namespace

void HannSmoother::prepare(int channelCount, int maxLength)
{
    numChannels = std::max(channelCount, 0);
    // A power of two lets & mask stand in for a modulo, and as it divides 2^32, the slot order
    // stays unbroken when the unsigned position wraps. A maxLength of 1000 gives a ring of 1024; a
    // current length above maxLength still gets its room.
    int cap = 16;
    while (cap < std::max({maxLength, length, 1}))
        cap *= 2;
    capacity = cap;
    mask = static_cast<uint32_t>(cap - 1);
    channels.assign(static_cast<size_t>(numChannels), Channel{});
    for (auto& c : channels)
        c.ring.assign(static_cast<size_t>(capacity), 1.0f);
    cosines.reserve(static_cast<size_t>(std::max(maxLength, 1)));
    sines.reserve(static_cast<size_t>(std::max(maxLength, 1)));
    setLength(length, 1.0f);
}

// Setting a length, even the same one, discards the signal history: the rings hold value
// throughout and position returns to 0, so no sum of the old window survives.
void HannSmoother::setLength(int n, float value)
{
    n = std::max(n, 1);
    if (n > capacity)
    {
        while (capacity < n)
            capacity *= 2;
        mask = static_cast<uint32_t>(capacity - 1);
        for (auto& c : channels)
            c.ring.assign(static_cast<size_t>(capacity), value);
    }
    length = n;
    cosines.resize(static_cast<size_t>(n));
    sines.resize(static_cast<size_t>(n));
    const double theta = 2.0 * std::numbers::pi / n;
    // Entry m is the phase factor of a sample m steps old. Only resum reads these tables; the
    // running steps use the single rotation set below.
    for (int m = 0; m < n; ++m)
    {
        cosines[static_cast<size_t>(m)] = std::cos(theta * m);
        sines[static_cast<size_t>(m)] = std::sin(theta * m);
    }
    rotRe = std::cos(theta);
    rotIm = std::sin(theta);
    halfRe = std::cos(theta / 2.0);
    halfIm = std::sin(theta / 2.0);
    inverseLength = 1.0 / n;
    fill(value);
}

void HannSmoother::fill(int channel, float value)
{
    if (channel < 0 || channel >= numChannels)
        return;
    Channel& c = channels[static_cast<size_t>(channel)];
    std::fill(c.ring.begin(), c.ring.end(), value);
    resum(c);
}

void HannSmoother::fill(float value)
{
    // This also restarts the count to the next fresh summation. A smoother filled on its own
    // leaves its group in processTogether unless the positions still agree.
    position = 0;
    for (int c = 0; c < numChannels; ++c)
        fill(c, value);
}

void HannSmoother::resum(Channel& c) const
{
    // The newest sample is at position - 1 and has the phase e^0.
    double box = 0.0, re = 0.0, im = 0.0;
    const float* r = c.ring.data();
    for (int m = 0; m < length; ++m)
    {
        // The unsigned subtraction may wrap: at position 0 the newest sample (m = 0) is in slot
        // mask, the last of the ring.
        const double x = r[(position - 1u - static_cast<uint32_t>(m)) & mask];
        box += x;
        re += x * cosines[static_cast<size_t>(m)];
        im += x * sines[static_cast<size_t>(m)];
    }
    c.box = box;
    c.re = re;
    c.im = im;
}

// Runs channel a, and b unless it is null, from stream position start and leaves position as it
// was. b may belong to another smoother if length, ring size and position agree, because this
// object's factors, tables and mask serve both.
void HannSmoother::run(Channel* a, Channel* b, float* ra, float* rb, int n, uint32_t start)
{
    const uint32_t back = static_cast<uint32_t>(length);
    const double cr = rotRe, ci = rotIm, hr = halfRe, hi = halfIm, inv = inverseLength;
    float* ringA = a->ring.data();
    float* ringB = b ? b->ring.data() : nullptr;
    double boxA = a->box, reA = a->re, imA = a->im;
    double boxB = b ? b->box : 0.0, reB = b ? b->re : 0.0, imB = b ? b->im : 0.0;
    uint32_t p = start;
    for (int i = 0; i < n;)
    {
        // Up to the next fresh summation.
        const int untilResum = static_cast<int>(resumPeriod - (p & (resumPeriod - 1u)));
        // The segment's limit depends on the stream position alone: at p = 16000 it is 384 samples
        // away, at p = 16384 a full 16384, however the blocks are cut.
        const int end = std::min(n, i + untilResum);
        if (b)
        {
            // Both channels in the lanes of one vector: the same operations
            // as one channel alone, half the instructions.
            using Pair = double __attribute__((vector_size(16)));
            const Pair vcr = {cr, cr}, vci = {ci, ci}, vhr = {hr, hr}, vhi = {hi, hi}, vinv = {inv, inv};
            Pair box = {boxA, boxB}, re = {reA, reB}, im = {imA, imB};
            for (; i < end; ++i, ++p)
            {
                const uint32_t w = p & mask, o = (p - back) & mask;
                const float xa = ra[i], xb = rb[i];
                const Pair d = {static_cast<double>(xa) - ringA[o], static_cast<double>(xb) - ringB[o]};
                ringA[w] = xa;
                ringB[w] = xb;
                box += d;
                const Pair nr = vcr * re - vci * im + d, ni = vci * re + vcr * im;
                re = nr;
                im = ni;
                const Pair y = (box - (vhr * re - vhi * im)) * vinv;
                ra[i] = static_cast<float>(y[0]);
                rb[i] = static_cast<float>(y[1]);
            }
            boxA = box[0], boxB = box[1], reA = re[0], reB = re[1], imA = im[0], imB = im[1];
        }
        else
            for (; i < end; ++i, ++p)
            {
                const uint32_t w = p & mask, o = (p - back) & mask;
                const float xa = ra[i];
                const double da = static_cast<double>(xa) - ringA[o];
                ringA[w] = xa;
                boxA += da;
                const double nra = cr * reA - ci * imA + da, nia = ci * reA + cr * imA;
                reA = nra;
                imA = nia;
                ra[i] = static_cast<float>((boxA - (hr * reA - hi * imA)) * inv);
            }
        // p has moved by at least one sample, so this holds only when a boundary was just reached.
        // A block that ends on one resums here, and the next block starts with a full period.
        if ((p & (resumPeriod - 1u)) == 0)
        {
            // The sums afresh from the history, which now ends at p - 1.
            const uint32_t saved = position;
            // resum counts back from the member position, so that is set to p for the call and
            // then restored: the channels still to run must start from the old value.
            position = p;
            a->box = boxA, a->re = reA, a->im = imA;
            resum(*a);
            boxA = a->box, reA = a->re, imA = a->im;
            if (b)
            {
                resum(*b);
                boxB = b->box, reB = b->re, imB = b->im;
            }
            position = saved;
        }
    }
    a->box = boxA, a->re = reA, a->im = imA;
    if (b)
        b->box = boxB, b->re = reB, b->im = imB;
}

void HannSmoother::process(float* const* rows, int channelCount, int n)
{
    const int C = std::min(channelCount, numChannels);
    if (n <= 0)
        return;
    int c = 0;
    // Pairs first, then an odd channel alone: five channels run as 0 and 1, 2 and 3, then 4.
    for (; c + 1 < C; c += 2)
        run(&channels[static_cast<size_t>(c)], &channels[static_cast<size_t>(c + 1)], rows[c], rows[c + 1], n, position);
    if (c < C)
        run(&channels[static_cast<size_t>(c)], nullptr, rows[c], nullptr, n, position);
    position += static_cast<uint32_t>(n);
}
} // namespace velk::audio::dynamics

namespace velk::audio::dynamics
{
// count must be 8 or 4, and the lanes must agree in length, mask and position, because the first
// owner's factors and indices drive them all. While the steps run, the current sums are in s and
// not in the channels.
void HannSmoother::runLanes(const Lane* lanes, int count, int n)
{
    const HannSmoother& first = *lanes[0].owner;
    LaneSums s;
    for (int l = 0; l < count; ++l)
    {
        s.ring[l] = lanes[l].channel->ring.data();
        s.row[l] = lanes[l].row;
        s.box[l] = lanes[l].channel->box;
        s.re[l] = lanes[l].channel->re;
        s.im[l] = lanes[l].channel->im;
    }
    const uint32_t back = static_cast<uint32_t>(first.length);
    uint32_t p = first.position;
    for (int i = 0; i < n;)
    {
        const int end = std::min(n, i + static_cast<int>(resumPeriod - (p & (resumPeriod - 1u))));
        if (count == 8)
            eightLaneSteps(s, i, end, p, first.mask, back, first.rotRe, first.rotIm, first.halfRe, first.halfIm,
                           first.inverseLength);
        else
            fourLaneSteps(s, i, end, p, first.mask, back, first.rotRe, first.rotIm, first.halfRe, first.halfIm,
                          first.inverseLength);
        p += static_cast<uint32_t>(end - i);
        i = end;
        if ((p & (resumPeriod - 1u)) == 0)
            for (int l = 0; l < count; ++l)
            {
                // The sums afresh from the history, which now ends at p - 1.
                HannSmoother& owner = *lanes[l].owner;
                // Lanes may belong to different smoothers, so each owner's position is changed and
                // restored in turn. The fresh sums go back into s, from which the next segment
                // continues.
                const uint32_t saved = owner.position;
                owner.position = p;
                owner.resum(*lanes[l].channel);
                owner.position = saved;
                s.box[l] = lanes[l].channel->box;
                s.re[l] = lanes[l].channel->re;
                s.im[l] = lanes[l].channel->im;
            }
    }
    for (int l = 0; l < count; ++l)
    {
        lanes[l].channel->box = s.box[l];
        lanes[l].channel->re = s.re[l];
        lanes[l].channel->im = s.im[l];
    }
}

void HannSmoother::processTogether(HannSmoother* const* smoothers, float* const* const* rows, int count, int channels,
                                   int n)
{
    if (n <= 0 || count <= 0)
        return;
    const HannSmoother& lead = *smoothers[0];
    const auto alike = [&](const HannSmoother& h) {
        return h.length == lead.length && h.mask == lead.mask && h.position == lead.position;
    };
    Lane pending[8];
    int waiting = 0;
    uint64_t grouped = 0;
    for (int k = 0; k < count; ++k)
    {
        HannSmoother& h = *smoothers[k];
        // grouped has 64 bits, so smoothers from index 64 on run alone, like those that differ
        // from the lead. process moves their positions itself.
        if (k >= 64 || !alike(h))
        {
            h.process(rows[k], channels, n);
            continue;
        }
        grouped |= uint64_t{1} << k;
        const int C = std::min(channels, h.numChannels);
        for (int c = 0; c < C; ++c)
        {
            // Lanes are gathered across smoothers: three alike smoothers of five channels give 15
            // lanes, of which eight run together and seven wait.
            pending[waiting++] = Lane{&h, &h.channels[static_cast<size_t>(c)], rows[k][c]};
            if (waiting == 8)
            {
                runLanes(pending, 8, n);
                waiting = 0;
            }
        }
    }
    int l = 0;
    // At most seven lanes are left here; seven run as four, then two, then one.
    if (waiting >= 4)
    {
        runLanes(pending, 4, n);
        l = 4;
    }
    for (; l + 1 < waiting; l += 2)
        pending[l].owner->run(pending[l].channel, pending[l + 1].channel, pending[l].row, pending[l + 1].row, n,
                              lead.position);
    if (l < waiting)
        pending[l].owner->run(pending[l].channel, nullptr, pending[l].row, nullptr, n, lead.position);
    // Positions move once every lane has run (the lead's is read above).
    for (int k = 0; k < count && k < 64; ++k)
        if ((grouped >> k) & 1u)
            smoothers[k]->position += static_cast<uint32_t>(n);
}
} // namespace velk::audio::dynamics
