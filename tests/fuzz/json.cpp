// The service's answer as the queries read it: parsed by nlohmann::json, then the member asked
// for taken out. Only the parser's own errors and EJSON may come out.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "ComumFuzz.h"
#include "Erros.h"
#include "RespostaJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  nlohmann::json resposta;
  try {
    resposta = nlohmann::json::parse(dados, dados + tamanho);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  for (const char* membro : {"hash", "data"}) {
    try {
      const std::string texto = TextoMembro(resposta, membro);
      const auto& valor = resposta[membro];
      if (valor.is_string() ? texto != valor.get<std::string>() : texto.empty()) {
        fuzz::Falhar(std::string("member ") + membro + " read as \"" + texto + "\"");
      }
    } catch (const EJSON&) {
    }
  }
  return 0;
}
