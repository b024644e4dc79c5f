#!/usr/bin/python3
"""Independent reader and whole-sequence evaluator of ".rna" model files.

Usage:
  rna_reference.py run MODEL FRAMES_IN FRAMES_OUT   evaluate a model on frames
  rna_reference.py header MODEL                     print the header, one key=value a line
  rna_reference.py halves OUT                       every binary16 code as float32

Frame files: int32 count, channels, bins, then complex64 values [count][channels][bins].
Layers compute over whole [T, F, C] sequences, causal with zero history; the
emitted slices follow the streaming schedule (strides, offsets, warm-ups).
"""
import struct
import sys

import numpy as np


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("file ends early")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def unpack(self, fmt):
        return struct.unpack("<" + fmt, self.take(struct.calcsize("<" + fmt)))[0]

    def i8(self):
        return self.unpack("b")

    def u8(self):
        return self.unpack("B")

    def i16(self):
        return self.unpack("h")

    def i32(self):
        return self.unpack("i")

    def f32(self):
        return self.unpack("f")

    def f64(self):
        return self.unpack("d")

    def string(self):
        n = self.i32()
        return self.take(n).decode("latin-1")

    def tensor(self, version):
        etype = self.u8() if version >= 4105 else 1
        rank = self.i8()
        dims = [self.i32() for _ in range(rank)]
        count = int(np.prod(dims)) if rank > 0 else 0
        if count <= 0:
            return np.zeros(dims if rank > 0 else (0,), dtype=np.float32)
        if etype == 1:
            values = np.frombuffer(self.take(4 * count), dtype="<f4")
        elif etype == 0:
            values = np.frombuffer(self.take(2 * count), dtype="<f2").astype(np.float32)
        else:
            raise ValueError("element type")
        return values.reshape(dims).astype(np.float64)


def read_model(data):
    r = Reader(data)
    h = {}
    magic = r.string()
    assert magic in ("ZODa.model", "QUAVIX.model"), magic
    v = r.i32()
    h["version"] = v
    h["modelId"] = r.i16() if v >= 4099 else 0
    h["sampleRate"] = r.f64()
    h["inputChannelCount"] = r.i8()
    h["inputLayout"] = r.i8()
    P = F = 0
    if v >= 4100:
        if h["inputLayout"] == 2:
            P = r.i16()
            F = P + r.i16()
        else:
            F = r.i16()
    h["outputMode"] = r.i8() if v >= 4097 else 0
    h["outputChannelCount"] = r.i8()
    names = ["Processed", "Residual"]
    if v >= 4102:
        last = r.i8()
        names = [r.string() for _ in range(last + 1)]
    h["outputNames"] = names
    h["outputLayout"] = r.i8()
    if v >= 4100:
        r.take(4 if h["outputLayout"] == 2 else 2)
    h["fftSize"] = r.i16()
    h["windowSize"] = r.i16() if v >= 4101 else h["fftSize"]
    h["hopSize"] = r.i16()
    if v <= 4099:
        rows = r.i16()
        if h["inputLayout"] == 2:
            P = F = int(rows / 4)
        else:
            F = rows
    if v <= 4097:
        r.take(2 + 1 + 4 + 4)
    h["bandBins"] = F
    h["complexBins"] = P
    layers = []
    for _ in range(r.i32()):
        name = r.string()
        code = r.i16()
        L = {"name": name, "code": code}
        if code in (9, 18):
            L["inputs"] = [r.string() for _ in range(r.i16())]
        else:
            L["inputs"] = [r.string()]
        if code == 2:
            w = r.tensor(v)
            L["bias"] = r.tensor(v)
            L["ts"], L["fs"], L["dil"], _, L["off"] = [r.i8() for _ in range(5)]
            if v == 4096:
                w = w.transpose(0, 1, 3, 2)
            L["w"] = w
        elif code == 3:
            L["w"] = r.tensor(v)
            L["bias"] = r.tensor(v)
            L["cout"] = r.i16() if v >= 4104 else L["w"].shape[2]
            L["ts"], L["fs"], _, _, L["off"] = [r.i8() for _ in range(5)]
        elif code in (4, 5, 6, 9, 10, 11, 13, 17, 20):
            pass
        elif code == 7:
            L["shift"] = r.tensor(v)
            L["scale"] = r.tensor(v)
        elif code == 8:
            L["scale"] = r.tensor(v)
            L["shift"] = r.tensor(v)
        elif code in (12, 21):
            L["slope"] = np.float32(r.f32())
        elif code == 14:
            if v <= 4097:
                r.take(2)
            L["w"] = r.tensor(v)
            L["bias"] = r.tensor(v) if v >= 4098 else np.zeros(0)
        elif code == 15:
            L["tk"] = r.tensor(v)
            L["fk"] = r.tensor(v)
        elif code == 16:
            L["w"] = r.tensor(v)
        elif code == 18:
            L["op"] = r.i8()
        elif code == 19:
            L["proj"] = r.tensor(v)
            L["bias"] = r.tensor(v)
            if v >= 4103:
                L["delay"] = r.i8()
                L["ctx"] = r.tensor(v)
            else:
                L["delay"] = 0
                L["ctx"] = np.zeros(0)
        else:
            raise ValueError("layer code %d" % code)
        layers.append(L)
    h["outputSource"] = r.string()
    return h, layers


def trunc_half(a, b):
    """(a - b) / 2 truncated toward zero."""
    d = a - b
    return -((-d) // 2) if d < 0 else d // 2


def conv(L, X):
    w = L["w"]
    K, Kf, Cin, Cout = w.shape
    N, F, a = X.shape
    if Cin == 1 and a != 1:
        X = np.repeat(X, Cout // a, axis=2)
    hist = (K - 1) * L["dil"]
    Xp = np.concatenate([np.zeros((hist, F, X.shape[2])), X])
    times = list(range(L["off"], N, L["ts"]))
    fs = L["fs"]
    Fout = F // fs
    pad = trunc_half(Kf, fs)
    out = np.zeros((len(times), Fout, Cout))
    bias = L["bias"].reshape(-1)[:Cout] if L["bias"].size else np.zeros(Cout)
    out += bias
    tidx = np.array(times, dtype=int)
    for i in range(K):
        sl = Xp[tidx + i * L["dil"]] if len(times) else np.zeros((0, F, X.shape[2]))
        for kf in range(Kf):
            src = np.arange(Fout) * fs - pad + kf
            valid = (src >= 0) & (src < F)
            G = np.zeros((len(times), Fout, X.shape[2]))
            G[:, valid, :] = sl[:, src[valid], :]
            if Cin == 1 and a != 1:
                out += G * w[i, kf, 0, :]
            else:
                out += G @ w[i, kf]
    return out


def separable(L, X):
    tk = L["tk"].reshape(-1)
    fk = L["fk"].reshape(-1)
    Kt = L["tk"].shape[0]
    Kf = L["fk"].shape[0]
    N, F, C = X.shape
    Xp = np.concatenate([np.zeros((Kt, F, C)), X])
    TF = np.zeros_like(X)
    for n in range(N):
        acc = np.zeros((F, C))
        for i in range(Kt):
            back = 0 if i == Kt - 1 else i + 1
            acc += tk[i] * Xp[Kt + n - back]
        TF[n] = acc
    h = (Kf - 1) // 2
    out = fk[h] * TF
    for u in range(Kf):
        if u == h:
            continue
        s = h - u
        for g in range(F):
            if 0 <= g + s < F:
                out[:, g] += fk[u] * TF[:, g + s]
    return out[max(0, (Kt + 1) // 2 - 1):]


def dense(L, X):
    N, F, C = X.shape
    w = L["w"].reshape(-1)[:F * F * C].reshape(F, F, C)
    out = np.einsum("jkc,nkc->njc", w, X)
    if L["bias"].size:
        out = out + L["bias"].reshape(-1)[:F * C].reshape(F, C)
    return out


def transposed(L, X):
    w = L["w"]
    K, Kf, Cmid, Cin = w.shape
    Cout = L["cout"]
    ts, fs = L["ts"], L["fs"]
    N, F, _ = X.shape
    X = X[:, :, :Cin]
    Fout = fs * F
    pad = trunc_half(Kf, fs)
    full = np.zeros((N * ts + K, Fout, Cout))
    per_channel = Cmid == 1 and Cout != 1
    for n in range(N):
        for i in range(K):
            for f in range(F):
                u = f * fs - pad
                for kf in range(Kf):
                    t = u + kf
                    if t < 0 or t >= Fout:
                        continue
                    if per_channel:
                        full[n * ts + i, t, :Cin] += w[i, kf, 0, :Cin] * X[n, f]
                    else:
                        full[n * ts + i, t, :Cmid] += w[i, kf] @ X[n, f]
    out = full[L["off"]:N * ts]
    if L["bias"].size:
        out = out + L["bias"].reshape(-1)[:Cout]
    return out


def attention(L, X):
    N, F, C = X.shape
    ctx = L["ctx"]
    if ctx.size:
        Lc = ctx.shape[0]
        cw = ctx.reshape(-1)[:Lc * C].reshape(Lc, C)
        Xp = np.concatenate([np.zeros((Lc, F, C)), X])
        Y = np.zeros_like(X)
        for n in range(N):
            for k in range(1, Lc + 1):
                Y[n] += cw[k - 1] * Xp[Lc + n - Lc + k]
        X = Y
    proj = L["proj"].reshape(-1)[:C * C].reshape(C, C)
    out = X @ proj + L["bias"].reshape(-1)[:F * C].reshape(F, C)
    return out[max(0, L["delay"]):]


def prenorm(L, X):
    w = L["w"].reshape(-1).astype(np.float32)
    Nl = L["w"].shape[0]
    T, F, C = X.shape
    M = F * C
    levels = np.zeros(Nl, dtype=np.float32)
    out = np.zeros_like(X)
    for n in range(T):
        x = X[n].astype(np.float32)
        r = np.float32(np.sqrt(np.sum(x.astype(np.float64) ** 2))) / np.float32(np.sqrt(np.float32(M))) if M else 0
        idx = n % Nl
        if n == 0:
            levels[:] = r
        else:
            levels[idx] = r
        d = np.float64(np.dot(w[:Nl - idx], levels[idx:])) + np.float64(np.dot(w[Nl - idx:Nl], levels[:idx]))
        out[n] = X[n] * (1.0 / (d + 0.001))
    return out


def activation(L, X):
    x = X.astype(np.float32)
    code = L["code"]
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
        if code == 4:
            y = np.maximum(x, 0)
        elif code == 5:
            y = np.maximum(x, 0) + (np.exp(np.minimum(x, 0)) - np.float32(1))
        elif code == 6:
            c = np.clip(x, np.float32(-10), np.float32(10))
            y = np.exp(c) / (np.exp(c) + np.float32(1))
        elif code == 12:
            y = np.maximum(x, 0) + L["slope"] * np.minimum(x, 0)
        elif code == 13:
            y = np.log(np.maximum(x, np.float32(0.001)))
        elif code == 17:
            y = np.log(np.exp(x) + np.float32(1))
        elif code == 20:
            y = np.clip(x * np.float32(1.0 / 6.0) + np.float32(0.5), 0, 1)
        elif code == 21:
            y = np.minimum(np.maximum(L["slope"] * x, x - np.float32(1)), x + np.float32(1))
    return y.astype(np.float64)


def arithmetic(L, seqs):
    n = min(len(s) for s in seqs)
    first = seqs[0][:n]
    shape = first.shape
    r = first.reshape(n, -1).copy()
    m = r.shape[1]
    for s in seqs[1:]:
        x = s[:n].reshape(n, -1)[:, :m]
        op = L["op"]
        if op == 0:
            r = r * x
        elif op == 1:
            r = x / r
        elif op == 2:
            r = r + x
        elif op == 3:
            r = x - r
    return r.reshape(shape)


def evaluate(h, layers, X):
    seq = {"input": X}
    for L in layers:
        code = L["code"]
        ins = [seq[name] for name in L["inputs"]]
        x = ins[0]
        if code == 2:
            y = conv(L, x)
        elif code == 3:
            y = transposed(L, x)
        elif code in (4, 5, 6, 12, 13, 17, 20, 21):
            y = activation(L, x)
        elif code == 7:
            C = x.shape[2]
            y = x * L["scale"].reshape(-1)[:C] + L["shift"].reshape(-1)[:C]
        elif code == 8:
            F, C = x.shape[1], x.shape[2]
            y = x * L["scale"].reshape(-1)[:F * C].reshape(F, C) + L["shift"].reshape(-1)[:F * C].reshape(F, C)
        elif code == 9:
            n = min(len(s) for s in ins)
            y = np.concatenate([s[:n] for s in ins], axis=2)
        elif code in (10, 11):
            y = x
        elif code == 14:
            y = dense(L, x)
        elif code == 15:
            y = separable(L, x)
        elif code == 16:
            y = prenorm(L, x)
        elif code == 18:
            y = arithmetic(L, ins)
        elif code == 19:
            y = attention(L, x)
        seq[L["name"]] = y
    return seq[h["outputSource"]]


def pack(h, frames):
    """frames [N, Cf, L] complex -> [N, R, C] rows as the model takes them."""
    P, F, C = h["complexBins"], h["bandBins"], h["inputChannelCount"]
    N, Cf, Lb = frames.shape
    R = F + 3 * P
    X = np.zeros((N, R, C), dtype=np.float32)
    for c in range(min(C, Cf)):
        z = frames[:, c, :]
        r = 0
        for k in range(P):
            zk = z[:, k] if k < Lb else np.zeros(N, dtype=np.complex64)
            X[:, r, c] = np.maximum(zk.real, 0)
            X[:, r + 1, c] = np.maximum(zk.imag, 0)
            X[:, r + 2, c] = np.maximum(-zk.real, 0)
            X[:, r + 3, c] = np.maximum(-zk.imag, 0)
            r += 4
        k = P
        while r < R:
            X[:, r, c] = np.abs(z[:, k]).astype(np.float32) if k < Lb else 0
            r += 1
            k += 1
    return X.astype(np.float64)


def unpack(h, Y, bins):
    P, F = h["complexBins"], h["bandBins"]
    M, _, C = Y.shape
    Y32 = Y.astype(np.float32)
    out = np.zeros((M, C, bins), dtype=np.complex64)
    a, b = np.float32(0.98), np.float32(0.02)
    for t in range(M):
        for j in range(C):
            y = Y32[t, :, j]
            s = np.float32(0)
            r = 0
            for k in range(bins):
                if k < P:
                    z = np.complex64(complex(y[r] - y[r + 2], y[r + 1] - y[r + 3]))
                    r += 4
                elif k < F:
                    z = np.complex64(y[r])
                    r += 1
                else:
                    z = np.complex64(s)
                    r += 1
                out[t, j, k] = z
                s = np.float32(a * s + b * np.float32(np.abs(z)))
    return out


def read_frames(path):
    with open(path, "rb") as f:
        data = f.read()
    n, c, l = struct.unpack("<iii", data[:12])
    return np.frombuffer(data[12:], dtype="<c8").reshape(n, c, l)


def write_frames(path, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<iii", *frames.shape))
        f.write(np.ascontiguousarray(frames, dtype="<c8").tobytes())


def main(argv):
    if argv[1] == "halves":
        codes = np.arange(65536, dtype=np.uint16)
        with open(argv[2], "wb") as f:
            f.write(codes.view(np.float16).astype(np.float32).tobytes())
        return 0
    with open(argv[2], "rb") as f:
        h, layers = read_model(f.read())
    if argv[1] == "header":
        for key in ("version", "modelId", "sampleRate", "inputChannelCount", "inputLayout", "outputMode",
                    "outputChannelCount", "outputLayout", "fftSize", "windowSize", "hopSize", "bandBins",
                    "complexBins"):
            print("%s=%r" % (key, h[key]))
        print("outputNames=%s" % ",".join(h["outputNames"]))
        print("layers=%d" % len(layers))
        return 0
    frames = read_frames(argv[3])
    Y = evaluate(h, layers, pack(h, frames))
    write_frames(argv[4], unpack(h, Y, frames.shape[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
