# Synthetic rooms of known reverberation time and material played in them.
#
#   rooms.py bursts  T drr_db rate channels seed prefix   noise bursts, silences of max(0.6, 1.2 T)
#   rooms.py impulses T drr_db rate channels seed prefix  an impulse every max(2, 2 T) s, 12 times
#   rooms.py early delay_ms gain rate seconds seed prefix band-noise bursts, one early reflection
#   rooms.py earlynarrow delay_ms gain rate seconds seed prefix   the same with one-octave bursts
#   rooms.py echoes rate seconds seed prefix                short band-noise bursts of random centres
#
# Writes prefix_dry.f32 and prefix_wet.f32 (float32, channel after channel)
# and prints the length per channel and, for rooms, the reference reverb time
# of the responses by Schroeder backward integration (T20 fit).
import sys
import numpy as np
from scipy.signal import fftconvolve, butter, sosfilt


def room(T, drr_db, rate, seed):
    rng = np.random.default_rng(seed)
    n = int(rate * max(1.6 * T, 0.3))
    t = np.arange(n) / rate
    h = rng.standard_normal(n) * 10.0 ** (-3.0 * t / T)
    h[: int(round(0.0025 * rate))] = 0.0
    # direct energy 1 over reverberant energy gives the DRR
    h *= np.sqrt(10.0 ** (-drr_db / 10.0) / np.sum(h * h))
    h[0] = 1.0
    return h


def schroeder_t20(h, rate):
    tail = h.copy()
    tail[0] = 0.0
    edc = np.cumsum((tail * tail)[::-1])[::-1]
    edc_db = 10.0 * np.log10(edc / edc[0] + 1e-30)
    i0 = np.argmax(edc_db <= -5.0)
    i1 = np.argmax(edc_db <= -25.0)
    t = np.arange(len(h)) / rate
    slope = np.polyfit(t[i0:i1], edc_db[i0:i1], 1)[0]
    return -60.0 / slope


def write(path, x):
    np.asarray(x, dtype=np.float32).tofile(path)


def main():
    mode = sys.argv[1]
    prefix = sys.argv[-1]
    if mode in ("bursts", "impulses"):
        T, drr, rate = float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
        channels, seed = int(sys.argv[5]), int(sys.argv[6])
        rng = np.random.default_rng(seed + 1000)
        if mode == "bursts":
            gap = max(0.6, 1.2 * T)
            n = int(40.0 * rate)
            dry1 = np.zeros(n)
            pos = int(0.2 * rate)
            while pos < n:
                m = min(int(0.3 * rate), n - pos)
                dry1[pos : pos + m] = 0.1 * rng.standard_normal(m)
                pos += m + int(gap * rate)
        else:
            period = int(max(2.0, 2.0 * T) * rate)
            n = 12 * period
            dry1 = np.zeros(n)
            dry1[::period] = 0.5
        dry, wet, refs = [], [], []
        for c in range(channels):
            h = room(T, drr, rate, seed * 10 + c)
            refs.append(schroeder_t20(h, rate))
            dry.append(dry1)
            wet.append(fftconvolve(dry1, h)[:n])
        write(prefix + "_dry.f32", np.concatenate(dry))
        write(prefix + "_wet.f32", np.concatenate(wet))
        print(n, np.mean(refs))
    elif mode in ("early", "earlynarrow"):
        delay, gain, rate = float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
        seconds, seed = float(sys.argv[5]), int(sys.argv[6])
        rng = np.random.default_rng(seed)
        n = int(seconds * rate)
        dry = np.zeros(n)
        pos = 0
        while pos < n:
            m = min(int(rng.uniform(0.1, 0.4) * rate), n - pos)
            if mode == "early":
                # wide random bands: the estimate only learns where the material has energy
                lo = np.exp(rng.uniform(np.log(50.0), np.log(500.0)))
                hi = min(np.exp(rng.uniform(np.log(5000.0), np.log(20000.0))), 0.45 * rate)
            else:
                # one octave at a random centre: each burst excites a narrow part only
                centre = np.exp(rng.uniform(np.log(150.0), np.log(12000.0)))
                lo, hi = centre / np.sqrt(2.0), min(centre * np.sqrt(2.0), 0.45 * rate)
            sos = butter(4, [lo, hi], btype="band", fs=rate, output="sos")
            dry[pos : pos + m] = sosfilt(sos, 0.2 * rng.standard_normal(m))
            pos += m + int(rng.uniform(0.0, 0.1) * rate)
        d = int(round(delay * 1e-3 * rate))
        wet = dry.copy()
        wet[d:] += gain * dry[:-d]
        write(prefix + "_dry.f32", dry)
        write(prefix + "_wet.f32", wet)
        print(n, 0.0)
    elif mode == "echoes":
        rate, seconds, seed = float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
        rng = np.random.default_rng(seed)
        n = int(seconds * rate)
        dry = np.zeros(n)
        pos = 0
        while pos < n:
            m = min(int(rng.uniform(0.03, 0.09) * rate), n - pos)
            centre = np.exp(rng.uniform(np.log(200.0), np.log(8000.0)))
            sos = butter(2, [centre / 1.4, min(centre * 1.4, 0.45 * rate)], btype="band", fs=rate, output="sos")
            dry[pos : pos + m] = sosfilt(sos, 0.3 * rng.standard_normal(m)) * np.hanning(m)
            pos += m + int(rng.uniform(0.05, 0.4) * rate)
        write(prefix + "_dry.f32", dry)
        write(prefix + "_wet.f32", dry)
        print(n, 0.0)


main()
