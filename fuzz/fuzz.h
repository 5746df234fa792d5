// Shared by the fuzz targets: the input as text, checks that stop the run with a
// message, and a scratch file for readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace tollwick::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A broken promise of the reader: libFuzzer saves the input that caused it.
inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// A file of this process's own, rewritten for every input: in memory where the system
// has such a folder, since the writers flush every file to disk.
// Each target uses one such file; it is removed when the run ends normally.
inline const std::string& scratch(const char* name) {
    struct File {
        std::string path;
        ~File() { ::unlink(path.c_str()); }
    };
    static const File file{[&] {
        const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/tollwick-fuzz-" + std::to_string(::getpid()) + "-" + name;
    }()};
    return file.path;
}

inline void put(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tollwick::fuzz
