#pragma once
// Bytes as lower-case hexadecimal text, the form in which hashes are published and logged.

#include <cstddef>
#include <string>

namespace formato {

// Two digits per byte, "0" to "9" and "a" to "f", in order.
std::string Hexadecimal(const unsigned char* bytes, std::size_t tamanho);

}  // namespace formato
