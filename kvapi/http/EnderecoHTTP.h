#pragma once
// The parts of an https URL the client compares and sends, read by libcurl's own parser.

#include <string>

// "Host" field value for an https URL: its host, then ":" and the port only when the URL names
// one. Throws EHTTPClient on a malformed URL.
std::string CampoHost(const std::string& url);

// Whether two https URLs have the same scheme, host (case aside) and port (the default one
// counted when not named). Throws EHTTPClient on a malformed URL.
bool MesmaOrigem(const std::string& a, const std::string& b);

// `destino` (a Location value, absolute or relative) resolved against `atual`. Throws
// EHTTPClient on a malformed URL.
std::string ResolverEndereco(const std::string& atual, const std::string& destino);
