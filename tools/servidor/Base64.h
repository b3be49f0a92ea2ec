#pragma once
// Base64 (RFC 4648, with padding), for the Basic credentials and for bytes carried in JSON.

#include <string>
#include <string_view>

std::string Base64(std::string_view bytes);
// Throws std::runtime_error on a text that is not base64.
std::string DeBase64(std::string_view texto);
