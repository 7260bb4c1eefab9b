/*
 * Runs the setup window through GLFW with an OpenGL 3 renderer behind Dear ImGui. open goes
 * through library, window, context, ImGui and backends in that order, and the members record each
 * stage so the destructor can take down just what was made. GLFW's failures come through a
 * callback into shared text under a mutex, from which the error functions build their message.
 * Each frame, begin_frame turns window pixels into points, and present draws at framebuffer size
 * and swaps.
 */
#include "assistente/superficie.hpp"

#include "assets/icone.hpp"
#include "assistente/imagem.hpp"
#include "plataforma/janela.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>

namespace sms::assistente {

namespace {

constexpr const char* kTitle = "SMS Olvan - Agente da chipeira";

// GLFW reports failures through a callback; the last text is what the user gets.
std::mutex error_mutex;
// Guarded by error_mutex together with the code below, so text and code come from the same
// failure.
std::string last_glfw_error = "erro desconhecido do GLFW";
int last_glfw_code = 0;

void on_glfw_error(int code, const char* text) {
    std::lock_guard lock(error_mutex);
    last_glfw_error = text ? std::string(text) : "GLFW erro " + std::to_string(code);
    last_glfw_code = code;
}

// With no text given, the last GLFW error is used.
Error window_error(std::string_view what = {}) {
    std::lock_guard lock(error_mutex);
    return Error("não foi possível abrir a janela: " +
                 (what.empty() ? last_glfw_error : std::string(what)));
}

// The window was made but no OpenGL 3 context came with it: say so before the driver's text.
Error no_opengl3_error() {
    std::string driver;
    {
        // The lock ends with this block because window_error below takes the same mutex, which
        // cannot be locked twice by one thread.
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
    // Reads every leading digit, so "10.2" gives 1, then 10. A null text skips the loop.
    for (const GLubyte* p = text; p && *p >= '0' && *p <= '9'; ++p) {
        major = major * 10 + (*p - '0');
    }
    return major;
}

// Needs a current OpenGL context. The caller owns the returned name and deletes it.
GLuint make_texture(const RgbaImage& img) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Only level 0 is uploaded, and the default minifying filter expects mipmaps; without this
    // line the texture would be incomplete and not show the image.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 img.pixels.data());
    return tex;
}

// Everything the open window owns, torn down in reverse order.
class SuperficieOpenGL final : public Superficie {
public:
    SuperficieOpenGL() = default;
    SuperficieOpenGL(const SuperficieOpenGL&) = delete;
    SuperficieOpenGL& operator=(const SuperficieOpenGL&) = delete;
    // The texture and the renderer backend need the OpenGL context, which goes with the window, so
    // they are freed before it. Both backends keep state in the ImGui context and shut down before
    // that too. glfwTerminate comes last.
    ~SuperficieOpenGL() override {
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

    Result<> open() {
        // Set before glfwInit, which GLFW allows, so that a failure of the initialisation itself
        // leaves its text for window_error.
        glfwSetErrorCallback(on_glfw_error);
        if (!(glfw_ = glfwInit())) {
            return fail(window_error());
        }
        os::keep_input_modules_loaded();
        // A minimum rather than an exact version: the driver may give a newer context.
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
        window_ = glfwCreateWindow(static_cast<int>(kWindowWidth), static_cast<int>(kInitialHeight),
                                   kTitle, nullptr, nullptr);
        if (!window_) {
            return fail(no_opengl3_error());
        }
        glfwMakeContextCurrent(window_);
        // Checks what the driver reports, which can be read only after the context is made
        // current. "2.1 Mesa 22.3.6" gives 2 and is refused; a missing text gives 0 and is refused
        // too.
        if (const GLubyte* version = glGetString(GL_VERSION); major_version(version) < 3) {
            return fail(window_error(
                "o vídeo deste PC não oferece OpenGL 3.0 (versão " +
                std::string(version ? reinterpret_cast<const char*>(version) : "desconhecida") +
                ")"));
        }
        glfwSwapInterval(1);

        auto icon = decode_png(assets::icon_png());
        if (icon) {
            // GLFW copies the pixels during the call, and the same decoded image later becomes the
            // texture.
            GLFWimage image{icon->width, icon->height, icon->pixels.data()};
            glfwSetWindowIcon(window_, 1, &image);
        }

        create_imgui_context(pixels_per_point());
        imgui_ = true;
        // true lets the backend install its own GLFW input callbacks on this window.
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
        return {};
    }

    bool close_requested() override { return glfwWindowShouldClose(window_); }

    // Takes the horizontal scale for both directions. Callers divide by it, so a value of zero or
    // less becomes 1.
    float pixels_per_point() override {
        float x = 1, y = 1;
        glfwGetWindowContentScale(window_, &x, &y);
        return x > 0 ? x : 1.0f;
    }

    Point outer_position(float ppp) override {
        int x = 0, y = 0, left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowPos(window_, &x, &y);
        glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
        // GLFW gives the corner of the inside, so the frame is subtracted: inside at x = 108 with
        // an 8-pixel border is 100 outside, or 50 points at a scale of 2.
        return {static_cast<float>(x - left) / ppp, static_cast<float>(y - top) / ppp};
    }

    std::optional<PixelSize> monitor_size() override {
        GLFWmonitor* m = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = m ? glfwGetVideoMode(m) : nullptr;
        // Covers both having no monitor and having no video mode for it.
        if (!mode) {
            return std::nullopt;
        }
        return PixelSize{mode->width, mode->height};
    }

    void apply(const WindowRequest& r, float ppp) override {
        glfwSetWindowSize(window_, static_cast<int>(std::lround(r.width * ppp)),
                          static_cast<int>(std::lround(r.height * ppp)));
        if (r.move) {
            // The request places the outer frame; GLFW places the inside.
            int left = 0, top = 0, right = 0, bottom = 0;
            glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
            // The reverse of outer_position: 50 points at a scale of 2 is 100, plus an 8-pixel
            // border gives 108.
            glfwSetWindowPos(window_, static_cast<int>(std::lround(r.x * ppp)) + left,
                             static_cast<int>(std::lround(r.y * ppp)) + top);
        }
    }

    void fonts_changed() override {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    void begin_frame(float ppp) override {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // The toolkit works in points: display, framebuffer scale and pointer follow the monitor.
        ImGuiIO& io = ImGui::GetIO();
        int ww = 0, wh = 0, fw = 0, fh = 0;
        glfwGetWindowSize(window_, &ww, &wh);
        glfwGetFramebufferSize(window_, &fw, &fh);
        io.DisplaySize = ImVec2(static_cast<float>(ww) / ppp, static_cast<float>(wh) / ppp);
        // A window without area would divide by zero here. Otherwise 600 framebuffer pixels over
        // 400 points give 1.5.
        if (ww > 0 && wh > 0) {
            io.DisplayFramebufferScale = ImVec2(static_cast<float>(fw) / io.DisplaySize.x,
                                                static_cast<float>(fh) / io.DisplaySize.y);
        }
        // -FLT_MAX means no pointer to Dear ImGui and must pass through undivided.
        if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
            io.MousePos = ImVec2(io.MousePos.x / ppp, io.MousePos.y / ppp);
        }
    }

    // Call it after ImGui::Render, which produces the draw data. The framebuffer size is used
    // because it can differ from the window size.
    void present(ImU32 background) override {
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(window_, &fw, &fh);
        glViewport(0, 0, fw, fh);
        const ImVec4 bg = ImGui::ColorConvertU32ToFloat4(background);
        glClearColor(bg.x, bg.y, bg.z, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
    }

    ImTextureID icon() override {
        // Widens the 32-bit texture name to pointer size before the cast, and the renderer backend
        // reads it back as a name.
        return texture_ ? reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture_))
                        : nullptr;
    }

    void poll() override { glfwPollEvents(); }

    void wait(std::optional<std::chrono::duration<double>> timeout) override {
        if (timeout) {
            // Both calls also process the events that ended the wait, so no poll is needed
            // afterwards.
            glfwWaitEventsTimeout(timeout->count());
        } else {
            glfwWaitEvents();
        }
    }

    void wake() override { glfwPostEmptyEvent(); }

private:
    bool glfw_ = false;
    GLFWwindow* window_ = nullptr;
    bool imgui_ = false;
    bool platform_ = false;
    bool opengl_ = false;
    GLuint texture_ = 0;
};

} // namespace

Result<std::unique_ptr<Superficie>> open_opengl_surface() {
    auto s = std::make_unique<SuperficieOpenGL>();
    // On failure s is destroyed on the way out, which undoes the stages open had completed.
    if (auto opened = s->open(); !opened) {
        return fail(opened.error());
    }
    return s;
}

} // namespace sms::assistente
