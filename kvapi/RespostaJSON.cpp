/*
 * Reads one member of the service's parsed answer as text, throwing EJSON for anything but a
 * string, number or boolean.
 */
#include "RespostaJSON.h"

#include "Erros.h"

std::string TextoMembro(const nlohmann::json& resposta, const char* membro) {
  if (!resposta.is_object()) throw EJSON("The answer is not a JSON object");
  const auto valor = resposta.find(membro);
  if (valor == resposta.end()) {
    throw EJSON(std::string("Member \"") + membro + "\" not found in the answer");
  }
  if (valor->is_string()) return valor->get<std::string>();
  if (valor->is_null() || valor->is_object() || valor->is_array()) {
    throw EJSON(std::string("Member \"") + membro + "\" is " + valor->type_name() + ", not a text");
  }
  // Numbers and booleans reach here; dump() writes 42 as "42" and true as "true".
  return valor->dump();
}
