#pragma once
// Reading UTF-8 one character at a time, for the formats and the platform layer alike.

#include <cstddef>
#include <string_view>

namespace formato {

// Length of the well-formed UTF-8 sequence at `i` (1 to 4), with its code point in `ponto`; 0
// when the bytes there are no such sequence: a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate or a value past U+10FFFF. `i` must be inside `texto`.
std::size_t SequenciaUtf8(std::string_view texto, std::size_t i, char32_t& ponto);

}  // namespace formato
