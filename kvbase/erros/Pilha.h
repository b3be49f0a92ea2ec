#pragma once
// Where an error was raised: the stack the error carries for the log.

#include <cstdint>
#include <vector>

namespace erros {

// Return addresses of the calling thread, innermost first (may be empty), without this
// function's frame nor that of the error's constructor.
std::vector<std::uintptr_t> CapturarPilha();

}  // namespace erros
