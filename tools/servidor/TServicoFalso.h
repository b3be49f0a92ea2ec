#pragma once
// The vendor's web service as the loopback server plays it, answered from a folder of
// published files.

#include <filesystem>
#include <string>

#include "TRespostaRoteiro.h"

class TServicoFalso {
 public:
  // Basic authentication with `usuario` and `senha` is what the service accepts.
  TServicoFalso(std::string usuario, std::string senha);

  // The answer to a request body with the Authorization header `autorizacao`: {"hash": sha1}
  // for "opc" 8 and {"data": date} for 9 of a file of `pasta` (empty: none published); `data`
  // is the date given, empty: the file's modification time as "dd/MM/yyyy HH:mm:ss" (local
  // time). 401 without the right credentials, 404 for an unknown file, 400 for anything else.
  TRespostaRoteiro Responder(const std::string& autorizacao, const std::string& corpo,
                             const std::filesystem::path& pasta, const std::string& data) const;

  // A file name below "arquivos/" with no way out of the published folder, or empty.
  static std::string NomePublicado(const std::string& relativo);

 private:
  std::string FAutorizacao;  // the header's whole expected value
};
