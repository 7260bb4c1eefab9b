#include "assistente/superficie.hpp"

namespace sms::assistente {

Result<std::unique_ptr<Superficie>> open_d3d11_surface() {
    return std::unique_ptr<Superficie>(); // Direct3D is Windows's own
}

} // namespace sms::assistente
