/*
 * Runs the setup window on plain Win32 with Direct3D 11 behind Dear ImGui. open builds everything
 * in stages, and flags and null pointers record how far it got, so the destructor can undo a
 * partial start. Window messages arrive in procedure, which only notes a new size or a close
 * request; begin_frame and close_requested pick these up later. A frame is begin_frame, then the
 * caller's ImGui work, then present. Callers work in points, while Windows and the swap chain work
 * in pixels, so values are converted at this border.
 */
#include "assistente/superficie.hpp"

#include "assets/icone.hpp"
#include "assistente/d3d11_drivers.hpp"
#include "assistente/imagem.hpp"
#include "plataforma/janela.hpp"

#include <windows.h>

#include <d3d11.h>

#include <backends/imgui_impl_dx11.h>
#include <backends/imgui_impl_win32.h>

#include <cfloat>
#include <cmath>

// The backend's header leaves this declaration to the program (it would need windows.h).
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam,
                                                             LPARAM lParam);

namespace sms::assistente {

namespace {

constexpr const wchar_t* kTitle = L"SMS Olvan - Agente da chipeira";
constexpr const wchar_t* kClass = L"SmsOlvanAssistenteD3D11";
// Used both to create the window and to compute its frame in resize_client; if the two differed,
// the inside would come out the wrong size.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
// The executable's icon resource (ICON 1 in its resource script).
constexpr WORD kIconResource = 1;

// Nulls the caller's pointer through the reference, so a second release does nothing and the COM
// reference is dropped once.
template <class T> void release(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

Error window_error(std::string_view what) {
    return Error("não foi possível abrir a janela: " + std::string(what));
}

// Call it straight after the failing function, since another Win32 call may replace the code
// GetLastError returns.
Error last_window_error(std::string_view call) {
    return window_error(std::string(call) + " falhou (erro " + std::to_string(GetLastError()) +
                        ")");
}

class SuperficieD3D11 final : public Superficie {
public:
    SuperficieD3D11() = default;
    SuperficieD3D11(const SuperficieD3D11&) = delete;
    SuperficieD3D11& operator=(const SuperficieD3D11&) = delete;
    // Goes from the last thing made to the first. The backends keep their state in the ImGui
    // context, so they shut down before it is destroyed, and the window class can be unregistered
    // only once its window is gone.
    ~SuperficieD3D11() override {
        release(icon_);
        if (renderer_) {
            ImGui_ImplDX11_Shutdown();
        }
        if (platform_) {
            ImGui_ImplWin32_Shutdown();
        }
        if (imgui_) {
            ImGui::DestroyContext();
        }
        release(target_);
        release(swap_chain_);
        release(context_);
        release(device_);
        if (hwnd_) {
            // DestroyWindow still sends messages to procedure. With the pointer cleared they find
            // no object, so they cannot reach the backend handler after its context is gone.
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
        if (registered_) {
            UnregisterClassW(kClass, GetModuleHandleW(nullptr));
        }
    }

    Result<> open() {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_CLASSDC;
        wc.lpfnWndProc = &SuperficieD3D11::procedure;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                                 IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                 GetSystemMetrics(SM_CYICON), 0));
        wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                                   IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), 0));
        wc.lpszClassName = kClass;
        // The flag is set inside the test, so the destructor unregisters the class only if this
        // registration succeeded.
        if (!(registered_ = RegisterClassExW(&wc) != 0)) {
            return fail(last_window_error("RegisterClassExW"));
        }
        // Hidden until it has its size for the monitor's scale, as the OpenGL window is.
        hwnd_ = CreateWindowExW(kExStyle, kClass, kTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                static_cast<int>(kWindowWidth), static_cast<int>(kInitialHeight),
                                nullptr, nullptr, instance, this);
        if (!hwnd_) {
            return fail(last_window_error("CreateWindowExW"));
        }
        // The scale can be read only once the window exists, so it is created at a provisional
        // size and then resized: at 1.5, a width of 400 points becomes 600 pixels.
        const float ppp = pixels_per_point();
        resize_client(kWindowWidth * ppp, kInitialHeight * ppp, nullptr);

        // The window already has its size here, because the swap chain description leaves width
        // and height at zero and so takes them from the window.
        auto device = first_working_driver([this](int driver) { return create_device(driver); });
        if (!device) {
            return fail(window_error(device.error().message));
        }
        if (!make_target()) {
            return fail(window_error("Direct3D 11 não deu o quadro da janela"));
        }

        create_imgui_context(ppp);
        imgui_ = true;
        if (!(platform_ = ImGui_ImplWin32_Init(hwnd_))) {
            return fail(window_error("o Win32 não aceitou a interface"));
        }
        os::keep_input_modules_loaded(); // the Win32 backend loads XInput too
        if (!(renderer_ = ImGui_ImplDX11_Init(device_, context_))) {
            return fail(window_error("Direct3D 11 não aceitou a interface"));
        }
        // The icon is optional: if the PNG does not decode, icon_ stays null and the window still
        // opens.
        if (auto img = decode_png(assets::icon_png())) {
            icon_ = make_texture(*img);
        }
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        UpdateWindow(hwnd_);
        os::use_dark_title_bar();
        return {};
    }

    bool close_requested() override { return closed_; }

    // 1.0 is 96 DPI, so 144 DPI gives 1.5. Callers divide by the result, hence the fallback to 1
    // for anything not above zero.
    float pixels_per_point() override {
        const float s = ImGui_ImplWin32_GetDpiScaleForHwnd(hwnd_);
        return s > 0 ? s : 1.0f;
    }

    Point outer_position(float ppp) override {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        return {static_cast<float>(r.left) / ppp, static_cast<float>(r.top) / ppp};
    }

    // The primary monitor holds the point (0, 0). The size is the whole screen in pixels, taskbar
    // included.
    std::optional<PixelSize> monitor_size() override {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (!GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi)) {
            return std::nullopt;
        }
        return PixelSize{static_cast<int>(mi.rcMonitor.right - mi.rcMonitor.left),
                         static_cast<int>(mi.rcMonitor.bottom - mi.rcMonitor.top)};
    }

    // Position and size come in points: x = 100 at a scale of 1.5 puts the outer frame at pixel
    // 150. Without r.move the window stays where it is.
    void apply(const WindowRequest& r, float ppp) override {
        POINT at{static_cast<LONG>(std::lround(r.x * ppp)),
                 static_cast<LONG>(std::lround(r.y * ppp))};
        resize_client(r.width * ppp, r.height * ppp, r.move ? &at : nullptr);
    }

    void fonts_changed() override {
        // The backend makes its font texture with its other objects.
        ImGui_ImplDX11_InvalidateDeviceObjects();
        ImGui_ImplDX11_CreateDeviceObjects();
    }

    void begin_frame(float ppp) override {
        // Applies the last size WM_SIZE left, once per frame however many arrived. The target view
        // refers to the old back buffer, and ResizeBuffers fails while such a reference is held,
        // so it is released first and made again after. Zero buffers and DXGI_FORMAT_UNKNOWN keep
        // the present count and format.
        if (resize_width_ != 0 && resize_height_ != 0) {
            release(target_);
            swap_chain_->ResizeBuffers(0, resize_width_, resize_height_, DXGI_FORMAT_UNKNOWN, 0);
            resize_width_ = resize_height_ = 0;
            make_target();
        }
        ImGui_ImplDX11_NewFrame();
        ImGui_ImplWin32_NewFrame();
        // The backend gives pixels; the assistant works in points, as on the OpenGL window.
        ImGuiIO& io = ImGui::GetIO();
        // These values must be in place before ImGui::NewFrame, which is left to the caller. A
        // 600-pixel width at 1.5 becomes 400 points.
        io.DisplaySize = ImVec2(io.DisplaySize.x / ppp, io.DisplaySize.y / ppp);
        io.DisplayFramebufferScale = ImVec2(ppp, ppp);
        // -FLT_MAX is Dear ImGui's mark for no pointer; divided by the scale it would no longer be
        // recognised.
        if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
            io.MousePos = ImVec2(io.MousePos.x / ppp, io.MousePos.y / ppp);
        }
    }

    // Needs ImGui::Render to have run for this frame, since GetDrawData gives null without it.
    void present(ImU32 background) override {
        ImDrawData* data = ImGui::GetDrawData();
        to_pixels(data);
        const ImVec4 bg = ImGui::ColorConvertU32ToFloat4(background);
        const float clear[4] = {bg.x, bg.y, bg.z, 1};
        context_->OMSetRenderTargets(1, &target_, nullptr);
        // target_ is null if it could not be remade after a resize; clearing is then skipped, as
        // it needs a view.
        if (target_) {
            context_->ClearRenderTargetView(target_, clear);
        }
        ImGui_ImplDX11_RenderDrawData(data);
        swap_chain_->Present(1, 0); // with vsync, as the OpenGL window
    }

    ImTextureID icon() override { return icon_; }

    void poll() override { pump(); }

    void wait(std::optional<std::chrono::duration<double>> timeout) override {
        DWORD ms = INFINITE;
        if (timeout) {
            // Rounds up so a short remainder still sleeps: 0.0004 s becomes 1 ms, not 0, which
            // would return at once. Negative times become 0.
            ms = static_cast<DWORD>(std::max(0.0, std::ceil(timeout->count() * 1000)));
        }
        // MWMO_INPUTAVAILABLE also returns for input that was already in the queue but not yet
        // removed; without it, such a message could wait for the next one.
        MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        pump();
    }

    // WM_NULL asks for nothing; being posted to the queue is enough to end the wait.
    void wake() override { PostMessageW(hwnd_, WM_NULL, 0, 0); }

private:
    static LRESULT CALLBACK procedure(HWND h, UINT msg, WPARAM w, LPARAM l) {
        // CreateWindowExW sends messages before it returns. The object's address, passed as its
        // last argument, is stored here so later messages can find it.
        if (msg == WM_NCCREATE) {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(l);
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<SuperficieD3D11*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        // The backend handler needs its ImGui state, so messages that come before
        // ImGui_ImplWin32_Init has succeeded skip it.
        if (self && self->platform_ && ImGui_ImplWin32_WndProcHandler(h, msg, w, l)) {
            return 1;
        }
        switch (msg) {
        case WM_SIZE:
            // Only recorded here; the buffers change in begin_frame, between frames. Minimising is
            // ignored, so the buffers keep their last size.
            if (self && w != SIZE_MINIMIZED) {
                self->resize_width_ = LOWORD(l);
                self->resize_height_ = HIWORD(l);
            }
            return 0;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of this value itself, so they are masked off before
            // comparing.
            if ((w & 0xFFF0) == SC_KEYMENU) {
                return 0; // Alt alone must not freeze the window in the menu loop
            }
            break;
        case WM_CLOSE:
            if (self) {
                self->closed_ = true;
            }
            // Returning without DefWindowProcW keeps the window alive; the caller sees
            // close_requested and the destructor destroys it.
            return 0;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: take the size Windows suggests for it.
            const auto* r = reinterpret_cast<const RECT*>(l);
            SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        default:
            break;
        }
        return DefWindowProcW(h, msg, w, l);
    }

    void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    // The inside `width` × `height` pixels; the outer frame at `outer` when given.
    void resize_client(float width, float height, const POINT* outer) {
        RECT r{0, 0, static_cast<LONG>(std::lround(width)), static_cast<LONG>(std::lround(height))};
        // Grows the rectangle outwards by the frame, so left and top may turn negative and only
        // the differences count: with 8-pixel sides, 0..400 becomes -8..408, which is 416 wide.
        AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
        UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
        if (!outer) {
            flags |= SWP_NOMOVE;
        }
        SetWindowPos(hwnd_, nullptr, outer ? outer->x : 0, outer ? outer->y : 0, r.right - r.left,
                     r.bottom - r.top, flags);
    }

    // May run once per driver, so it first drops what an earlier try left; otherwise the new
    // pointers would overwrite references still held. Returns the HRESULT for first_working_driver
    // to judge.
    std::int32_t create_device(int driver) {
        release(swap_chain_);
        release(context_);
        release(device_);
        DXGI_SWAP_CHAIN_DESC sd{};
        sd.BufferCount = 2;
        sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        sd.OutputWindow = hwnd_;
        sd.SampleDesc.Count = 1;
        sd.Windowed = TRUE;
        sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        // The backend's shaders are vs_4_0/ps_4_0: feature level 10_0 at least.
        const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                            D3D_FEATURE_LEVEL_10_0};
        D3D_FEATURE_LEVEL got{};
        return D3D11CreateDeviceAndSwapChain(nullptr, static_cast<D3D_DRIVER_TYPE>(driver), nullptr,
                                             0, levels, static_cast<UINT>(std::size(levels)),
                                             D3D11_SDK_VERSION, &sd, &swap_chain_, &device_, &got,
                                             &context_);
    }

    // Needs target_ released beforehand, because the new view is written over it. open treats
    // false as fatal, while begin_frame carries on without a target.
    bool make_target() {
        ID3D11Texture2D* back = nullptr;
        if (FAILED(swap_chain_->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                          reinterpret_cast<void**>(&back))) ||
            !back) {
            return false;
        }
        const HRESULT hr = device_->CreateRenderTargetView(back, nullptr, &target_);
        // GetBuffer added a reference and the view holds its own, so this one must go or later
        // resizes would fail.
        back->Release();
        return SUCCEEDED(hr);
    }

    // Returns a view the caller must release, or null on failure. The pixels are copied during
    // creation, so img need not outlive the call.
    ID3D11ShaderResourceView* make_texture(const RgbaImage& img) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(img.width);
        desc.Height = static_cast<UINT>(img.height);
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        D3D11_SUBRESOURCE_DATA data{};
        data.pSysMem = img.pixels.data();
        // Bytes per row, four for each RGBA pixel: 32 pixels wide gives 128.
        data.SysMemPitch = desc.Width * 4;
        ID3D11Texture2D* texture = nullptr;
        if (FAILED(device_->CreateTexture2D(&desc, &data, &texture)) || !texture) {
            return nullptr;
        }
        D3D11_SHADER_RESOURCE_VIEW_DESC view{};
        view.Format = desc.Format;
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        view.Texture2D.MipLevels = 1;
        ID3D11ShaderResourceView* srv = nullptr;
        device_->CreateShaderResourceView(texture, &view, &srv);
        texture->Release();
        return srv;
    }

    // This backend version draws in display units and ignores the framebuffer scale: the draw
    // data goes to pixels first, so a scaled monitor gets the same picture as OpenGL's.
    static void to_pixels(ImDrawData* data) {
        const ImVec2 scale = data->FramebufferScale;
        if (scale.x == 1 && scale.y == 1) {
            return;
        }
        // Vertices are scaled in place: at 1.5, (100, 40) becomes (150, 60). Clip rectangles and
        // display area below need the same factor, or the picture would be cut or shifted.
        for (int n = 0; n < data->CmdListsCount; ++n) {
            for (ImDrawVert& v : data->CmdLists[n]->VtxBuffer) {
                v.pos = ImVec2(v.pos.x * scale.x, v.pos.y * scale.y);
            }
        }
        data->ScaleClipRects(scale);
        data->DisplayPos = ImVec2(data->DisplayPos.x * scale.x, data->DisplayPos.y * scale.y);
        data->DisplaySize = ImVec2(data->DisplaySize.x * scale.x, data->DisplaySize.y * scale.y);
        // Marks the data as already in pixels, so a second call on it returns early.
        data->FramebufferScale = ImVec2(1, 1);
    }

    HWND hwnd_ = nullptr;
    bool registered_ = false;
    bool closed_ = false;
    UINT resize_width_ = 0, resize_height_ = 0;
    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
    IDXGISwapChain* swap_chain_ = nullptr;
    ID3D11RenderTargetView* target_ = nullptr;
    ID3D11ShaderResourceView* icon_ = nullptr;
    bool imgui_ = false;
    bool platform_ = false;
    bool renderer_ = false;
};

} // namespace

Result<std::unique_ptr<Superficie>> open_d3d11_surface() {
    auto s = std::make_unique<SuperficieD3D11>();
    // On failure the unique_ptr destroys the half-open surface, and the destructor undoes the
    // stages that were reached.
    if (auto opened = s->open(); !opened) {
        return fail(opened.error());
    }
    return std::unique_ptr<Superficie>(std::move(s));
}

} // namespace sms::assistente
