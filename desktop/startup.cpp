/*
 * Turns the command line and the data folder into a running window. `run_program` parses the
 * options, creates the data folder, takes the single-instance lock and opens the ledger. It then
 * reads the app lists and device id and passes everything as an `AppStart` to `App::create` inside
 * `run_window`. Each failing step prints a reason and returns status 1 through `stop`. The lock is
 * taken before the ledger opens, so a second copy hands off to the running one and exits without
 * touching the ledger.
 */
#include "desktop/startup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include "core/ledger.h"
#include "desktop/app/app.h"
#include "desktop/app/local_clock.h"
#include "desktop/platform/device_name.h"
#include "desktop/platform/paths.h"
#include "desktop/platform/reopen.h"
#include "desktop/platform/x11/x11_platform.h"
#include "desktop/services/analytics.h"
#include "desktop/services/files.h"
#include "desktop/text/fonts.h"
#include "desktop/window/glfw_window.h"

namespace tollwick {

namespace {

// Walks one encoded character at a time: the lead byte gives the length, continuation bytes must
// start with binary 10, and the value must be in shortest form, at most 0x10FFFF and outside the
// surrogates. Example: for C3 A9, the lead byte's top three bits are 110, so len is 2 and cp
// starts as C3 & 1F = 3; then (3 << 6) | 29 = E9, which is at least 80, so it passes. C0 80
// decodes to 0 and fails as overlong.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        // The lead byte keeps its low value bits: the mask 0x7F >> len is 0x1F for 2 bytes, 0x0F
        // for 3 and 0x07 for 4.
        std::uint32_t cp = len == 1 ? c : c & (0x7Fu >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Maps a `--show` word to its screen number; any other word gives 0, the same as asking for no
// screen.
std::uint8_t screen_word(std::string_view word) {
    if (word == "menu") return 1;
    if (word == "lock") return 2;
    if (word == "settings") return 3;
    if (word == "week") return 4;
    if (word == "sign-in") return 5;
    return 0;
}

// Writes two lowercase digits per byte, high half first, so byte 0xA7 gives "a7".
std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// A start-up step that leaves nothing to run.
int stop(std::string_view what, std::string_view why) {
    std::cerr << what << ": " << why << "\n";
    return 1;
}

// Example: code 2 gives the system's text for it followed by " (os error 2)".
std::string system_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

Options parse_options(const std::vector<std::string>& args, std::string default_data_dir, std::ostream& warnings) {
    Options o;
    o.data_dir = std::move(default_data_dir);
    auto unknown = [&](const std::string& arg) { warnings << "tollwick: ignoring unknown argument " << arg << "\n"; };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--show") {
            // A trailing `--show` with no word sets 0. Otherwise the next argument is consumed
            // even when it is not a known word.
            o.show = i + 1 < args.size() ? screen_word(args[++i]) : 0;
        } else if (arg == "--data-dir") {
            // A trailing `--data-dir` is dropped without a warning, and the folder chosen so far
            // stays.
            if (i + 1 >= args.size()) continue;
            const std::string& path = args[++i];
            // A non-UTF-8 path is reported as unknown and the earlier folder stays, while a later
            // valid `--data-dir` overrides an earlier one.
            if (valid_utf8(path))
                o.data_dir = path;
            else
                unknown(path);
        } else {
            unknown(arg);
        }
    }
    return o;
}

std::string device_id(const std::string& data_dir, std::string_view word, const char* random_source) {
    const std::string path = data_dir + "/device-id";
    // An existing file is used only if `name_text` accepts its content; otherwise a new id
    // replaces it.
    if (auto text = files::read(path))
        if (auto id = platform::name_text(*text)) return *id;

    // Bytes the source cannot give stay zero; the id is made all the same.
    unsigned char bytes[16] = {};
    if (const int fd = ::open(random_source, O_RDONLY | O_CLOEXEC); fd >= 0) {
        std::size_t got = 0;
        // Reads until 16 bytes arrive, retrying calls interrupted by a signal and stopping at end
        // of file or any other error.
        while (got < sizeof bytes) {
            const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    std::string id = std::string(word) + "-" + hex(bytes, sizeof bytes);
    (void)files::write_atomic(path, id, 0644);
    // The write's result is ignored, so a failed store still returns this id for the current run,
    // and the next start makes another id if nothing was stored.
    return id;
}

Result<InstanceLock, std::string> InstanceLock::open(const std::string& path) {
    // The file's content never matters, only the lock held on it. The process umask further limits
    // the mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return err(system_error(errno));
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() { close(); }

// `LOCK_NB` makes `flock` return at once instead of waiting, and a closed lock (fd -1) always
// fails.
bool InstanceLock::try_lock() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

void InstanceLock::close() {
    if (fd_ >= 0) ::close(fd_);
    // Setting -1 makes a second `close`, and the destructor after `close`, do nothing.
    fd_ = -1;
}

int run_program(const std::vector<std::string>& args) {
    std::unique_ptr<platform::Platform> os = platform::x11::make_platform();
    const Options options = parse_options(args, os->data_dir(), std::cerr);
    const std::string& dir = options.data_dir;

    const std::error_code ec = platform::make_data_dir(dir);
    // Each failed step prints its description and the reason, then returns 1.
    if (ec) return stop("the data folder can be created", system_error(ec.value()));

    auto lock = InstanceLock::open(dir + "/tollwick.lock");
    if (!lock) return stop("the lock file opens", lock.error());
    if (!lock->try_lock()) {
        // Opening the program again shows the running copy's menu.
        platform::ask_to_reopen(dir);
        std::cerr << "Tollwick is already running on " << dir << "\n";
        // Another copy holding the lock is not a failure, so the status is 0.
        return 0;
    }
    // The socket listens only once this copy holds the lock. It may be absent, which `take_reopen`
    // allows for.
    std::optional<platform::ReopenSocket> reopen_socket = platform::ReopenSocket::listen(dir);

    auto opened = Ledger::open(dir + "/ledger.sqlite");
    if (!opened) return stop("the reading ledger opens", opened.error().debug());
    std::shared_ptr<Ledger> ledger = std::move(*opened);

    LoadedConfig lists = Config::load(dir + "/apps.json");
    std::string id = device_id(dir, os->values().device_id_word);

    SystemClock clock;
    const std::int64_t now = clock.now();
    const LocalDateTime local = local_time(now);

    const Rules rules = ledger->rules().value_or(Rules{});
    // A ledger with no stored plan counts as Single fare.
    const bool season_pass = ledger->plan().value_or(false);
    analytics::init(dir, season_pass, std::string(os->values().analytics_platform));

    auto status = ledger->status(today_of(local), now);
    if (!status) return stop("the ledger answers", status.error().debug());

    AppStart start{*status, dir, std::move(lists.config), std::move(id), dir + "/apps.json", rules, ledger, season_pass,
                   options.show, std::move(lists.error)};
    auto ran = run_window([&](AppWindow& window, std::function<void()> repaint) -> std::unique_ptr<FrameHandler> {
        AppHost host;
        host.platform = os.get();
        host.window = &window;
        host.clock = &clock;
        host.repaint = std::move(repaint);
        // `asked` is computed first, so both the socket and the platform's own request are taken
        // on every call, even when the socket has already said yes.
        host.take_reopen = [&reopen_socket] {
            const bool asked = reopen_socket && reopen_socket->take();
            return platform::take_reopen() || asked;
        };
        return App::create(std::move(start), std::move(host));
    }, [](float pixels_per_point, int max_texture_size) {
        text::install_fonts(pixels_per_point, max_texture_size);
    });
    // The socket is closed and the lock released only after the window loop returns, so the lock
    // covers the whole run.
    reopen_socket.reset();
    lock->close();
    if (!ran) {
        std::cerr << "Error: " << ran.error() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace tollwick
