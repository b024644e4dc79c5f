# numpy models of the noise statistics and the noise reduction, written from
# their rules (not from the C++). Imported by the tests' judge scripts.
import ctypes
import ctypes.util

import numpy as np

f32 = np.float32
L = 144
FLOOR = f32(10.0 ** -9.6)


# The level index is a float32 decision at half steps: the model takes the
# platform's float32 log10 (the C library's log10f), as the processor does.
# numpy's own float32 log10 (SIMD code on AVX-512 machines) differs from it
# by an ulp in most values, and a level that lands within that ulp of a half
# step then rounds the other way.
_libm = ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")
_libm.log10f.restype = ctypes.c_float
_libm.log10f.argtypes = [ctypes.c_float]
_log10f = np.frompyfunc(lambda v: _libm.log10f(float(v)), 1, 1)


def log10f(x):
    x = np.asarray(x, np.float32)
    return _log10f(x).astype(np.float32).reshape(x.shape)


def level(x, top):
    with np.errstate(all='ignore'):
        v = f32(L) + f32(20) * log10f(x)
    v = np.where(np.isnan(v), f32(-1), v)
    return np.clip(np.rint(v), 0, top).astype(np.int64)


def near_half_step(x):
    """Magnitudes whose level lies within float32 rounding of a half step."""
    with np.errstate(all='ignore'):
        v = f32(L) + f32(20) * log10f(x)
    return np.abs(np.abs(v - np.floor(v)) - 0.5) < 2e-5 * np.maximum(np.abs(v), 1)


def levmag(k):
    return (10.0 ** ((np.asarray(k, np.float64) - L) / 20.0)).astype(np.float32)


def apply_directly(x, h):
    """Centred FIR per row, edges extended: out[j] = sum h[k] ext[j + n - 1 - k]."""
    n = len(h)
    pre = (n - 1) // 2
    post = n - 1 - pre
    out = np.zeros(x.shape, np.float64)
    m = x.shape[1]
    for c in range(x.shape[0]):
        e = np.concatenate([np.full(pre, x[c, 0]), x[c].astype(np.float64), np.full(post, x[c, -1])])
        for k in range(n):
            if h[k] != 0:
                out[c] += h[k] * e[n - 1 - k:n - 1 - k + m]
    return out.astype(np.float32)


def spread(d):
    h = np.zeros(2 * d + 1)
    h[0] = h[-1] = 0.5
    return h


def extract(x):
    a = apply_directly(x, spread(6))
    b = apply_directly(x, spread(9))
    return f32(1.4125375) * np.minimum(x, np.minimum(a, b))


def mapscale(nsrc, npts, f):
    """The interpolation map as a matrix (points x sources)."""
    W = np.zeros((npts, nsrc))
    for i in range(npts):
        lo = f(i / npts)
        hi = f((i + 1) / npts)
        b = int(np.floor(lo * nsrc))
        t = int(np.floor(hi * nsrc))
        if t < 0 or b >= nsrc:
            continue
        if t - b > 1:
            s = max(b, 0)
            e = min(t, nsrc - 1)
            if e > s:
                W[i, s:e] = 1.0 / (e - s)
        elif t < nsrc - 1:
            if lo * nsrc <= 0:
                W[i, 0] = 1
            else:
                u = lo * nsrc - b
                W[i, b] = 1 - u
                W[i, b + 1] = u
        else:
            W[i, nsrc - 1] = 1
    return W


def bark_fwd(f):
    return max(0.0, 26.81 * f / (1960.0 + f) - 0.53)


def bark_inv(z):
    return (1960.0 * z + 1038.8) / (26.28 - z)


def apply_map(W, x):
    return (x.astype(np.float64) @ W.T).astype(np.float32)


class Estimator:
    def __init__(self, C, B, rate, hop, mode, adapt=1.0):
        self.C, self.B, self.rate, self.hop = C, B, rate, hop
        self.mode, self.adapt = mode, adapt
        self.reset()

    def reset(self):
        self.n = 0
        self.nm = None
        self.sm = None
        self.win = []
        self.H = np.zeros((self.C, self.B, L), np.int64)
        self.near = np.zeros((self.C, self.B), bool)

    def count(self, frame, step):
        cb = np.arange(self.B)
        for c in range(self.C):
            self.H[c, cb, level(frame[c], L - 1)] += step

    def analyze(self, x):
        if self.n == 0:
            self.nm = x.copy()
        else:
            n = self.n
            self.nm = self.nm * (f32(n) / f32(n + 1)) + x * (f32(1) / f32(n + 1))
        self.n += 1
        y = extract(x) if self.mode in (2, 4) else x
        self.sm = y.copy() if self.sm is None else f32(0.1) * y + f32(0.9) * self.sm
        self.count(self.sm, 1)
        self.near |= near_half_step(self.sm)
        if self.mode in (2, 3):
            self.win.append(self.sm)
            W = max(1, int(np.floor(float(f32(self.adapt)) * self.rate / self.hop)))
            while len(self.win) > W:
                self.count(self.win.pop(0), -1)

    def adaptive(self):
        pos = self.H > 0
        first = np.argmax(pos, axis=2)
        return np.where(pos.any(axis=2), levmag(first), f32(0)).astype(np.float32)

    def mean_of_histogram(self):
        w = levmag(np.arange(L)).astype(np.float64)
        s = self.H.sum(axis=2).astype(np.float64)
        with np.errstate(all='ignore'):
            m = np.where(s > 0, (self.H * w).sum(axis=2) / s, 0)
        return m.astype(np.float32)

    def dynamic(self, x):
        C, B, H = self.C, self.B, self.H
        out = np.zeros((C, B), np.float32)
        if self.nm is None:
            return out
        for c in range(C):
            k = level(x[c], L)
            self.near[c] |= near_half_step(x[c])
            cum = np.concatenate([np.zeros((B, 1), np.int64), np.cumsum(H[c], axis=1)], axis=1)
            below = cum[np.arange(B), k].astype(np.float64)
            w = self.nm[c].astype(np.float64) ** 2
            r = max(1.0, (below * w).sum() / w.sum()) if w.sum() > 0 else 0.0
            if r <= 0:
                v = np.full(B, levmag(0), np.float32)
            else:
                cs = np.cumsum(H[c], axis=1)
                hit = cs >= r
                last = np.where(hit.any(axis=1), np.argmax(hit, axis=1), L - 1)
                idx = np.arange(L)[None, :]
                nz = (H[c] != 0) & (idx <= last[:, None])
                highest = np.where(nz.any(axis=1), L - 1 - np.argmax(nz[:, ::-1], axis=1), 0)
                v = levmag(highest)
            out[c] = np.maximum(v, np.concatenate([v[:1], v[:-1]]))
        return out

    def mask(self):
        m = np.zeros((self.C, self.B), np.float32)
        if self.nm is None or self.mode == 2:
            return m
        s = self.adaptive() if self.mode == 3 else self.nm
        for c in range(self.C):
            j = np.arange(self.B - 2)
            hit = (s[c, j + 1] > np.maximum(s[c, j], s[c, j + 2])) & (s[c, j + 1] > f32(0.6) * (s[c, j] + s[c, j + 2]))
            for i in np.nonzero(hit)[0]:
                m[c, i:i + 3] = 1
        return m

    def floor(self):
        C, B, H = self.C, self.B, self.H
        fl = np.zeros((C, B), np.float32)
        for c in range(C):
            for b in range(B):
                cur = H[c, b].astype(np.float32)
                cur[0] = 0
                prev = np.concatenate([[f32(0)], cur[:-1]]).astype(np.float32)
                nxt = np.concatenate([cur[1:], [f32(0)]]).astype(np.float32)
                sm = (f32(0.25) * prev + cur) + f32(0.25) * nxt
                th = f32(0.025) * sm.max()
                for p in range(1, L - 1):
                    if sm[p] > max(sm[p - 1], sm[p + 1]) and sm[p] >= th:
                        fl[c, b] = levmag(p)
                        break
        N = self.rate / 2
        zmax = bark_fwd(N)
        D = int(np.rint(4 * zmax))
        to_bands = mapscale(B, D, lambda u: bark_inv(u * zmax) / N)
        to_bins = mapscale(D, B, lambda v: bark_fwd(v * N) / zmax)
        hann = (0.5 + 0.5 * np.cos(2 * np.pi * (np.arange(7) - 3) / 7.0)).astype(np.float32)
        hann = (hann / hann.sum()).astype(np.float64)
        return apply_map(to_bins, apply_directly(apply_map(to_bands, fl), hann))


class NoiseReduction:
    """Per-frame model: spectra in, spectra out. p holds the parameters."""

    def __init__(self, C, B, rate, fft, p, emphasis=None):
        self.C, self.B, self.rate, self.fft, self.hop = C, B, rate, fft, fft // 4
        self.p = dict(p)
        self.emph = emphasis
        N = rate / 2
        zmax = max(0.0, bark_fwd(N))
        self.to_bands = mapscale(B, 128, lambda u: bark_inv(u * zmax) / N)
        self.to_bins = mapscale(128, B, lambda v: bark_fwd(v * N) / zmax)
        k = 0.5 + 0.5 * np.cos(2 * np.pi * (np.arange(13) - 6) / 13.0)
        self.kernel = (k / k.sum()).astype(np.float32).astype(np.float64)
        self.est = Estimator(C, B, rate, self.hop, self.est_mode(), p.get('adapt', 1.0))
        self.history = []
        self.prev_total = f32(0)
        self.counter = 0
        self.delayed = None
        self.prev_t = None
        self.before_t = None
        self.thresholds = None

    def est_mode(self):
        m = self.p['mode']
        return {'Dynamic': 1, 'Learn': 0, 'Adaptive': 3 if self.p.get('combined') else 2}.get(m, None)

    def set_mode(self, mode):
        if mode == 'Static' and self.p['mode'] == 'Adaptive' and self.thresholds is not None:
            self.est.nm = self.thresholds.copy()
            self.est.H = np.zeros_like(self.est.H)
            cb = np.arange(self.B)
            for c in range(self.C):
                self.est.H[c, cb, level(self.thresholds[c], L - 1)] = 1
            self.est.win = []
        self.p['mode'] = mode
        if mode == 'Dynamic':
            self.est.mode = 1
        elif mode == 'Learn':
            self.est.reset()
            self.est.mode = 0
        elif mode == 'Adaptive':
            self.est.reset()
            self.est.mode = self.est_mode()

    def threshold_of(self, x):
        m = self.p['mode']
        if m == 'Adaptive':
            return self.est.adaptive()
        if m == 'Static':
            return self.est.nm if self.est.mode != 4 else self.est.floor()
        if m == 'Learn':
            return np.zeros_like(x)
        return self.est.dynamic(x)

    def gains(self, x, T):
        p = self.p
        T = np.where(T > FLOOR, T, FLOOR).astype(np.float32) * f32(10.0 ** (p.get('reduction', 0.0) / 20.0))
        if p.get('emphasis'):
            T = T * self.emph
        k = f32(100.0) / f32(p.get('knee', 30.0))
        b = f32(10.0 ** (p.get('maxatt', -48.0) / 20.0))
        scale = (f32(1) + f32(2) / k) * f32(np.sqrt(2.0))
        f = 0.5 * (1 + np.tanh(k.astype(np.float64) * (x.astype(np.float64) / (float(scale) * T.astype(np.float64)) - 1)))
        G = (b + (1 - b) * f).astype(np.float32)
        Gs = apply_map(self.to_bins, apply_directly(apply_map(self.to_bands, G), self.kernel))
        M = self.est.mask()
        Gf = (Gs * (1 - M) + G * M).astype(np.float32)
        S = f32(x.astype(np.float64).sum())
        c = f32(2) * abs(S - self.prev_total) / max(S + self.prev_total, FLOOR)
        self.prev_total = S
        a = p.get('reaction', 100.0) * self.rate / (self.hop * 1000.0)
        N = int(np.rint(a / (float(c) * a + 1)))
        self.N = N
        while len(self.history) > N:
            self.history.pop(0)
        acc = Gf.astype(np.float64).copy()
        wsum = 1.0
        for e, h in enumerate(self.history, start=1):
            w = 0.5 - 0.5 * np.cos(e * np.pi / (N + 1))
            acc += w * h
            wsum += w
        self.history.append(Gf)
        return (acc / wsum).astype(np.float32)

    def apply(self, X, A):
        if self.p.get('solo'):
            return X * np.maximum(1 - A, 0)
        return X * A

    def frame(self, X, bypass=False):
        # |X| = sqrt(re^2 + im^2) in float32, each step rounded: hypot (numpy's
        # abs) differs by an ulp in some bins, and a level at a half step
        # then rounds the other way.
        re, im = X.real.astype(np.float32), X.imag.astype(np.float32)
        x = np.sqrt(re * re + im * im).astype(np.float32)
        m = self.p['mode']
        if m in ('Adaptive', 'Learn') and self.counter >= 4:
            self.est.analyze(x)
        if m == 'Dynamic':
            if self.delayed is None:
                self.delayed = (x, X)
            t = self.threshold_of(x)
            if self.prev_t is None:
                self.prev_t = t
            if self.before_t is None:
                self.before_t = self.prev_t
            self.thresholds = np.maximum(np.maximum(self.prev_t, t), self.before_t)
            self.before_t = self.prev_t
            self.prev_t = t
            dx, dX = self.delayed
            out = dX if bypass else self.apply(dX, self.gains(dx, self.thresholds))
            self.delayed = (x, X)
        else:
            self.thresholds = self.threshold_of(x)
            if m == 'Learn' or bypass:
                out = X
            else:
                out = self.apply(X, self.gains(x, self.thresholds))
        self.counter += 1
        return out
