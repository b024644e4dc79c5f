#!/usr/bin/env python3
"""Writes a small speech model in the ggml file layout the recogniser reads.

  make_test_model.py OUT [--answer WORD] [--seed N] [--truncate BYTES]

Without --answer every weight is random (a few megabytes; what it recognises
is noise, but it runs the whole network). With --answer the decoder's
attention and feed-forward weights are zero and its token and position
embeddings are chosen so that greedy decoding emits, after the start token:
the timestamp 0.04 s, the token WORD, the timestamp 1.48 s and the end of
text, whatever the audio. --truncate cuts the written file to that size.

File layout: magic, eleven hyper-parameters, the mel filters, the vocabulary
(count, then length and bytes of each token) and the tensors (dimension
count, name length, type, dimensions first-fastest, name, data), all
little-endian.
"""
import argparse
import struct

import numpy as np

N_VOCAB = 51864          # English-only: the special tokens follow the text ones
N_TEXT_TOKENS = 50256    # written in the file; the rest the library adds
EOT = 50256
TIMESTAMP_BEGIN = 50363  # timestamp k is TIMESTAMP_BEGIN + k, k * 0.02 s
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
STATE = 16
HEADS = 2
LAYERS = 1
N_MELS = 80
N_FFT = 201
SPACE_TOKEN = 220
WORD_TOKEN = 1000
# The random decoder's output: token embeddings of unit scale, and the end of
# text on a direction of its own that the final layer norm's bias favours,
# strongly enough that decoding stops after a token or two (with one
# temperature fall-back) instead of filling the text context.
TOKEN_SCALE = 1.0
EOT_SCALE = 6.0
EOT_BIAS = 4.0
EOT_DIRECTION = np.zeros(STATE, dtype=np.float32)
EOT_DIRECTION[0] = 1.0


def vocabulary(answer):
    words = [("t%d" % i).encode() for i in range(N_TEXT_TOKENS)]
    words[SPACE_TOKEN] = b" "
    words[WORD_TOKEN] = (" " + (answer or "word")).encode()
    return words


def tensors(rng, answer):
    s = STATE
    f16, f32 = np.float16, np.float32

    def rand(*shape, dtype=f16, scale=0.02):
        return (rng.standard_normal(shape) * scale).astype(dtype)

    def ones(n):
        return np.ones(n, dtype=f32)

    def zeros(*shape, dtype=f32):
        return np.zeros(shape, dtype=dtype)

    out = [
        ("encoder.positional_embedding", rand(N_AUDIO_CTX, s, dtype=f32)),
        ("encoder.conv1.weight", rand(s, N_MELS, 3)),
        ("encoder.conv1.bias", zeros(s, 1)),
        ("encoder.conv2.weight", rand(s, s, 3)),
        ("encoder.conv2.bias", zeros(s, 1)),
        ("encoder.ln_post.weight", ones(s)),
        ("encoder.ln_post.bias", zeros(s)),
    ]
    decoder_weight = (lambda *shape: zeros(*shape, dtype=f16)) if answer else rand

    def block(prefix, weight, cross):
        parts = []
        for ln in ["mlp_ln", "attn_ln"] + (["cross_attn_ln"] if cross else []):
            parts += [(prefix + ln + ".weight", ones(s)), (prefix + ln + ".bias", zeros(s))]
        parts += [
            (prefix + "mlp.0.weight", weight(4 * s, s)),
            (prefix + "mlp.0.bias", zeros(4 * s)),
            (prefix + "mlp.2.weight", weight(s, 4 * s)),
            (prefix + "mlp.2.bias", zeros(s)),
        ]
        for attention in ["attn."] + (["cross_attn."] if cross else []):
            for m in ["query", "key", "value", "out"]:
                parts.append((prefix + attention + m + ".weight", weight(s, s)))
                if m != "key":
                    parts.append((prefix + attention + m + ".bias", zeros(s)))
        return parts

    for i in range(LAYERS):
        out += block("encoder.blocks.%d." % i, rand, False)

    if answer:
        # The residual stream is the input token's embedding plus the
        # position's; the output projection is the token embedding itself.
        # Position p points at the direction of the token to emit next, which
        # dominates the input token's own direction after the layer norm.
        targets = [TIMESTAMP_BEGIN + 2, WORD_TOKEN, TIMESTAMP_BEGIN + 74, EOT]
        token_embedding = zeros(N_VOCAB, s, dtype=f16)
        for k, token in enumerate(targets):
            token_embedding[token, k + 1] = 10.0
        position = zeros(N_TEXT_CTX, s)
        for p in range(N_TEXT_CTX):
            position[p, 1 + min(p, len(targets) - 1)] = 100.0
    else:
        token_embedding = rand(N_VOCAB, s, scale=TOKEN_SCALE)
        position = rand(N_TEXT_CTX, s, dtype=f32, scale=0.1)
        token_embedding[:, 0] = 0.0
        token_embedding[EOT] = EOT_DIRECTION * EOT_SCALE
    ln_bias = zeros(s) if answer else (EOT_DIRECTION * EOT_BIAS).astype(f32)
    out += [
        ("decoder.positional_embedding", position),
        ("decoder.token_embedding.weight", token_embedding),
        ("decoder.ln.weight", ones(s)),
        ("decoder.ln.bias", ln_bias),
    ]
    for i in range(LAYERS):
        out += block("decoder.blocks.%d." % i, decoder_weight, True)
    return out


def write(path, answer, seed, truncate):
    rng = np.random.default_rng(seed)
    data = bytearray()
    data += struct.pack("<I", 0x67676D6C)
    data += struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, STATE, HEADS, LAYERS, N_TEXT_CTX, STATE, HEADS, LAYERS,
                        N_MELS, 1)
    data += struct.pack("<2i", N_MELS, N_FFT)
    data += (np.abs(rng.standard_normal((N_MELS, N_FFT))) * 0.01).astype("<f4").tobytes()
    words = vocabulary(answer)
    data += struct.pack("<i", len(words))
    for w in words:
        data += struct.pack("<i", len(w)) + w
    for name, array in tensors(rng, answer):
        encoded = name.encode()
        kind = 1 if array.dtype == np.float16 else 0
        data += struct.pack("<3i", array.ndim, len(encoded), kind)
        for dim in reversed(array.shape):
            data += struct.pack("<i", dim)
        data += encoded
        data += array.astype("<f2" if kind else "<f4").tobytes()
    if truncate is not None:
        data = data[:truncate]
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--answer")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--truncate", type=int)
    args = parser.parse_args()
    write(args.out, args.answer, args.seed, args.truncate)


if __name__ == "__main__":
    main()
