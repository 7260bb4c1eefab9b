#include "assistente/janela.hpp"

#include "assets/icone.hpp"
#include "assistente/dimensoes.hpp"
#include "assistente/imagem.hpp"
#include "assistente/paginas.hpp"
#include "assistente/tema.hpp"
#include "plataforma/janela.hpp"
#include "plataforma/textos_sistema.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>

namespace sms::assistente {

namespace {

constexpr const char* kTitle = "SMS Olvan - Agente da chipeira";

// GLFW reports failures through a callback; the last text is what the user gets.
std::mutex error_mutex;
std::string last_glfw_error = "erro desconhecido do GLFW";
int last_glfw_code = 0;

void on_glfw_error(int code, const char* text) {
    std::lock_guard lock(error_mutex);
    last_glfw_error = text ? std::string(text) : "GLFW erro " + std::to_string(code);
    last_glfw_code = code;
}

Error window_error(std::string_view what = {}) {
    std::lock_guard lock(error_mutex);
    return Error("não foi possível abrir a janela: " +
                 (what.empty() ? last_glfw_error : std::string(what)));
}

// The window was made but no OpenGL 3 context came with it: say so before the driver's text.
Error no_opengl3_error() {
    std::string driver;
    {
        std::lock_guard lock(error_mutex);
        if (last_glfw_code != GLFW_VERSION_UNAVAILABLE && last_glfw_code != GLFW_API_UNAVAILABLE) {
            driver = last_glfw_error;
        } else {
            driver = "o vídeo deste PC não oferece OpenGL 3.0 (" + last_glfw_error + ")";
        }
    }
    return window_error(driver);
}

// "2.1 Mesa 22.3.6" -> 2; 0 when the text is missing or does not start with a number.
int major_version(const GLubyte* text) {
    int major = 0;
    for (const GLubyte* p = text; p && *p >= '0' && *p <= '9'; ++p) {
        major = major * 10 + (*p - '0');
    }
    return major;
}

// Outer top-left corner in points, as the window system has it now.
Point outer_position(GLFWwindow* w, float ppp) {
    int x = 0, y = 0, left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowPos(w, &x, &y);
    glfwGetWindowFrameSize(w, &left, &top, &right, &bottom);
    return {static_cast<float>(x - left) / ppp, static_cast<float>(y - top) / ppp};
}

float pixels_per_point(GLFWwindow* w) {
    float x = 1, y = 1;
    glfwGetWindowContentScale(w, &x, &y);
    return x > 0 ? x : 1.0f;
}

std::optional<PixelSize> monitor_size() {
    GLFWmonitor* m = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = m ? glfwGetVideoMode(m) : nullptr;
    if (!mode) {
        return std::nullopt;
    }
    return PixelSize{mode->width, mode->height};
}

// The toolkit works in points: display, framebuffer scale and pointer follow the monitor.
void use_points(GLFWwindow* w, float ppp) {
    ImGuiIO& io = ImGui::GetIO();
    int ww = 0, wh = 0, fw = 0, fh = 0;
    glfwGetWindowSize(w, &ww, &wh);
    glfwGetFramebufferSize(w, &fw, &fh);
    io.DisplaySize = ImVec2(static_cast<float>(ww) / ppp, static_cast<float>(wh) / ppp);
    if (ww > 0 && wh > 0) {
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(fw) / io.DisplaySize.x,
                                            static_cast<float>(fh) / io.DisplaySize.y);
    }
    if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
        io.MousePos = ImVec2(io.MousePos.x / ppp, io.MousePos.y / ppp);
    }
}

void apply(GLFWwindow* w, const WindowRequest& r, float ppp) {
    glfwSetWindowSize(w, static_cast<int>(std::lround(r.width * ppp)),
                      static_cast<int>(std::lround(r.height * ppp)));
    if (r.move) {
        // The request places the outer frame; GLFW places the inside.
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(w, &left, &top, &right, &bottom);
        glfwSetWindowPos(w, static_cast<int>(std::lround(r.x * ppp)) + left,
                         static_cast<int>(std::lround(r.y * ppp)) + top);
    }
}

GLuint make_texture(const RgbaImage& img) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 img.pixels.data());
    return tex;
}

// Everything the open window owns, torn down in reverse order.
class Shell {
public:
    Shell() = default;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell() {
        if (repaint_) {
            repaint_->close(); // job threads may outlive the window
        }
        if (texture_) {
            glDeleteTextures(1, &texture_);
        }
        if (opengl_) {
            ImGui_ImplOpenGL3_Shutdown();
        }
        if (platform_) {
            ImGui_ImplGlfw_Shutdown();
        }
        if (imgui_) {
            ImGui::DestroyContext();
        }
        if (window_) {
            glfwDestroyWindow(window_);
        }
        if (glfw_) {
            glfwTerminate();
        }
    }

    Result<> open(std::shared_ptr<Repaint> repaint) {
        glfwSetErrorCallback(on_glfw_error);
        if (!(glfw_ = glfwInit())) {
            return fail(window_error());
        }
        os::keep_input_modules_loaded();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
        window_ = glfwCreateWindow(static_cast<int>(kWindowWidth), static_cast<int>(kInitialHeight),
                                   kTitle, nullptr, nullptr);
        if (!window_) {
            return fail(no_opengl3_error());
        }
        glfwMakeContextCurrent(window_);
        if (const GLubyte* version = glGetString(GL_VERSION); major_version(version) < 3) {
            return fail(window_error(
                "o vídeo deste PC não oferece OpenGL 3.0 (versão " +
                std::string(version ? reinterpret_cast<const char*>(version) : "desconhecida") +
                ")"));
        }
        glfwSwapInterval(1);

        auto icon = decode_png(assets::icon_png());
        if (icon) {
            GLFWimage image{icon->width, icon->height, icon->pixels.data()};
            glfwSetWindowIcon(window_, 1, &image);
        }

        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        imgui_ = true;
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        apply_theme(ImGui::GetStyle());
        ppp_ = pixels_per_point(window_);
        build_fonts(ppp_);
        if (!(platform_ = ImGui_ImplGlfw_InitForOpenGL(window_, true))) {
            return fail(window_error("o GLFW não aceitou a interface"));
        }
        if (!(opengl_ = ImGui_ImplOpenGL3_Init("#version 130"))) {
            return fail(window_error("OpenGL 3 indisponível"));
        }
        os::use_dark_title_bar();
        if (icon) {
            texture_ = make_texture(*icon);
        }

        repaint_ = std::move(repaint);
        repaint_->attach([] { glfwPostEmptyEvent(); });
        return {};
    }

    void run(Environment& env) {
        AssistantState state = initial_state(env.service_state(), env.read_state(), env.now());
        int settle = 3; // auto-sized panels take a frame or two to find their height
        float last_content = -1;
        while (!glfwWindowShouldClose(window_)) {
            Frame f{.env = env, .now = env.now()};
            if (texture_) {
                f.icon = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture_));
            }
            const float content = frame(state, f);
            if (std::fabs(content - last_content) >= 0.5f) {
                settle = std::max(settle, 1);
            }
            last_content = content;
            if (settle > 0) {
                --settle;
                glfwPollEvents();
                continue;
            }
            if (f.animate) {
                glfwWaitEventsTimeout(1.0 / 60);
            } else if (f.next_frame) {
                glfwWaitEventsTimeout(std::chrono::duration<double>(*f.next_frame).count());
            } else {
                glfwWaitEvents();
            }
            settle = 2; // hover and click states need a frame after the event
        }
    }

private:
    float frame(AssistantState& state, Frame& f) {
        const float ppp = pixels_per_point(window_);
        if (ppp != ppp_) {
            // Moved to a monitor of another scale: glyphs again at its pixel size.
            ppp_ = ppp;
            build_fonts(ppp_);
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        use_points(window_, ppp_);
        ImGui::NewFrame();
        const float content = draw_frame(state, f);
        const Area area = work_area_in_points(os::desktop_work_area(), monitor_size(), ppp_);
        if (auto request = plan_window(state, area, content, outer_position(window_, ppp_))) {
            apply(window_, *request, ppp_);
        }
        ImGui::Render();
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(window_, &fw, &fh);
        glViewport(0, 0, fw, fh);
        const ImVec4 bg = ImGui::ColorConvertU32ToFloat4(cor::panel);
        glClearColor(bg.x, bg.y, bg.z, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
        return content;
    }

    bool glfw_ = false;
    GLFWwindow* window_ = nullptr;
    bool imgui_ = false;
    bool platform_ = false;
    bool opengl_ = false;
    GLuint texture_ = 0;
    float ppp_ = 1;
    std::shared_ptr<Repaint> repaint_;
};

} // namespace

std::string window_failure_text(std::string_view error) {
    std::string text(error);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text +
           ".\n\n"
           "O assistente precisa de OpenGL 3.0 ou superior, que vem do driver de vídeo do PC "
           "(em máquina virtual sem 3D ou em acesso remoto ele pode faltar).\n\n" +
           std::string(os::host_texts().without_window);
}

Result<> run_window(Environment env, std::shared_ptr<Repaint> repaint) {
    Shell shell;
    if (auto opened = shell.open(std::move(repaint)); !opened) {
        return opened;
    }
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
