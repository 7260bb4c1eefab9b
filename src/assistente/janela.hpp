#pragma once
// The setup window: opens it, runs the assistant in it and returns when the user closes it.

#include "assistente/ambiente.hpp"
#include "assistente/trabalhos.hpp"
#include "plataforma/erro.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace sms::assistente {

// The product's window, drawn with OpenGL 3 or, failing that on Windows, Direct3D 11. Error:
// "não foi possível abrir a janela: {}" with the toolkit's text (or, when the video offers no
// OpenGL 3, that reason first; Direct3D's failure as its cause); the same text is also shown in
// a message box on Windows, where a double click leaves no console to read it.
Result<> open_window();

// The message box's text: the error, what the window needs and how to do without it.
std::string window_failure_text(std::string_view error);

// The same window over a given environment; `repaint` is attached to the window while it is
// open (the environment's jobs use it).
Result<> run_window(Environment env, std::shared_ptr<Repaint> repaint);

} // namespace sms::assistente
