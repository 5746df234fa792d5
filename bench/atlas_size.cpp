// Prints the font atlas's size at each scale, with no names in use and with names holding
// thousands of distinct Chinese characters, as "name value" lines:
// atlas_<percent>_<plain|chinese> <width>x<height>. No GL: the atlas is built in memory
// within 8192 a side, the bound many GL drivers take.
#include <imgui.h>

#include <cstdio>
#include <string>
#include <vector>

#include "desktop/text/fonts.h"

namespace {

std::string chinese_names() {
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

}  // namespace

int main() {
    using namespace tollwick::text;
    ImGui::CreateContext();
    const std::vector<std::string> chinese = {chinese_names()};
    for (int percent : {100, 200, 500}) {
        for (bool with_names : {false, true}) {
            use_names(with_names ? std::span<const std::string>(chinese) : std::span<const std::string>());
            install_fonts(static_cast<float>(percent) / 100, 8192);
            const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
            std::printf("atlas_%d_%s %dx%d\n", percent, with_names ? "chinese" : "plain", atlas->TexWidth,
                        atlas->TexHeight);
        }
    }
    ImGui::DestroyContext();
    return 0;
}
