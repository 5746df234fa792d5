#include <csignal>

#include "desktop/platform/platform.h"

namespace tollwick::platform {
namespace {

std::atomic<bool> reopen_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

void on_reopen_signal(int) { reopen_flag.store(true, std::memory_order_release); }

}  // namespace

bool install_reopen_handler() {
    struct sigaction action {};
    action.sa_handler = on_reopen_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGUSR1, &action, nullptr) == 0;
}

void request_reopen() { reopen_flag.store(true, std::memory_order_release); }

bool take_reopen() { return reopen_flag.exchange(false, std::memory_order_acquire); }

}  // namespace tollwick::platform
