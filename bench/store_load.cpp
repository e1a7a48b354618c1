// A sustained verification load on a token store, as the servers of one
// site would make it: THREADS clients, each with its own connection, each
// verifying valid passwords of its own event-based tokens (so every call is
// a read, an engine call and a conditional write) for SECONDS.
//
// Usage: karvex_store_load STORE SERIAL_PREFIX TOKENS THREADS SECONDS
// The tokens PREFIX0 .. PREFIX{TOKENS-1} must be enrolled as event-based
// HMAC-SHA-1 tokens of the seed "12345678901234567890" at counter 0 and
// used by nobody else; their passwords by counter (RFC 4226, 6 digits) come
// one per line on standard input. Prints one JSON object: verifications per second,
// p50 and p99 latency, and the CPU time of the whole machine (client and
// server) per verification.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "karvex.h"
#include "token_store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Busy (not idle) CPU time of the whole machine, in seconds.
double machine_cpu_seconds() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
    return static_cast<double>(user + nice + system + irq + softirq) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: karvex_store_load STORE SERIAL_PREFIX TOKENS THREADS SECONDS\n";
        return 2;
    }
    const std::string store_name = argv[1], prefix = argv[2];
    const int tokens = std::stoi(argv[3]), threads = std::stoi(argv[4]);
    const double seconds = std::stod(argv[5]);

    std::vector<std::string> passwords;
    for (std::string line; std::getline(std::cin, line);) passwords.push_back(line);
    if (passwords.empty()) {
        std::cerr << "karvex_store_load: no passwords on standard input\n";
        return 2;
    }

    std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
    std::vector<int> refused(static_cast<size_t>(threads), 0);
    const double cpu_start = machine_cpu_seconds();
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto store = karvex_store::open_token_store(
                store_name, karvex_store::StoreOpen::kExisting,
                {karvex_store::row_binder_from_environment(), nullptr});
            std::vector<size_t> counter(static_cast<size_t>(tokens), 0);
            auto& mine = latencies[static_cast<size_t>(t)];
            for (int i = t;; i += threads) {
                if (i >= tokens) i = t;
                const size_t c = counter[static_cast<size_t>(i)]++;
                if (c >= passwords.size() || Clock::now() > deadline) break;
                const auto begin = Clock::now();
                int rc = KARV_ERR_DATA;
                store->update(prefix + std::to_string(i), [&](const std::string& current) {
                    char buffer[KARV_TOKEN_BUFFER] = {};
                    std::memcpy(buffer, current.data(),
                                std::min(current.size(), sizeof buffer - 1));
                    int matched = 0;
                    rc = Karv_VerifyPwd(buffer, 2, passwords[c].c_str(), &matched);
                    return std::string(buffer);
                });
                mine.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
                if (rc != KARV_OK) ++refused[static_cast<size_t>(t)];
            }
        });
    }
    for (auto& w : workers) w.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = machine_cpu_seconds() - cpu_start;

    std::vector<double> all;
    int refused_total = 0;
    for (int t = 0; t < threads; ++t) {
        all.insert(all.end(), latencies[static_cast<size_t>(t)].begin(),
                   latencies[static_cast<size_t>(t)].end());
        refused_total += refused[static_cast<size_t>(t)];
    }
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) {
        return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))];
    };
    std::printf(
        "{\"threads\": %d, \"verifications\": %zu, \"refused\": %d, \"per_second\": %.0f, "
        "\"p50_us\": %.0f, \"p99_us\": %.0f, \"cpu_us_per_verification\": %.0f}\n",
        threads, all.size(), refused_total, static_cast<double>(all.size()) / elapsed, pct(0.50),
        pct(0.99), all.empty() ? 0.0 : cpu * 1e6 / static_cast<double>(all.size()));
    return refused_total == 0 ? 0 : 1;
}
