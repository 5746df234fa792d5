// A system font file as the program reads it for the characters of a name: fontconfig
// lists a font in a folder of this process's own, then each input is written over that
// file, as a file rewritten since fontconfig listed it, and the atlas is baked with the
// name in use (the file read, the face opened, the characters looked up, the glyphs
// rasterised).
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/text/fonts.h"
#include "fuzz.h"

using namespace tollwick;

namespace {

namespace fs = std::filesystem;

// Hebrew, Arabic, Georgian, Armenian and Braille, which Inter lacks and DejaVu Sans has.
const std::vector<std::string> names = {"\u05E9\u05DC\u05D5\u05DD \u0639\u0631\u0628\u064A",
                                        "\u10E5\u10D0\u10E0\u10D7 \u0540\u0561\u0575 \u2813"};

struct Folder {
    fs::path dir;
    fs::path font;
    Folder() {
        dir = fs::path(fuzz::scratch("fonts") + ".d");
        font = dir / "fonts" / "font.ttf";
        fs::create_directories(font.parent_path());
        // Listed while it is DejaVu Sans: fontconfig keeps its characters for the file.
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", font, fs::copy_options::overwrite_existing);
        const fs::path conf = dir / "fonts.conf";
        std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << font.parent_path().string()
                            << "</dir><cachedir>" << (dir / "cache").string() << "</cachedir></fontconfig>\n";
        ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        ImGui::CreateContext();
        text::use_names(names);
        // The first baking has fontconfig list the folder.
        text::install_fonts(1);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    fuzz::put(folder.font.string(), fuzz::text(data, size));
    text::install_fonts(1);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    fuzz::check(atlas->IsBuilt() && atlas->TexWidth > 0 && atlas->TexHeight > 0, "the atlas is built");
    fuzz::check(text::font(text::Family::Proportional, 15)->FindGlyphNoFallback(U'A') != nullptr,
                "the screens' own characters are baked");
    return 0;
}
