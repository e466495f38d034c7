#!/usr/bin/env python3
"""Independent reference forward pass of a Qwen3 model folder with NumPy (float64).

Usage: qwen3_reference.py MODEL_DIR REQUEST.json RESULT.json
REQUEST: {"tokens": [...], "generate": N}
RESULT:  {"logits": [[...] per position], "generated": [N greedy tokens after the prompt]}
"""
import json
import os
import struct
import sys

import numpy as np


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (size,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + size])
    base = 8 + size
    out = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        begin, end = info["data_offsets"]
        raw = data[base + begin : base + end]
        shape = info["shape"]
        dtype = info["dtype"]
        if dtype == "BF16":
            bits = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            array = bits.view(np.float32)
        elif dtype == "F16":
            array = np.frombuffer(raw, dtype="<f2").astype(np.float32)
        elif dtype == "F32":
            array = np.frombuffer(raw, dtype="<f4")
        elif dtype == "U32":
            array = np.frombuffer(raw, dtype="<u4")
        else:
            raise ValueError(dtype)
        out[name] = array.reshape(shape)
    return out


def load_weights(folder):
    index = os.path.join(folder, "model.safetensors.index.json")
    if os.path.exists(index):
        with open(index) as f:
            files = sorted(set(json.load(f)["weight_map"].values()))
    else:
        files = sorted(n for n in os.listdir(folder) if n.endswith(".safetensors"))
    weights = {}
    for name in files:
        weights.update(read_safetensors(os.path.join(folder, name)))
    return weights


def matrix(weights, name, bits, group):
    w = weights[name + ".weight"]
    if name + ".scales" not in weights:
        return w.astype(np.float64)
    scales = weights[name + ".scales"].astype(np.float64)
    biases = weights[name + ".biases"].astype(np.float64)
    per_word = 32 // bits
    mask = (1 << bits) - 1
    rows = w.shape[0]
    # Unpack lowest bits first within each little-endian 32-bit word.
    shifts = np.arange(per_word, dtype=np.uint32) * bits
    q = ((w[:, :, None] >> shifts[None, None, :]) & mask).reshape(rows, -1).astype(np.float64)
    cols = q.shape[1]
    q = q.reshape(rows, cols // group, group)
    return (q * scales[:, :, None] + biases[:, :, None]).reshape(rows, cols)


def rms_norm(x, weight, eps):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * weight


def rope(x, positions, theta):
    d = x.shape[-1]
    half = d // 2
    inv = theta ** (-np.arange(0, half, dtype=np.float64) * 2.0 / d)
    angles = positions[:, None] * inv[None, :]
    cos, sin = np.cos(angles)[:, None, :], np.sin(angles)[:, None, :]
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)


class Model:
    def __init__(self, folder):
        with open(os.path.join(folder, "config.json")) as f:
            c = json.load(f)
        self.c = c
        q = c.get("quantization") or {}
        bits, group = q.get("bits", 0), q.get("group_size", 0)
        w = load_weights(folder)
        self.w = w
        get = lambda name: matrix(w, name, bits, group)
        self.embed = get("model.embed_tokens")
        self.head = self.embed if c.get("tie_word_embeddings") or "lm_head.weight" not in w else get("lm_head")
        self.layers = []
        for l in range(c["num_hidden_layers"]):
            p = "model.layers.%d." % l
            norm = lambda n: w[p + n].astype(np.float64)
            self.layers.append(
                dict(
                    inorm=norm("input_layernorm.weight"),
                    pnorm=norm("post_attention_layernorm.weight"),
                    qnorm=norm("self_attn.q_norm.weight"),
                    knorm=norm("self_attn.k_norm.weight"),
                    q=get(p + "self_attn.q_proj"),
                    k=get(p + "self_attn.k_proj"),
                    v=get(p + "self_attn.v_proj"),
                    o=get(p + "self_attn.o_proj"),
                    gate=get(p + "mlp.gate_proj"),
                    up=get(p + "mlp.up_proj"),
                    down=get(p + "mlp.down_proj"),
                )
            )
        self.norm = w["model.norm.weight"].astype(np.float64)

    def logits(self, tokens):
        c = self.c
        eps, theta = c.get("rms_norm_eps", 1e-6), c.get("rope_theta", 1e6)
        heads, kv = c["num_attention_heads"], c["num_key_value_heads"]
        d = c.get("head_dim") or c["hidden_size"] // heads
        n = len(tokens)
        pos = np.arange(n, dtype=np.float64)
        x = self.embed[np.array(tokens)]
        mask = np.triu(np.full((n, n), -np.inf), k=1)
        for L in self.layers:
            h = rms_norm(x, L["inorm"], eps)
            q = (h @ L["q"].T).reshape(n, heads, d)
            k = (h @ L["k"].T).reshape(n, kv, d)
            v = (h @ L["v"].T).reshape(n, kv, d)
            q = rope(rms_norm(q, L["qnorm"], eps), pos, theta)
            k = rope(rms_norm(k, L["knorm"], eps), pos, theta)
            rep = heads // kv
            k = np.repeat(k, rep, axis=1)
            v = np.repeat(v, rep, axis=1)
            scores = np.einsum("thd,shd->hts", q, k) / np.sqrt(d) + mask[None]
            scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
            scores /= scores.sum(axis=-1, keepdims=True)
            attn = np.einsum("hts,shd->thd", scores, v).reshape(n, heads * d)
            x = x + attn @ L["o"].T
            h = rms_norm(x, L["pnorm"], eps)
            g = h @ L["gate"].T
            x = x + ((g / (1 + np.exp(-g))) * (h @ L["up"].T)) @ L["down"].T
        return rms_norm(x, self.norm, eps) @ self.head.T


def main():
    folder, request_path, result_path = sys.argv[1:4]
    with open(request_path) as f:
        request = json.load(f)
    model = Model(folder)
    tokens = list(request["tokens"])
    logits = model.logits(tokens)
    generated = []
    for _ in range(int(request.get("generate", 0))):
        nxt = int(np.argmax(model.logits(tokens + generated)[-1]))
        generated.append(nxt)
    with open(result_path, "w") as f:
        json.dump({"logits": logits.tolist(), "generated": generated}, f)


if __name__ == "__main__":
    main()
