#pragma once
// What the setup window is drawn on: a window of the OS with a renderer behind Dear ImGui.
// OpenGL 3 through GLFW everywhere; on Windows also Direct3D 11 through the Win32 and DX11
// backends, for Remote Desktop and the basic display adapter, where OpenGL stops at 1.1.
// Each surface owns the Dear ImGui context it made, with the theme and the fonts applied.

#include "assistente/dimensoes.hpp"
#include "plataforma/erro.hpp"

#include <imgui.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace sms::assistente {

class Superficie {
public:
    virtual ~Superficie() = default;

    virtual bool close_requested() = 0;
    virtual float pixels_per_point() = 0;
    // Outer top-left corner in points, as the window system has it now.
    virtual Point outer_position(float ppp) = 0;
    virtual std::optional<PixelSize> monitor_size() = 0;
    virtual void apply(const WindowRequest& r, float ppp) = 0;
    // After build_fonts: the atlas goes to the renderer again.
    virtual void fonts_changed() = 0;
    // The backends' new frame, then display, framebuffer scale and pointer in points.
    virtual void begin_frame(float ppp) = 0;
    // Renders ImGui's draw data over the panel colour and shows it.
    virtual void present(ImU32 background) = 0;
    // The product icon as a texture of this renderer; nullptr when it could not be made.
    virtual ImTextureID icon() = 0;
    // Handles the pending events; waits for one first, at most `timeout` when given.
    virtual void poll() = 0;
    virtual void wait(std::optional<std::chrono::duration<double>> timeout) = 0;
    // Safe from any thread while the surface lives: makes wait() return.
    virtual void wake() = 0;
};

using AbreSuperficie = std::function<Result<std::unique_ptr<Superficie>>()>;

// The GLFW window with an OpenGL 3.0 context; its error says when the video offers less.
Result<std::unique_ptr<Superficie>> open_opengl_surface();
// Windows: a Win32 window with Direct3D 11, the hardware driver first, then WARP (the software
// rasteriser). Elsewhere: nullptr, there is no such renderer to try.
Result<std::unique_ptr<Superficie>> open_d3d11_surface();

// The environment variable that skips OpenGL and opens Direct3D 11 at once, as Remote Desktop
// would, so that path can be seen on any machine: SMS_JANELA_D3D11=1.
inline constexpr const char* kForceD3D11Variable = "SMS_JANELA_D3D11";

// OpenGL first, then Direct3D 11 (unless forced to it). When both fail: OpenGL's error, with
// Direct3D's as its cause; when forced and it fails (or there is none), Direct3D's own error.
Result<std::unique_ptr<Superficie>> open_surface(bool force_d3d11, const AbreSuperficie& opengl,
                                                 const AbreSuperficie& d3d11);

// Shared by both surfaces once their window exists: the context, no files, theme, fonts.
void create_imgui_context(float pixels_per_point);

} // namespace sms::assistente
