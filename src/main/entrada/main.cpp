#include "main/cli/programa.hpp"

int main(int argc, char** argv) { return sms::cli::run_program(argc, argv); }
