#include "desktop/views/login_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "desktop/app/app.h"
#include "desktop/platform/desktop_entry.h"
#include "desktop/views/helpers.h"
#include "desktop/views/settings.h"
#include "desktop/views/widgets.h"

namespace tollwick::views {

namespace {

constexpr std::string_view bundle_id = "com.marrowdene.tollwick.mac";

std::string system_text(int error) { return std::generic_category().message(error); }

// Creates or truncates the file (0666 before the process's mask) and writes all of it.
Result<void, std::string> write_file(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return err(system_text(errno));
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return err(system_text(e));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return err(system_text(errno));
    return {};
}

}  // namespace

std::string launch_agent_plist() {
    std::string id(bundle_id);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "  <key>Label</key><string>" +
           id +
           "</string>\n"
           "  <key>ProgramArguments</key><array><string>/usr/bin/open</string><string>-b</string><string>" +
           id +
           "</string></array>\n"
           "  <key>RunAtLoad</key><true/>\n"
           "  <key>LimitLoadToSessionType</key><string>Aqua</string>\n"
           "</dict>\n"
           "</plist>\n";
}

LoginItem launch_agent_item(std::optional<std::string_view> home) {
    if (!home) return {std::nullopt, launch_agent_plist()};
    const std::filesystem::path path =
        std::filesystem::path(*home) / "Library/LaunchAgents" / (std::string(bundle_id) + ".plist");
    return {path.string(), launch_agent_plist()};
}

std::string autostart_entry(std::string_view program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tollwick\n"
           "TryExec=" +
           platform::string_value(program) +
           "\n"
           "Exec=" +
           platform::exec_value(program) + "\n";
}

LoginItem autostart_item(platform::Platform& platform) {
    LoginItem item{platform.autostart_path(), std::nullopt, LoginItem::Kind::Autostart, platform.session_desktops()};
    if (auto program = platform.autostart_program()) item.text = autostart_entry(*program);
    return item;
}

bool login_item_enabled(const LoginItem& item) {
    if (!item.path) return false;
    if (item.kind == LoginItem::Kind::Autostart) {
        const auto entry = platform::read_desktop_entry(*item.path);
        return entry && platform::starts_at_login(*entry, item.desktops);
    }
    struct stat st {};
    return ::stat(item.path->c_str(), &st) == 0;
}

Result<void, std::string> set_login_item(const LoginItem& item, bool on) {
    if (!item.path) return err(std::string("no home folder"));
    std::error_code ec;
    if (!on) {
        // remove() reports a file that is already gone as false, not as an error.
        std::filesystem::remove(*item.path, ec);
        if (ec) return err(ec.message());
        return {};
    }
    if (!item.text) return err(std::string("this program’s own path is unknown"));
    // Folders are made 0777 before the process's mask.
    std::filesystem::create_directories(std::filesystem::path(*item.path).parent_path(), ec);
    if (ec) return err(ec.message());
    return write_file(*item.path, *item.text);
}

void login_item_section(App& app) {
    const std::string device(app.platform_values().device_word);
    theme::section_label("On this " + device, theme::MUTED);
    if (!app.login_item_on) app.login_item_on = login_item_enabled(autostart_item(app.platform()));
    const bool enabled = *app.login_item_on;
    bool clicked = false;
    theme::card({[&] { clicked = switch_row("Open Tollwick at login", enabled); }});
    if (clicked) {
        if (auto changed = set_login_item(autostart_item(app.platform()), !enabled); !changed)
            app.error = "Couldn’t change Open at login: " + changed.error();
        // Read back, so that a change that failed shows as it is.
        app.login_item_on.reset();
    }
    note_text("Tollwick only counts while it’s running, so most people leave this on.");
}

}  // namespace tollwick::views
