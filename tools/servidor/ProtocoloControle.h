#pragma once
// The control protocol of the loopback server. A test that cannot run the server in its own
// process (a Windows test under Wine) drives one that `servidor_falso --controle` runs, over a
// TCP connection to 127.0.0.1: one JSON object per line each way, a request and its answer.
//
// A connection holds at most one server, made by its first request and stopped when the
// connection ends. Requests ("op"):
//   criar {opcoes}                          -> {porta, ca}
//   publicar {pasta, data}                  (pasta: an absolute path on the server's side)
//   entrega {entrega}
//   roteiro {caminho, resposta}
//   remover {caminho}
//   requisicoes                             -> {requisicoes: [...]}
//   limpar
//   apertos                                 -> {apertos}
//   parar                                   (the records stay readable)
// Every answer holds "ok": true, or "erro" with the reason. Byte strings travel as base64; the
// names of TEntrega as they are spelt in the code.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "TRespostaRoteiro.h"
#include "TServidorFalso.h"

namespace controle {

// The longest line either side reads: a scripted body of a few MiB fits, base64 included.
constexpr std::size_t kLimiteLinha = 64u << 20;

// Receives at most `tamanho` bytes into `destino`; 0 at the end of the connection, negative on
// an error.
using TReceber = std::function<std::ptrdiff_t(char* destino, std::size_t tamanho)>;

// Cuts what a connection receives into lines.
class TLinhas {
 public:
  // The next line, without its "\n"; nothing when the connection ended between two lines.
  // Throws std::runtime_error on an error, on an end in the middle of a line and on a line
  // longer than kLimiteLinha.
  std::optional<std::string> Proxima(const TReceber& receber);

 private:
  std::string FPendente;
};

}  // namespace controle

// Unknown names are refused (std::runtime_error), not read as the first value.
void to_json(nlohmann::json& j, TEntrega e);
void from_json(const nlohmann::json& j, TEntrega& e);
void to_json(nlohmann::json& j, const TServidorFalso::TOpcoes& o);
void from_json(const nlohmann::json& j, TServidorFalso::TOpcoes& o);
void to_json(nlohmann::json& j, const TRespostaRoteiro& r);
void from_json(const nlohmann::json& j, TRespostaRoteiro& r);
void to_json(nlohmann::json& j, const TRequisicaoGravada& r);
void from_json(const nlohmann::json& j, TRequisicaoGravada& r);
