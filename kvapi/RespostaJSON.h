#pragma once
// The service's answer, read as JSON.

#include <nlohmann/json.hpp>
#include <string>

// The member `membro` of the answer as the caller gets it: a text as it is, a number or a
// boolean as JSON writes it. Throws EJSON "The answer is not a JSON object", "Member "<m>" not
// found in the answer" or "Member "<m>" is <type>, not a text" (null, object, array).
std::string TextoMembro(const nlohmann::json& resposta, const char* membro);
