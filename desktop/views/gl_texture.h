// Textures for ImGui's OpenGL 3 renderer, made on the thread whose GL context is current.
#pragma once

#include <cstdint>
#include <span>

#include <imgui.h>

namespace tollwick::theme {

// A square RGBA texture of `size` pixels: linear filtering, clamped edges, no mipmaps.
ImTextureID gl_texture(std::span<const std::uint8_t> rgba, std::uint32_t size);

}  // namespace tollwick::theme
