#include "desktop/platform/desktop_entry.h"

#include <fstream>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tollwick::platform {
namespace {

using Args = std::vector<std::string>;

TEST(DesktopEntry, ReadsTheMainGroupOnly) {
    auto e = parse_desktop_entry(
        "# comment\n"
        "[Desktop Entry]\n"
        "Name[de]=Leser\n"
        "Name = Reader\\sPro\n"
        "Name=Second\n"
        "Type=Application\r\n"
        "Exec=reader %U\n"
        "StartupWMClass=ReaderPro\n"
        "\n"
        "[Desktop Action new-window]\n"
        "Exec=reader --new\n"
        "Hidden=true\n",
        "org.example.Reader");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, "org.example.Reader");
    EXPECT_EQ(e->name, "Reader Pro");
    EXPECT_EQ(e->type, "Application");
    EXPECT_EQ(e->exec, "reader %U");
    EXPECT_EQ(e->wm_class, "ReaderPro");
    EXPECT_FALSE(e->hidden);
    EXPECT_TRUE(is_app(*e));
    EXPECT_EQ(app_id_of(*e), "readerpro");

    EXPECT_FALSE(parse_desktop_entry("[Other]\nName=x\n", "x"));
    auto link = parse_desktop_entry("[Desktop Entry]\nType=Link\nName=Site\n", "site");
    ASSERT_TRUE(link);
    EXPECT_FALSE(is_app(*link));
    EXPECT_EQ(app_id_of(*link), "site");
}

// Names and classes become app ids and labels: bytes that are not UTF-8 are replaced
// there, while Exec keeps the file name as it is.
TEST(DesktopEntry, TextThatIsNotUtf8IsRepairedButExecIsNot) {
    auto e = parse_desktop_entry("[Desktop Entry]\nType=Application\nName=Caf\xE9\nStartupWMClass=Caf\xC3\n"
                                 "Exec=/opt/caf\xE9 %U\n",
                                 "caf\xE9");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "Caf\xEF\xBF\xBD");
    EXPECT_EQ(e->wm_class, "Caf\xEF\xBF\xBD");
    EXPECT_EQ(e->id, "caf\xEF\xBF\xBD");
    EXPECT_EQ(app_id_of(*e), "caf\xEF\xBF\xBD");
    EXPECT_EQ(exec_argv(e->exec), (Args{"/opt/caf\xE9"}));
}

TEST(DesktopEntry, ExecLosesFieldCodesAndQuoting) {
    struct Case {
        std::string exec;
        std::optional<Args> argv;
    };
    const Case cases[] = {
        {"vim %F", Args{"vim"}},
        {"firefox-esr %u", Args{"firefox-esr"}},
        {"app --file=%f --icon %i", Args{"app", "--file=", "--icon"}},
        {"\"/opt/My App/run\" --x", Args{"/opt/My App/run", "--x"}},
        {R"(sh -c "echo \"hi\" \$HOME \`id\` \\")", Args{"sh", "-c", R"(echo "hi" $HOME `id` \)"}},
        {"app 100%%", Args{"app", "100%"}},
        {"app \"\" end", Args{"app", "", "end"}},
        {"app\t --a   --b ", Args{"app", "--a", "--b"}},
        {"my\\ app", Args{"my app"}},
        {"app \"unterminated", std::nullopt},
        {"%U", std::nullopt},
        {"", std::nullopt},
        {"\"\" --x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(exec_argv(c.exec), c.argv) << c.exec;
}

TEST(DesktopEntry, ExecValueStartsExactlyThatProgram) {
    EXPECT_EQ(exec_value("/usr/bin/tollwick"), "/usr/bin/tollwick");
    EXPECT_EQ(exec_value("/opt/my apps/tollwick"), "\"/opt/my apps/tollwick\"");
    for (std::string path : {"/usr/bin/tollwick", "/opt/my apps/tollwick", "/home/a\"b/$x`y\\z", "/tmp/100%/t",
                             "/tmp/new\nline\ttab", "/tmp/#1 (copy)"}) {
        auto entry = parse_desktop_entry("[Desktop Entry]\nExec=" + exec_value(path) + "\n", "tollwick");
        ASSERT_TRUE(entry) << path;
        EXPECT_EQ(exec_argv(entry->exec), Args{path}) << path;
    }
}

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string app(const std::string& name, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=run\n" + extra;
}

// Only ASCII capitals are lowered: the ids that lists and ledgers already hold keep any
// other capital as the app wrote it, so an app found again keeps its id.
TEST(LowerAscii, LowersOnlyAsciiCapitals) {
    const std::pair<std::string, std::string> cases[] = {
        {"XTerm", "xterm"},
        {"R\u00C9ADER", "r\u00C9ader"},
        {"end\xC3", "end\xC3"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lower_ascii(in), out) << in;
}

TEST(DesktopIndex, FindsEntriesByClassThenFileNameWithTheUserFirst) {
    testing::TempDir tmp;
    auto user = tmp.path() / "user";
    auto system = tmp.path() / "system";
    write(user / "my-term.desktop", app("My Terminal", "StartupWMClass=XTerm\n"));
    write(user / "gone.desktop", app("Gone", "Hidden=true\n"));
    write(system / "debian-xterm.desktop", app("XTerm", "StartupWMClass=XTerm\n"));
    write(system / "gone.desktop", app("Gone for good"));
    write(system / "org.example.Reader.desktop", app("Reader"));
    write(system / "kde4" / "viewer.desktop", app("Viewer"));
    write(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\n");
    write(system / "xterm.desktop", app("Other Terminal"));
    write(system / "lecteur.desktop", app("Lecteur", "StartupWMClass=L\u00C9CTEUR\n"));

    DesktopIndex index({user.string(), system.string(), (tmp.path() / "missing").string()});
    auto name = [&](std::string_view id) -> std::string {
        const DesktopEntry* e = index.find(id);
        return e ? e->name : "(none)";
    };
    EXPECT_EQ(name("xterm"), "My Terminal");  // the class match wins over the file name
    EXPECT_EQ(name("org.example.reader"), "Reader");
    EXPECT_EQ(name("kde4-viewer"), "Viewer");
    EXPECT_EQ(name("gone"), "(none)");  // hidden by the person's own entry
    EXPECT_EQ(name("link"), "(none)");
    EXPECT_EQ(name("XTerm"), "(none)");  // ids are lower case
    EXPECT_EQ(name("l\u00C9cteur"), "Lecteur");

    write(system / "newly-installed.desktop", app("New"));
    EXPECT_EQ(name("newly-installed"), "New");
}

}  // namespace
}  // namespace tollwick::platform
