#include "desktop/platform/desktop_entry.h"

#include <fstream>
#include <gtest/gtest.h>

#include "support/env_var.h"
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

// The name is the one the desktop's menus show, which read the languages as GLib does:
// LANGUAGE's list when it is set and not empty, else LC_ALL, else LC_MESSAGES, else LANG
// (the first set and not empty; a C locale is no exception), each language tried as
// lang_COUNTRY@MODIFIER, lang@MODIFIER, lang_COUNTRY, lang, then Name. Locales and keys of
// any shape give a name; none of them needs to be generated on this system.
TEST(DesktopEntry, NameIsInThePersonsLanguage) {
    const std::string huge(100000, 'x');
    const std::string volume =
        "[Desktop Entry]\nType=Application\nExec=pavucontrol\n"
        "Name[]=Empty brackets\n"
        "Name[de=Unterminated\n"
        "Name[" + huge + "]=Huge\n"
        "Name[de]=Lautst\u00e4rkeregler\n"
        "Name[de]=Second German\n"
        "Name=Volume Control\n"
        "Name[de_AT]=Lautst\u00e4rke\n"
        "Name[de@euro]=Lautst\u00e4rke (Euro)\n"
        "Name[sr]=\u041a\u043e\u043d\u0442\u0440\u043e\u043b\u0430\n"
        "Name[sr@latin]=Kontrola\n"
        "Name[pt]=Controlo do volume\n"
        "Name[pt_BR]=Controle de volume\n"
        "Name[ja_JP.eucJP]=\u97f3\u91cf\n"
        "Name[fr]=\n"
        "Name[fr_CA]=Volume (Canada)\n";
    // Translations only, and a translation of bytes that are not UTF-8.
    const std::string untitled = "[Desktop Entry]\nType=Application\nExec=run\nName[de]=Leser\nName[pl]=Czytnik\xff\n";
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const std::string& entry;
        std::string name;
        const char* language = nullptr;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, volume, "Volume Control"},
        {"", "", "", volume, "Volume Control", ""},
        {nullptr, nullptr, "C", volume, "Volume Control"},
        {nullptr, nullptr, "POSIX", volume, "Volume Control"},
        {nullptr, nullptr, "C.UTF-8", volume, "Volume Control"},
        {nullptr, nullptr, "xx_YY.UTF-8", volume, "Volume Control"},  // no such language
        {nullptr, nullptr, "de_DE.UTF-8", volume, "Lautst\u00e4rkeregler"},  // the first de counts
        {nullptr, nullptr, "de_AT.UTF-8", volume, "Lautst\u00e4rke"},
        {nullptr, nullptr, "de", volume, "Lautst\u00e4rkeregler"},
        // The modifier outranks the country.
        {nullptr, nullptr, "de_DE.UTF-8@euro", volume, "Lautst\u00e4rke (Euro)"},
        {nullptr, nullptr, "de_AT.UTF-8@euro", volume, "Lautst\u00e4rke (Euro)"},
        {nullptr, nullptr, "sr_RS@latin", volume, "Kontrola"},
        {nullptr, nullptr, "sr_RS.UTF-8", volume, "\u041a\u043e\u043d\u0442\u0440\u043e\u043b\u0430"},
        {nullptr, nullptr, "pt_BR.UTF-8", volume, "Controle de volume"},
        {nullptr, nullptr, "pt_PT", volume, "Controlo do volume"},
        {nullptr, nullptr, "ja_JP.UTF-8", volume, "\u97f3\u91cf"},  // the key's encoding counts for nothing
        {nullptr, nullptr, "fr_FR.UTF-8", volume, "Volume Control"},   // an empty translation is none
        {nullptr, nullptr, "fr_CA", volume, "Volume (Canada)"},
        {"pt_BR.UTF-8", "sr_RS@latin", "de_DE.UTF-8", volume, "Controle de volume"},
        {"", "sr_RS@latin", "de_DE.UTF-8", volume, "Kontrola"},
        {nullptr, "", "de_DE.UTF-8", volume, "Lautst\u00e4rkeregler"},
        {nullptr, "C", "de_DE.UTF-8", volume, "Volume Control"},  // the first one set decides
        {nullptr, nullptr, huge.c_str(), volume, "Huge"},
        {nullptr, nullptr, "@@..__@", volume, "Volume Control"},
        {nullptr, nullptr, "de_DE:en_US", volume, "Lautst\u00e4rkeregler"},
        {nullptr, nullptr, "\xff\xfe_\x01.\n@", volume, "Volume Control"},
        {nullptr, nullptr, "_DE@euro", volume, "Volume Control"},
        {nullptr, nullptr, "de_DE.UTF-8", untitled, "Leser"},
        {nullptr, nullptr, "pl_PL.UTF-8", untitled, "Czytnik\uFFFD"},
        {nullptr, nullptr, "en_GB.UTF-8", untitled, ""},
        // LANGUAGE's languages, each matched as a locale is, in order.
        {nullptr, nullptr, "en_US.UTF-8", volume, "Lautst\u00e4rkeregler", "de"},
        {"en_US.UTF-8", nullptr, nullptr, volume, "Lautst\u00e4rke", "de_AT"},
        {nullptr, nullptr, "de_DE.UTF-8", volume, "Kontrola", "sr@latin:de"},
        {nullptr, nullptr, "en_US.UTF-8", volume, "Controle de volume", "pt_BR:pt"},
        {nullptr, nullptr, "de_DE.UTF-8", volume, "Controlo do volume", "xx:pt_PT:de"},  // unknown ones pass
        {nullptr, nullptr, "en_US.UTF-8", volume, "Volume (Canada)", "fr:fr_CA"},      // fr's is empty
        {nullptr, nullptr, "en_US.UTF-8", untitled, "Czytnik\uFFFD", "en:pl:de"},
        {nullptr, nullptr, "en_US.UTF-8", volume, "Lautst\u00e4rkeregler", "C:de"},
        // LANGUAGE alone: nothing of the locale is added to it, whatever the locale.
        {nullptr, nullptr, "de_DE.UTF-8", volume, "Volume Control", "xx:yy_ZZ"},
        {nullptr, nullptr, "de_DE.UTF-8", volume, "Volume Control", ":"},
        {nullptr, nullptr, "de_DE.UTF-8", volume, "Volume Control", ":::C::"},
        {"de_DE.UTF-8", nullptr, nullptr, volume, "Volume Control", "C"},
        {nullptr, nullptr, "C", volume, "Lautst\u00e4rkeregler", "de"},
        {"POSIX", nullptr, "en_US.UTF-8", volume, "Lautst\u00e4rkeregler", "de"},
        {nullptr, nullptr, nullptr, volume, "Lautst\u00e4rkeregler", "de"},
        // An empty one counts as unset.
        {nullptr, nullptr, "de_DE.UTF-8", volume, "Lautst\u00e4rkeregler", ""},
    };
    for (const Case& c : cases) {
        testing::EnvVar all("LC_ALL", c.lc_all);
        testing::EnvVar messages("LC_MESSAGES", c.lc_messages);
        testing::EnvVar lang("LANG", c.lang);
        testing::EnvVar language("LANGUAGE", c.language);
        auto e = parse_desktop_entry(c.entry, "pavucontrol", name_locales());
        ASSERT_TRUE(e);
        const std::string shown = std::string(c.lang ? c.lang : "(unset)").substr(0, 40);
        EXPECT_EQ(e->name, c.name) << (c.lc_all ? c.lc_all : "(unset)") << " / "
                                   << (c.lc_messages ? c.lc_messages : "(unset)") << " / " << shown
                                   << " / LANGUAGE " << (c.language ? c.language : "(unset)");
        EXPECT_EQ(e->exec, c.entry == volume ? "pavucontrol" : "run");
    }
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
