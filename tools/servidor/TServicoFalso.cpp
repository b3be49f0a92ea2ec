/*
 * Answers the web service's API requests. A request passes three checks in order: the
 * Authorization header must equal the value built at construction, the body must have the expected
 * JSON shape, and "local" must name a regular file of the published folder. Then it gets the
 * file's SHA-1 in hex or its date. NomePublicado turns a relative path into a file name, and the
 * server's direct file route uses it too.
 */
#include "TServicoFalso.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "Base64.h"
#include "Hexadecimal.h"
#include "Posse.h"

namespace fs = std::filesystem;

namespace {

// Files are hashed in blocks of this size, so memory use does not grow with the file.
constexpr std::size_t kBlocoArquivo = 256 * 1024;

std::string Sha1Arquivo(const fs::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  TPosse<EVP_MD_CTX, &EVP_MD_CTX_free> contexto(EVP_MD_CTX_new());
  EVP_DigestInit_ex(contexto.get(), EVP_sha1(), nullptr);
  std::vector<char> bloco(kBlocoArquivo);
  // The last read stops short and sets failbit, but gcount still counts its bytes, so the tail is
  // hashed before the loop ends; a read of zero bytes adds nothing.
  while (entrada) {
    entrada.read(bloco.data(), static_cast<std::streamsize>(bloco.size()));
    EVP_DigestUpdate(contexto.get(), bloco.data(), static_cast<std::size_t>(entrada.gcount()));
  }
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned int tamanho = 0;
  EVP_DigestFinal_ex(contexto.get(), resumo, &tamanho);
  return formato::Hexadecimal(resumo, tamanho);
}

// Returns an empty text when stat fails; the format gives 19 characters, which fit in the 32-byte
// buffer.
std::string DataArquivo(const fs::path& arquivo) {
  struct stat info {};
  if (::stat(arquivo.c_str(), &info) != 0) return "";
  std::tm partes{};
  localtime_r(&info.st_mtime, &partes);
  char texto[32];
  std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M:%S", &partes);
  return texto;
}

}  // namespace

TServicoFalso::TServicoFalso(std::string usuario, std::string senha)
    : FAutorizacao("Basic " + Base64(usuario + ":" + senha)) {}

TRespostaRoteiro TServicoFalso::Responder(const std::string& autorizacao, const std::string& corpo,
                                          const fs::path& pasta, const std::string& data) const {
  // An exact string comparison, so a different scheme case or extra spaces also get 401.
  if (autorizacao != FAutorizacao) {
    auto r = TRespostaRoteiro::Json(401, R"({"erro": "acesso negado"})");
    r.Cabecalhos.emplace_back("WWW-Authenticate", "Basic realm=\"api\"");
    return r;
  }
  // Exceptions are disabled here; text that is not JSON gives a discarded value, which fails
  // is_object below and becomes a 400.
  const auto pedido = nlohmann::json::parse(corpo, nullptr, false);
  // Each test guards the indexing that follows it, so no member or element is read before it is
  // known to exist.
  if (!pedido.is_object() || !pedido.contains("opc") || !pedido.contains("dados") ||
      !pedido["dados"].is_array() || pedido["dados"].empty() || !pedido["dados"][0].is_object() ||
      !pedido["dados"][0].contains("local") || !pedido["dados"][0]["local"].is_string()) {
    return TRespostaRoteiro::Json(400, R"({"erro": "pedido invalido"})");
  }
  const std::string local = pedido["dados"][0]["local"];
  // The service resolves "local" against the folder of its own script.
  const std::string nome =
      pasta.empty()
          ? ""
          : NomePublicado((fs::path("php") / fs::path(local)).lexically_normal().generic_string());
  std::error_code erro;
  // The error_code overload makes a failing check count as not found instead of throwing.
  if (nome.empty() || !fs::is_regular_file(pasta / nome, erro)) {
    return TRespostaRoteiro::Json(404, R"({"erro": "arquivo nao encontrado"})");
  }
  nlohmann::json resposta;
  // A JSON number is compared here, so "opc" sent as the string "8" falls through to the 400.
  if (pedido["opc"] == 8) {
    resposta["hash"] = Sha1Arquivo(pasta / nome);
  } else if (pedido["opc"] == 9) {
    resposta["data"] = data.empty() ? DataArquivo(pasta / nome) : data;
  } else {
    return TRespostaRoteiro::Json(400, R"({"erro": "opc desconhecida"})");
  }
  return TRespostaRoteiro::Json(200, resposta.dump());
}

std::string TServicoFalso::NomePublicado(const std::string& relativo) {
  static const std::string kPrefixo = "arquivos/";
  // rfind from position 0 only tests for the prefix.
  if (relativo.rfind(kPrefixo, 0) != 0) return "";
  const std::string nome = relativo.substr(kPrefixo.size());
  // Any ".." is refused, even inside a name such as "a..b", and so is any backslash.
  if (nome.empty() || nome.find("..") != std::string::npos || nome.find('\\') != std::string::npos)
    return "";
  return nome;
}
