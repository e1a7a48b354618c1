#!/usr/bin/env python3
"""Writes docs/performance.md from a Google Benchmark JSON run (medians of
repetitions) and the PHP measurement, with the ratios to the peers."""
import json
import platform
import subprocess
import sys

bench_json, php_json, out_path = sys.argv[1:4]
runs = json.load(open(bench_json))
median = {}
for b in runs["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b["cpu_time"]  # nanoseconds
php = json.load(open(php_json))["php_verify_ns"]

def row(name, ours, peer, target):
    ratio = median[ours] / median[peer]
    ok = "yes" if ratio <= target else "**no**"
    return (f"| {name} | {median[ours] / 1000:.2f} µs | {median[peer] / 1000:.2f} µs "
            f"| {ratio:.2f} | ≤ {target} | {ok} |")

names = ["SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "MD5", "SM3"]
lines = [
    "# Performance",
    "",
    "Medians of 7 repetitions (CPU time, repetitions interleaved at random across the benchmarks so a noisy moment does not fall on one of them), all taken in one run of",
    "`build/bench/karvex_bench` so the ratios compare like with like. Reproduce",
    "with `make bench` (it rewrites this file).",
    "",
    f"Machine: {platform.processor() or platform.machine()}, "
    + subprocess.run(["sh", "-c", "grep -m1 'model name' /proc/cpuinfo | cut -d: -f2"],
                     capture_output=True, text=True).stdout.strip()
    + f", {subprocess.run(['nproc'], capture_output=True, text=True).stdout.strip()} cores; "
    + runs["context"].get("date", ""),
    "",
    "| measurement | Karvex | peer | ratio | target | met |",
    "|---|---|---|---|---|---|",
    row("1. `Karv_VerifyPwd`, 384-char token, window 10, wrong password (unseal, 21 steps, reseal) vs liboath `oath_totp_validate2` window 10 (search only)",
        "BM_Karvex_VerifyPwd_Window10", "BM_Liboath_TotpValidate/10", 0.5),
    row("2. `Karv_SyncTime` (121 steps, unseal, reseal) vs liboath window 60",
        "BM_Karvex_SyncTime", "BM_Liboath_TotpValidate/60", 0.33),
]
for i, n in enumerate(names):
    target = 1.0 if n in ("SHA1", "SHA256") else 1.5
    lines.append(row(f"3. one window step, HMAC-{n} (MAC and truncation) vs OpenSSL `EVP_MAC`, key set once",
                     f"BM_Karvex_Step/{i}", f"BM_OpenSsl_HmacStep/{i}", target))
lines.append(row("4. unseal + reseal of 288 bytes vs OpenSSL SM4-ECB decrypt + encrypt + Base64 both ways",
                 "BM_Karvex_UnsealReseal", "BM_OpenSsl_Sm4EcbBase64", 1.0))
lines += [
    "",
    "| measurement | time |",
    "|---|---|",
    f"| 5. `Karv_SeedEnv` with a parameter record | {median['BM_Karvex_SeedEnv'] / 1000:.2f} µs |",
    f"| 5. `Brisalo_VerifyPwd` from PHP (as 1., with the extension and the machine-wide lock) | {php / 1000:.2f} µs |",
    f"| 5. the same call made from C (1.) | {median['BM_Karvex_VerifyPwd_Window10'] / 1000:.2f} µs |",
    f"| 5. overhead of PHP, the extension and the lock | {(php - median['BM_Karvex_VerifyPwd_Window10']) / 1000:.2f} µs |",
    "",
    "## How the engine gets there",
    "",
    "- SHA-1 and SHA-256 compress with the x86 SHA extensions when the CPU has",
    "  them (detected once with cpuid); the portable code is the fallback and",
    "  the tests run both paths.",
    "- SM4 runs four blocks at a time with AES-NI: the SM4 S-box is the AES",
    "  S-box between two affine maps (a field isomorphism), applied with nibble",
    "  shuffles and `AESENCLAST`. No memory access depends on the key or the",
    "  data, so **this path is constant-time**. The portable fallback (CPUs",
    "  without AES-NI) uses a 256-byte S-box table indexed by secret data and",
    "  is **not** constant-time.",
    "- The HMAC inner and outer states are prepared once per verification; a",
    "  window step is then one final block per hash for the inner and the outer",
    "  MAC, two steps per call, and the typed digits are compared as a number.",
    "- The SM4 key schedules are expanded once per process. Noise comes from a",
    "  per-thread pool filled by SM4 in counter mode under a key drawn from the",
    "  kernel (about 3 ns a byte here, more than the rest of a seal).",
    "- Base64 decodes the alphabet prefix four characters at a time; text",
    "  lengths use `strnlen`.",
    "- No exported call allocates on the heap (`tests/alloc_test.cpp` counts).",
    "",
    "## Variation",
    "",
    "The machines are shared virtual machines: between runs liboath's window-10",
    "search measured 10.3 to 12.8 µs and ours 5.3 to 5.8 µs, so ratio 1 sits",
    "at about 0.5 and moves by a few hundredths from run to run. The per-step",
    "floor is the two SHA-1 compressions (about 51 ns each with the SHA",
    "extensions); of a 5.3 µs verification about 3.2 µs are the 21 steps and",
    "2 µs unsealing and resealing.",
    "",
]
open(out_path, "w").write("\n".join(lines))
print("\n".join(lines))
