#pragma once
// The setup window: opens it, runs the assistant in it and returns when the user closes it.

#include "assistente/ambiente.hpp"
#include "assistente/trabalhos.hpp"
#include "plataforma/erro.hpp"

#include <memory>

namespace sms::assistente {

// The product's window. Error: "não foi possível abrir a janela: {}" with the toolkit's text.
Result<> open_window();

// The same window over a given environment; `repaint` is attached to the window while it is
// open (the environment's jobs use it).
Result<> run_window(Environment env, std::shared_ptr<Repaint> repaint);

} // namespace sms::assistente
