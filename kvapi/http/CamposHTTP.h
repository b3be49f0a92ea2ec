#pragma once
// The lines of an HTTP header, as the client reads and filters them.

#include <string>

namespace http {

// `texto` without the blanks (space, tab, CR, LF) at either end.
std::string Aparar(const std::string& texto);

// Whether the header field `campo` ("Name: value") is named `nome` (lower case), case aside.
bool CampoChamado(const std::string& campo, const std::string& nome);

}  // namespace http
