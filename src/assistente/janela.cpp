#include "assistente/janela.hpp"

#include "assistente/dimensoes.hpp"
#include "assistente/paginas.hpp"
#include "assistente/superficie.hpp"
#include "assistente/tema.hpp"
#include "plataforma/janela.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/textos_sistema.hpp"

#include <imgui.h>

#include <chrono>
#include <cmath>
#include <string>

namespace sms::assistente {

namespace {

constexpr const char* kTitle = "SMS Olvan - Agente da chipeira";

// The assistant's loop over whichever surface opened.
class Shell {
public:
    Shell(std::unique_ptr<Superficie> surface, std::shared_ptr<Repaint> repaint)
        : surface_(std::move(surface)), repaint_(std::move(repaint)) {
        ppp_ = surface_->pixels_per_point();
        repaint_->attach([s = surface_.get()] { s->wake(); });
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell() {
        repaint_->close(); // job threads may outlive the window
    }

    void run(Environment& env) {
        AssistantState state = initial_state(env.service_state(), env.read_state(), env.now());
        int settle = 3; // auto-sized panels take a frame or two to find their height
        float last_content = -1;
        while (!surface_->close_requested()) {
            Frame f{.env = env, .now = env.now()};
            f.icon = surface_->icon();
            const float content = frame(state, f);
            if (std::fabs(content - last_content) >= 0.5f) {
                settle = std::max(settle, 1);
            }
            last_content = content;
            if (settle > 0) {
                --settle;
                surface_->poll();
                continue;
            }
            if (f.animate) {
                surface_->wait(std::chrono::duration<double>(1.0 / 60));
            } else if (f.next_frame) {
                surface_->wait(std::chrono::duration<double>(*f.next_frame));
            } else {
                surface_->wait(std::nullopt);
            }
            settle = 2; // hover and click states need a frame after the event
        }
    }

private:
    float frame(AssistantState& state, Frame& f) {
        const float ppp = surface_->pixels_per_point();
        if (ppp != ppp_) {
            // Moved to a monitor of another scale: glyphs again at its pixel size.
            ppp_ = ppp;
            build_fonts(ppp_);
            surface_->fonts_changed();
        }
        surface_->begin_frame(ppp_);
        ImGui::NewFrame();
        const float content = draw_frame(state, f);
        const Area area =
            work_area_in_points(os::desktop_work_area(), surface_->monitor_size(), ppp_);
        if (auto request = plan_window(state, area, content, surface_->outer_position(ppp_))) {
            surface_->apply(*request, ppp_);
        }
        ImGui::Render();
        surface_->present(cor::panel);
        return content;
    }

    std::unique_ptr<Superficie> surface_;
    std::shared_ptr<Repaint> repaint_;
    float ppp_ = 1;
};

} // namespace

std::string window_failure_text(std::string_view error) {
    std::string text(error);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text +
           ".\n\n"
           "O assistente precisa de OpenGL 3.0 ou de Direct3D 11, que vêm do driver de vídeo do "
           "PC (em máquina virtual sem 3D ou em acesso remoto eles podem faltar).\n\n" +
           std::string(os::host_texts().without_window);
}

Result<> run_window(Environment env, std::shared_ptr<Repaint> repaint) {
    auto surface = open_surface(os::get_env(kForceD3D11Variable) == "1", open_opengl_surface,
                                open_d3d11_surface);
    if (!surface) {
        return fail(surface.error());
    }
    Shell shell(std::move(*surface), std::move(repaint));
    shell.run(env);
    return {};
}

Result<> open_window() {
    auto repaint = std::make_shared<Repaint>();
    auto shown = run_window(real_environment(repaint), repaint);
    if (!shown) {
        // Opened by a double click there is no console for the error: say it in a box too.
        os::show_error_box(kTitle, window_failure_text(shown.error().message));
    }
    return shown;
}

} // namespace sms::assistente
