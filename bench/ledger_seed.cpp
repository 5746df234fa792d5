// ledger_seed seed DATA_DIR SESSIONS
//   Writes DATA_DIR/ledger.sqlite: a year of reading up to now on three devices over 400
//   sources, with 5,000 spends.
// ledger_seed bare LEDGER SECONDS
//   Once a wall-clock second for SECONDS seconds, steps through the rows `Ledger::status`
//   reads, building nothing; then prints "cpu_seconds C ticks N" (this process's user and
//   system time).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/seed.h"

namespace {

double cpu_seconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(use.ru_utime) + secs(use.ru_stime);
}

int usage() {
    std::fprintf(stderr, "usage: ledger_seed seed DATA_DIR SESSIONS | ledger_seed bare LEDGER SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tollwick::bench;
    if (argc != 4) return usage();
    const std::string command = argv[1];
    const int count = std::stoi(argv[3]);
    if (command == "seed") {
        Seed seed{count};
        seed.end = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        seeded_ledger(std::string(argv[2]) + "/ledger.sqlite", seed);
        return 0;
    }
    if (command != "bare") return usage();

    sqlite3* db = open_bare(argv[2]);
    const double start = cpu_seconds();
    std::uint64_t sum = 0;
    auto next = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (int i = 0; i < count; ++i) {
        next += std::chrono::seconds(1);
        std::this_thread::sleep_until(next);
        sum += bare_status(db);
    }
    sqlite3_close(db);
    std::printf("cpu_seconds %.4f ticks %d sum %llu\n", cpu_seconds() - start, count,
                static_cast<unsigned long long>(sum));
    return 0;
}
