// Which renderer the window gets: OpenGL 3 first, Direct3D 11 when it fails (Remote Desktop,
// the basic display adapter), the hardware driver before WARP, and the switch that goes
// straight to Direct3D 11. Surfaces are stand-ins: only the order and the errors are checked.
#include "assistente/d3d11_drivers.hpp"
#include "assistente/superficie.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sms::assistente {
namespace {

class Falsa final : public Superficie {
public:
    explicit Falsa(std::string n) : nome(std::move(n)) {}
    bool close_requested() override { return true; }
    float pixels_per_point() override { return 1; }
    Point outer_position(float) override { return {}; }
    std::optional<PixelSize> monitor_size() override { return std::nullopt; }
    void apply(const WindowRequest&, float) override {}
    void fonts_changed() override {}
    void begin_frame(float) override {}
    void present(ImU32) override {}
    ImTextureID icon() override { return nullptr; }
    void poll() override {}
    void wait(std::optional<std::chrono::duration<double>>) override {}
    void wake() override {}
    std::string nome;
};

enum class Saida { Abre, Falha, Ausente };

TEST(AbrirSuperficie, OpenGLFirstThenDirect3DAndTheSwitchSkipsOpenGL) {
    struct Caso {
        const char* nome;
        bool forcar;
        Saida gl, d3d;
        std::vector<std::string> tentou;
        std::string abriu;    // empty: failed
        std::string mensagem; // of the failure
        std::vector<std::string> causas;
    };
    const std::string sem_gl = "não foi possível abrir a janela: o vídeo deste PC não oferece "
                               "OpenGL 3.0 (versão 1.1.0)";
    const std::string sem_d3d = "não foi possível abrir a janela: Direct3D 11 indisponível "
                                "(hardware: 0x887A0004, WARP: 0x80004005)";
    const std::vector<Caso> casos = {
        {"opengl", false, Saida::Abre, Saida::Abre, {"gl"}, "gl", "", {}},
        {"rdp", false, Saida::Falha, Saida::Abre, {"gl", "d3d"}, "d3d", "", {}},
        {"nenhum",
         false,
         Saida::Falha,
         Saida::Falha,
         {"gl", "d3d"},
         "",
         sem_gl,
         {"causa do gl", "Direct3D 11 também falhou: " + sem_d3d}},
        // Linux: nothing else to try, OpenGL's error alone.
        {"linux", false, Saida::Falha, Saida::Ausente, {"gl", "d3d"}, "", sem_gl, {"causa do gl"}},
        {"forcado", true, Saida::Abre, Saida::Abre, {"d3d"}, "d3d", "", {}},
        {"forcado_falha", true, Saida::Abre, Saida::Falha, {"d3d"}, "", sem_d3d, {}},
        {"forcado_linux",
         true,
         Saida::Abre,
         Saida::Ausente,
         {"d3d"},
         "",
         "não foi possível abrir a janela: Direct3D 11 só existe no Windows (SMS_JANELA_D3D11)",
         {}},
    };
    for (const auto& c : casos) {
        std::vector<std::string> tentou;
        auto abre = [&](const std::string& nome, Saida s,
                        Error e) -> Result<std::unique_ptr<Superficie>> {
            tentou.push_back(nome);
            switch (s) {
            case Saida::Abre:
                return std::unique_ptr<Superficie>(std::make_unique<Falsa>(nome));
            case Saida::Ausente:
                return std::unique_ptr<Superficie>();
            case Saida::Falha:
                break;
            }
            return fail(std::move(e));
        };
        auto r = open_surface(
            c.forcar, [&] { return abre("gl", c.gl, Error(sem_gl, {"causa do gl"})); },
            [&] { return abre("d3d", c.d3d, Error(sem_d3d)); });
        EXPECT_EQ(tentou, c.tentou) << c.nome;
        if (c.abriu.empty()) {
            ASSERT_FALSE(r) << c.nome;
            EXPECT_EQ(r.error().message, c.mensagem) << c.nome;
            EXPECT_EQ(r.error().causes, c.causas) << c.nome;
        } else {
            ASSERT_TRUE(r) << c.nome << ": " << r.error().message;
            ASSERT_TRUE(*r) << c.nome;
            EXPECT_EQ(static_cast<Falsa&>(**r).nome, c.abriu) << c.nome;
        }
    }
}

// HRESULTs as Microsoft documents them: DXGI_ERROR_UNSUPPORTED 0x887A0004, E_FAIL 0x80004005.
TEST(DriversD3D11, HardwareFirstThenWarpThenTheErrorOfBoth) {
    const auto unsupported = static_cast<std::int32_t>(0x887A0004u);
    const auto e_fail = static_cast<std::int32_t>(0x80004005u);
    struct Caso {
        std::int32_t hardware, warp;
        std::vector<int> tentou;
        int deu; // 0: error
    };
    for (const auto& c : std::vector<Caso>{
             {0, 0, {kDriverHardware}, kDriverHardware},
             {1, 0, {kDriverHardware}, kDriverHardware}, // S_FALSE is success too
             {unsupported, 0, {kDriverHardware, kDriverWarp}, kDriverWarp},
             {unsupported, e_fail, {kDriverHardware, kDriverWarp}, 0},
         }) {
        std::vector<int> tentou;
        auto r = first_working_driver([&](int d) {
            tentou.push_back(d);
            return d == kDriverHardware ? c.hardware : c.warp;
        });
        EXPECT_EQ(tentou, c.tentou);
        if (c.deu) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, c.deu);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message,
                      "Direct3D 11 indisponível (hardware: 0x887A0004, WARP: 0x80004005)");
        }
    }
    EXPECT_EQ(kDriverHardware, 1); // D3D_DRIVER_TYPE_HARDWARE
    EXPECT_EQ(kDriverWarp, 5);     // D3D_DRIVER_TYPE_WARP
}

} // namespace
} // namespace sms::assistente
