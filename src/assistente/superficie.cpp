/*
 * Chooses the renderer for the window by calling the openers it is given, the second only when the
 * first fails or is skipped, and prepares the Dear ImGui context that a surface then draws with.
 */
#include "assistente/superficie.hpp"

#include "assistente/tema.hpp"

namespace sms::assistente {

Result<std::unique_ptr<Superficie>> open_surface(bool force_d3d11, const AbreSuperficie& opengl,
                                                 const AbreSuperficie& d3d11) {
    if (force_d3d11) {
        auto d3d = d3d11();
        if (d3d && !*d3d) {
            return fail(
                Error("não foi possível abrir a janela: Direct3D 11 só existe no Windows (" +
                      std::string(kForceD3D11Variable) + ")"));
        }
        return d3d;
    }
    auto gl = opengl();
    if (gl) {
        return gl;
    }
    auto d3d = d3d11();
    if (d3d && *d3d) {
        return d3d;
    }
    if (!d3d) {
        Error e = gl.error();
        std::string why = d3d.error().message;
        // Flattens the second error into one line: message A with causes B and C becomes "A: B:
        // C".
        for (const auto& c : d3d.error().causes) {
            why += ": " + c;
        }
        e.causes.push_back("Direct3D 11 também falhou: " + why);
        return fail(std::move(e));
    }
    // Direct3D gave a null surface rather than an error, so OpenGL's error goes back alone.
    return gl;
}

void create_imgui_context(float pixels_per_point) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Null names stop Dear ImGui from reading or writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    apply_theme(ImGui::GetStyle());
    build_fonts(pixels_per_point);
}

} // namespace sms::assistente
