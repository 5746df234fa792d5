// Start-up: the command line, the data folder, the single-instance lock, the ledger and
// the values gathered for the App, then the window loop.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tollwick {

struct Options {
    std::uint8_t show = 0;  // a screen asked for with --show, 0 for none
    std::string data_dir;
};

// Reads the arguments after the program name. Unknown ones (and arguments that are not
// UTF-8, which are never used as a path) are reported on `warnings` and skipped.
Options parse_options(const std::vector<std::string>& args, std::string default_data_dir, std::ostream& warnings);

// This device's id from the data folder's `device-id`; a missing, unreadable or blank
// file gets a new id ("{word}-" and 32 hex digits from `random_source`), stored there.
std::string device_id(const std::string& data_dir, std::string_view word,
                      const char* random_source = "/dev/urandom");

// Holds `tollwick.lock` open; closing it releases the lock.
class InstanceLock {
public:
    // Opens (creating, truncating) the file; the error is the system's reason.
    static Result<InstanceLock, std::string> open(const std::string& path);
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

    // An exclusive lock without waiting; false when another holder has it or it fails.
    bool try_lock();
    void close();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

// The program: returns the exit status.
int run_program(const std::vector<std::string>& args);

}  // namespace tollwick
