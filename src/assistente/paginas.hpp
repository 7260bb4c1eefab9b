#pragma once
// One frame of the assistant: footer, removal section, the page of the phase, and what the
// frame asks of the window afterwards.

#include "assistente/ambiente.hpp"
#include "assistente/estado.hpp"

#include <imgui.h>

#include <chrono>
#include <optional>

namespace sms::assistente {

struct Frame {
    Environment& env;
    Instant now;
    ImTextureID icon = nullptr;
    bool animate = false;                                  // a spinner is on screen
    std::optional<std::chrono::milliseconds> next_frame{}; // another frame within this time
    void frame_within(std::chrono::milliseconds d) {
        if (!next_frame || d < *next_frame) {
            next_frame = d;
        }
    }
};

// Draws the whole window (display size in points) and returns the sum of the panels' heights
// the window size is made from.
float draw_frame(AssistantState& s, Frame& f);

} // namespace sms::assistente
