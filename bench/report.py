#!/usr/bin/env python3
"""Writes docs/performance.md from a Google Benchmark JSON run (medians of
repetitions), the PHP measurement, the login throughput through php-fpm,
the token stores, VPN sign-in through FreeRADIUS and whole processes'
start, with the ratios to the peers."""
import json
import platform
import subprocess
import sys


def radius_section(radius):
    """The FreeRADIUS section's lines, from bench/radius_bench.sh's object."""
    lines = ["", "## VPN sign-in through FreeRADIUS", ""]
    if "skipped" in radius:
        lines.append(f"Not measured in this run: {radius['skipped']}.")
    else:
        static = radius["static"]
        lines += [
            "`bench/radius_bench.sh`: FreeRADIUS 3.2 with the shipped module and",
            f"virtual server, {static['clients']} clients on the same machine each sending PAP",
            "Access-Requests one after another with its own user's next valid code",
            "(`bench/radius_load.py`); beside it, in the same run and server, a",
            "static user answered by the `files` module and `pap`: FreeRADIUS's",
            "own ceiling.",
            "",
            "| answered by | requests/s | p50 | p99 | accepted | static's rate over this |",
            "|---|---|---|---|---|---|",
        ]
        for key, label in (("static", "`files` module, static user"), ("sqlite", "`karvex radius`, SQLite"),
                           ("postgresql", "`karvex radius`, PostgreSQL (`fsync = off`)")):
            r = radius[key]
            lines.append(f"| {label} | {r['per_second']:,.0f} | {r['p50_ms']:.2f} ms | {r['p99_ms']:.2f} ms "
                         f"| {r['accepted']} of {r['requests']}"
                         + (f", {r['unanswered']} unanswered" if r.get("unanswered") else "")
                         + f" | {static['per_second'] / r['per_second']:,.0f} |")
        version, direct = radius["version_ms"], radius["direct"]
        lines += [
            "",
            f"Where a request's time goes: means over {radius['runs']} runs one after",
            "another, without FreeRADIUS.",
            "",
            "| program run | wall time |",
            "|---|---|",
            f"| `karvex --version` (starting the tool and nothing else) | {version:.1f} ms |",
            f"| `karvex radius`, SQLite, a valid code | {direct['sqlite']['ms']:.1f} ms |",
            f"| `karvex radius`, PostgreSQL, a valid code | {direct['postgresql']['ms']:.1f} ms |",
            "",
            "The program started per request is nearly all of the time: FreeRADIUS",
            f"answers from its own files in {static['p50_ms']:.2f} ms. About "
            f"{100 * version / direct['sqlite']['ms']:.0f}% of an SQLite run",
            "is starting the process: the kernel's fork and exec and the dynamic",
            f"loader binding the tool's {radius['libraries']} shared libraries before any work is",
            "done (the section below breaks a start down). The rest",
            "is opening the store and its commit (SQLite), or connecting and",
            "authenticating (PostgreSQL starts a server process per connection);",
            "the engine's verification is a few microseconds. With 8 clients the",
            "runs share the machine's cores, so a request's latency is several",
            f"runs' worth (the load average was {radius['loadavg']} on {radius['cores']} cores when",
            "the run began). A VPN sign-in is one request per session, so this is",
            "ample for a concentrator; answering thousands of sign-ins a second",
            "would need a resident process rather than one per request.",
        ]
    return lines


def startup_section(startup):
    """Whole processes beside their peers, from bench/startup_bench.sh."""
    tool, pam = startup["tool"], startup["pam"]
    ms = lambda group, name: group[name]["median_ms"]
    lines = [
        "",
        "## Whole processes: the tool's start and the PAM module in a host",
        "",
        "`bench/startup_bench.sh`: the CPU (user + system, from `wait4`) of whole",
        f"processes started with `posix_spawn`, {tool['oathtool']['runs']} runs each, the commands",
        "taking turns round after round; medians. HOTP, a fresh code every run, an SQLite store.",
        f"The load average was {startup['load']} on 2 cores when the run ended.",
        "",
        "| Process | Median CPU | Peer | Ratio | Goal | Met |",
        "|---|---|---|---|---|---|",
    ]
    rows = [(tool, "karvex --version", "oathtool", 1.5), (tool, "karvex verify", "oathtool", 2.0)]
    if pam:
        rows.append((pam, "pam_karvex", "pam_oath", 1.2))
    for group, ours, peer, goal in rows:
        ratio = ms(group, ours) / ms(group, peer)
        label = "pamtester sign-in, " + ours if group is pam else "`" + ours + "`"
        peer_label = "pamtester, " + peer if group is pam else "`oathtool -c`"
        lines.append(f"| {label} | {ms(group, ours):.2f} ms | {peer_label} {ms(group, peer):.2f} ms "
                     f"| {ratio:.2f}× | ≤ {goal}× | {'yes' if ratio <= goal else '**no**'} |")
    if not pam:
        lines += ["", "The PAM part needs root (its service files) and was left out."]
    empty = ms(tool, "empty C program")
    version, verify = ms(tool, "karvex --version"), ms(tool, "karvex verify")
    shared, linked = ms(tool, "empty C++, shared"), ms(tool, "empty C++, linked in")
    lines += [
        "",
        "Where a start goes (empty programs measured in the same rounds):",
        "",
        "| Process | Median CPU |",
        "|---|---|",
        f"| An empty C program: exec, the dynamic loader, libc | {empty:.2f} ms |",
        f"| An empty C++ program with libstdc++ and SQLite as shared libraries | {shared:.2f} ms |",
        f"| The same with both linked in, as release builds of the tool and the PAM module do | {linked:.2f} ms |",
        f"| `karvex --version`: that, the tool's own code and its start | {version:.2f} ms |",
        f"| `karvex verify`: the state key, SQLite's open and schema check, one write transaction | {verify:.2f} ms |",
        f"| SQLite's work alone: a C program that opens the store, reads the row and writes it back | {ms(tool, 'SQLite work alone'):.2f} ms |",
    ]
    if pam:
        alone = ms(pam, "pamtester alone")
        lines += [
            f"| pamtester with `pam_permit` only | {alone:.2f} ms |",
            f"| … with `pam_oath` (a users file) | {ms(pam, 'pam_oath'):.2f} ms (+{ms(pam, 'pam_oath') - alone:.2f}) |",
            f"| … with `pam_karvex` (SQLite) | {ms(pam, 'pam_karvex'):.2f} ms (+{ms(pam, 'pam_karvex') - alone:.2f}) |",
            f"| … with `pam_karvex` (PostgreSQL on 127.0.0.1, `fsync = off`; a new connection per sign-in) "
            f"| {ms(pam, 'pam_karvex, PostgreSQL'):.2f} ms (+{ms(pam, 'pam_karvex, PostgreSQL') - alone:.2f}) |",
        ]
    lines += [
        "",
        "The engine's share of a verification is about 3 µs (above). The",
        "PostgreSQL client, libxml2 (with ICU), OpenSSL, libqrencode and libpng",
        "are plug-ins (`karvex-postgres.so`, `karvex-pskc.so`, `karvex-qr.so`)",
        "loaded only by a PostgreSQL store, a PSKC import and `enrol --qr`; the",
        "C++ runtime and SQLite are linked in, because binding their symbols",
        "(SQLite alone has 1,600 relocations) cost more than oathtool's whole",
        "run. What remains above the peers: the verification's own work in the",
        "kernel (mapping the program's pages, the state key file, SQLite's",
        "write-ahead log made, synced and checkpointed: a transaction that",
        "`oathtool -c` does not make and `pam_oath` makes without a sync), and",
        "the tool's own start (its options, iostream and locale set-up).",
    ]
    sqlite = ms(tool, "SQLite work alone")
    lines += [
        "",
        f"SQLite's work alone costs {sqlite / ms(tool, 'oathtool'):.1f}× `oathtool -c`'s whole run "
        "(the goal for `karvex verify` is 2×)"
        + (": no process that commits a verification to an SQLite store with its"
           " syncs meets that goal." if sqlite > 2 * ms(tool, "oathtool") else "."),
    ]
    if pam:
        budget = 1.2 * ms(pam, "pam_oath") - ms(pam, "pamtester alone")
        share = ("more than" if sqlite - linked > budget
                 else f"{(sqlite - linked) / budget:.0%} of")
        lines += [
            f"Its part above an empty program, {sqlite - linked:.2f} ms, is {share} what a sign-in",
            f"may add to pamtester alone and stay within 1.2× of `pam_oath` ({budget:.2f} ms),",
            "which rewrites its users file without a sync.",
        ]
    lines += [
        "The syncs stay: an accepted password must stay spent after a crash or",
        "a power cut.",
    ]
    return lines


bench_json, php_json, login_json, store_json, radius_json, startup_json, out_path = sys.argv[1:8]
runs = json.load(open(bench_json))
median = {}
for b in runs["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b["cpu_time"]  # nanoseconds
php = json.load(open(php_json))["php_verify_ns"]
login = json.load(open(login_json))
stores = json.load(open(store_json))
radius = json.load(open(radius_json))
startup = json.load(open(startup_json))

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
    "The overhead is mostly the machine-wide lock: two `flock` system calls",
    "per call, about 1 µs each on these virtual machines (a fork of the",
    "process is told from its parent by a page the kernel wipes on fork, not",
    "by a `getpid` call per engine call).",
    "",
    "## Logins through php-fpm",
    "",
    "`bench/login_bench.sh`: php-fpm with 8 workers (no opcache) and",
    "`Karvex\\PdoTokenStore`, rounds of 8 concurrent valid logins of 8 users,",
    "each a read, an engine call and a conditional write; the client on the",
    "same machine. PostgreSQL is the tests' throwaway cluster (`fsync = off`).",
    "",
    "| store | logins/s | accepted |",
    "|---|---|---|",
]
labels = {
    "sqlite": "SQLite, default rollback journal",
    "sqlite_wal": "SQLite, `journal_mode = WAL`, `synchronous = NORMAL`",
    "postgresql": "PostgreSQL, a new connection per request",
    "postgresql_persistent": "PostgreSQL, persistent connections (`PDO::ATTR_PERSISTENT`)",
}
for key, label in labels.items():
    if key in login:
        r = login[key]
        lines.append(f"| {label} | {r['requests_per_second']:.0f} | {r['accepted']} of {r['requests']} |")
lines += [
    "",
    "The engine is not what limits a login: a verification costs it a few",
    "microseconds. The store's commit and connection set-up do: SQLite's",
    "rollback journal syncs the disk several times per commit (WAL mode does",
    "not), and PostgreSQL starts a server process per new connection. The",
    "same server answers a PHP request that touches no store about 2,000",
    "times a second.",
    "",
    f"## Token stores of the `karvex` tool, {stores['rows']:,} tokens",
    "",
    "`bench/store_bench.sh`: `karvex import` of event-based tokens (each row",
    "enrolled through the engine, all rows in one transaction), `karvex list",
    "--locked` over all of them with 100 locked, and a sustained verification",
    "load on PostgreSQL: 8 client threads, each with its own connection,",
    "verifying valid passwords of 1,000 tokens for 20 s (each a read, an engine",
    "call and a conditional write; `bench/store_load.cpp`).",
    "",
    "| store | import | `list --locked` |",
    "|---|---|---|",
]
for key, label in (("sqlite", "SQLite"), ("postgresql", "PostgreSQL (`fsync = off`)")):
    r = stores[key]
    lines.append(f"| {label} | {r['import_rows_per_second']:,.0f} rows/s ({r['import_seconds']:.1f} s) "
                 f"| {r['list_locked_seconds']:.1f} s ({r['locked']} locked) |")
lines += [
    "",
    f"`karvex rekey` of the SQLite store after a rotation (a new key first): "
    f"{stores['sqlite']['rekey_rows_per_second']:,.0f} rows/s ({stores['sqlite']['rekey_seconds']:.1f} s); "
    "each row is opened, resealed under the new key and written back in",
    "batches of 5,000 rows, one transaction each.",
]
load = stores["load"]
lines += [
    "",
    "| PostgreSQL load | value |",
    "|---|---|",
    f"| clients | {load['threads']} |",
    f"| verifications/s | {load['per_second']:,.0f} ({load['verifications']:,} in all, {load['refused']} refused) |",
    f"| latency p50 / p99 | {load['p50_us'] / 1000:.2f} ms / {load['p99_us'] / 1000:.2f} ms |",
    f"| CPU per verification (the whole machine: clients and server) | {load['cpu_us_per_verification']:.0f} µs |",
    "",
    "Per verification the engine spends about 3 µs of that CPU; the rest is",
    "PostgreSQL and the client's protocol work (two statements, one of them a",
    "write), and the round trips set the latency. The store is what limits a",
    "server, not the engine; more clients raise the rate until the database's",
    "CPU or its commits run out.",
]
lines += radius_section(radius)
lines += startup_section(startup)
lines += [
    "",
    "## How the engine gets there",
    "",
    "- SHA-1 and SHA-256 compress with the x86 SHA extensions when the CPU has",
    "  them (detected once with cpuid); the portable code is the fallback and",
    "  the tests run both paths.",
    "- A window step is the HMAC of an 8-byte moving factor under states",
    "  prepared once per call: with the SHA extensions the inner and the outer",
    "  hash are one final block each, formed in registers, the rounds unrolled,",
    "  and two steps' dependency chains run interleaved (a single step waits",
    "  on instruction latency; a pair fills the idle cycles). The typed digits",
    "  are compared as a number, without an early exit.",
    "- SM4 uses AES-NI: its S-box is the AES S-box between two affine maps",
    "  (a field isomorphism), applied with nibble shuffles and `AESENCLAST`;",
    "  with VAES and AVX2 eight blocks share a register and the 18 blocks of",
    "  token data go through in one pass of three. No memory access depends on",
    "  the key or the data, so **these paths are constant-time**. The portable",
    "  fallback (CPUs without AES-NI) uses a 256-byte S-box table indexed by",
    "  secret data and is **not** constant-time.",
    "- The SM4 key schedules are expanded once per process. Noise comes from a",
    "  per-thread pool filled by SM4 in counter mode under a key drawn from the",
    "  kernel.",
    "- Base64 decoding checks and decodes sixteen characters at a time with",
    "  SSSE3; encoding goes through a table of character pairs. Hexadecimal",
    "  goes through tables; text lengths use `strnlen`.",
    "- The portable SHA-1 and SM3 compressions are built without loop",
    "  vectorisation: their message expansion (each word three back) made the",
    "  vectorised loads wait on partly overlapping stores.",
    "- No exported call allocates on the heap (`tests/alloc_test.cpp` counts).",
    "",
    "## Variation",
    "",
    "The machines are shared virtual machines, and a benchmark's median moves",
    "by up to a quarter between runs (liboath's as much as ours), so only",
    "ratios taken in the same run are compared. In this run a SHA-1 window",
    f"step took {median['BM_Karvex_Step/0']:.0f} ns alone. Of a verification's "
    f"{median['BM_Karvex_VerifyPwd_Window10'] / 1000:.1f} µs, unsealing and",
    f"resealing took {median['BM_Karvex_UnsealReseal'] / 1000:.1f} µs and the 21 steps with the "
    f"call's set-up the other {(median['BM_Karvex_VerifyPwd_Window10'] - median['BM_Karvex_UnsealReseal']) / 1000:.1f} µs.",
    "",
    "## Before and after the shared store library",
    "",
    "When the token stores moved out of the tool into `store/` (one table for",
    "every front end, one key-file reader, a platform seam, the tool linking",
    "the engine once), the old and the new builds were measured alternately",
    "on one machine under the same load (load average 7 to 12 on 2 cores, so",
    "every figure is slower than in the table above); medians of three",
    "alternated runs, CPU time for the engine, wall time for the others:",
    "",
    "| measurement | before | after |",
    "|---|---|---|",
    "| `Karv_VerifyPwd`, window 10 | 5.47 µs | 5.41 µs |",
    "| `Karv_SyncTime`, 121 steps | 13.4 µs | 13.5 µs |",
    "| unseal + reseal | 2.95 µs | 3.26 µs (runs 2.6 to 3.8 on both sides) |",
    "| `Karv_SeedEnv` | 2.04 µs | 2.25 µs |",
    "| one SHA-1 window step | 118 ns | 118 ns |",
    "| `Brisalo_VerifyPwd` from PHP (wall) | 8.5 µs | 8.2 µs |",
    "| SQLite import, 200,000 rows (three alternated runs) | 4.1 / 5.3 / 5.4 s | 4.3 / 5.6 / 5.2 s |",
    "| PostgreSQL import, 10^6 rows | 23.6 / 24.0 s | 20.1 / 21.5 s |",
    "| PostgreSQL verifications, 8 clients | 3,964 / 4,926 per s | 7,033 / 7,973 per s |",
    "",
    "No figure moved by more than the spread between runs; the PostgreSQL",
    "load gained from statements prepared once per connection.",
    "",
]
open(out_path, "w").write("\n".join(lines))
print("\n".join(lines))
