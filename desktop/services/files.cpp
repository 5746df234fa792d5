/*
 * Reads and replaces small files. read returns the whole content; write_atomic writes a temporary
 * sibling, flushes it and renames it over the target.
 */
#include "desktop/services/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tollwick::files {

std::optional<std::string> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    // bad() catches a read error partway through; an empty file still gives an empty string.
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

Result<void, std::string> write_atomic(const std::string& path, std::string_view bytes, mode_t mode) {
    // mkstemp fills the six X's with a unique suffix. The file sits beside path, so the rename
    // stays within one file system, where POSIX rename replaces the target atomically.
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = mkstemp(tmp.data());  // created 0600, so a secret is never readable by others
    if (fd < 0) return err("cannot create " + tmp + ": " + std::strerror(errno));
    auto fail = [&](const char* what) {
        std::string why = std::string(what) + " " + tmp + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        return err(std::move(why));
    };
    if (fchmod(fd, mode) != 0) return fail("cannot set the mode of");
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the rename, so path never names a partly written file.
    if (fsync(fd) != 0) return fail("cannot flush");
    // A failed close is not retried, and the temporary file is removed.
    if (::close(fd) != 0) {
        std::string why = "cannot close " + tmp + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return err(std::move(why));
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::string why = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return err(std::move(why));
    }
    return {};
}

}  // namespace tollwick::files
