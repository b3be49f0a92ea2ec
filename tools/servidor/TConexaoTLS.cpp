/*
 * Serves one HTTP/1.1 exchange over OpenSSL on an accepted socket: Apertar does the handshake,
 * LerRequisicao reads the raw request into a TRequisicaoGravada, Responder or EnviarArquivo writes
 * the answer, and Despedir sends close_notify. Every header built here carries "Connection:
 * close", so a connection carries one request. Enviar loops SSL_write until every byte is out or a
 * write fails, and the scripted delivery modes build on it, some of them sending a wrong length,
 * half a body or nothing. The waits poll the socket together with the stop descriptor FAviso, so a
 * stalled answer ends when the server stops.
 */
#include "TConexaoTLS.h"

#include <openssl/err.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Caracteres.h"

namespace {

constexpr std::size_t kBlocoArquivo = 256 * 1024;
constexpr std::size_t kMaxCabecalho = 1 << 20;

// A code missing from the table gets "Status" as its reason phrase, e.g. 418 gives "HTTP/1.1 418
// Status".
const char* Razao(int status) {
  static const std::map<int, const char*> kRazoes = {{200, "OK"},
                                                     {204, "No Content"},
                                                     {301, "Moved Permanently"},
                                                     {302, "Found"},
                                                     {303, "See Other"},
                                                     {304, "Not Modified"},
                                                     {307, "Temporary Redirect"},
                                                     {308, "Permanent Redirect"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {404, "Not Found"},
                                                     {500, "Internal Server Error"}};
  const auto i = kRazoes.find(status);
  return i == kRazoes.end() ? "Status" : i->second;
}

// Lowercase hex for chunk sizes, e.g. 256 gives "100".
std::string Hex(std::size_t n) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "%zx", n);
  return texto;
}

std::string Cabecalho(int status, const std::vector<std::pair<std::string, std::string>>& campos) {
  std::string texto = "HTTP/1.1 " + std::to_string(status) + " " + Razao(status) + "\r\n";
  for (const auto& [nome, valor] : campos) texto += nome + ": " + valor + "\r\n";
  // No blank line is added here; each caller appends the final "\r\n" that ends the header block.
  texto += "Connection: close\r\n";
  return texto;
}

}  // namespace

TConexaoTLS::TConexaoTLS(SSL_CTX* contexto, int fd, int aviso)
    : FSsl(SSL_new(contexto)), FFd(fd), FAviso(aviso) {
  if (!FSsl) throw std::runtime_error("TConexaoTLS: SSL_new");
  SSL_set_fd(FSsl.get(), fd);
}

bool TConexaoTLS::Apertar() {
  if (SSL_accept(FSsl.get()) == 1) return true;
  ERR_clear_error();
  return false;
}

bool TConexaoTLS::LerRequisicao(TRequisicaoGravada& pedido, std::string& autorizacao) {
  char bloco[16384];
  std::size_t fim;
  // Reads until the blank line; body bytes that arrive in the same blocks stay in Bruta.
  while ((fim = pedido.Bruta.find("\r\n\r\n")) == std::string::npos) {
    const int n = SSL_read(FSsl.get(), bloco, sizeof bloco);
    // The size is checked before appending, so Bruta can pass kMaxCabecalho by up to one block
    // before the read gives up.
    if (n <= 0 || pedido.Bruta.size() > kMaxCabecalho) return false;
    pedido.Bruta.append(bloco, static_cast<std::size_t>(n));
  }
  const std::string cabecalho = pedido.Bruta.substr(0, fim);
  std::size_t tamanhoCorpo = 0;
  std::size_t inicio = 0;
  // Running while inicio is at most the size also parses the last line, which has no trailing
  // CRLF; inicio then steps past the end.
  for (std::size_t linha = 0; inicio <= cabecalho.size(); ++linha) {
    auto quebra = cabecalho.find("\r\n", inicio);
    if (quebra == std::string::npos) quebra = cabecalho.size();
    const std::string texto = cabecalho.substr(inicio, quebra - inicio);
    inicio = quebra + 2;
    if (linha == 0) {
      // The method runs to the first space and the path lies between the first and the last space,
      // so "GET /a b HTTP/1.1" gives Caminho "/a b".
      const auto a = texto.find(' '), b = texto.rfind(' ');
      pedido.Metodo = texto.substr(0, a);
      if (a != std::string::npos && b > a) pedido.Caminho = texto.substr(a + 1, b - a - 1);
      continue;
    }
    const auto doisPontos = texto.find(':');
    if (doisPontos == std::string::npos) continue;
    // Header names match case-insensitively; only leading blanks are stripped from the value, and
    // a repeated header keeps its last value.
    const std::string nome = formato::MinusculasAscii(texto.substr(0, doisPontos));
    std::string valor = texto.substr(doisPontos + 1);
    valor.erase(0, valor.find_first_not_of(" \t"));
    if (nome == "content-length") tamanhoCorpo = std::stoul(valor);
    if (nome == "authorization") autorizacao = valor;
  }
  // Reads until Content-Length bytes follow the header or the client stops sending; a short body
  // is kept as it arrived, and bytes past the length already read stay in Corpo.
  while (pedido.Bruta.size() < fim + 4 + tamanhoCorpo) {
    const int n = SSL_read(FSsl.get(), bloco, sizeof bloco);
    if (n <= 0) break;
    pedido.Bruta.append(bloco, static_cast<std::size_t>(n));
  }
  pedido.Corpo = pedido.Bruta.substr(fim + 4);
  return true;
}

void TConexaoTLS::Despedir() {
  SSL_shutdown(FSsl.get());
}

// Waits until the client goes away or the server stops.
void TConexaoTLS::Esperar() const {
  pollfd esperados[2] = {{FFd, POLLIN, 0}, {FAviso, POLLIN, 0}};
  // Only EINTR restarts the poll; any readiness or other error ends the wait.
  while (::poll(esperados, 2, -1) < 0 && errno == EINTR) {
  }
}

// Waits up to `espera`; true when the client sent something or went away, or the server
// stops, before that.
bool TConexaoTLS::Aguardar(std::chrono::milliseconds espera) const {
  pollfd esperados[2] = {{FFd, POLLIN, 0}, {FAviso, POLLIN, 0}};
  const auto fim = std::chrono::steady_clock::now() + espera;
  for (;;) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
        fim - std::chrono::steady_clock::now());
    // The remaining time is recomputed each round, so an interrupted poll does not stretch the
    // total; a negative remainder becomes 0.
    const int n = ::poll(esperados, 2, static_cast<int>(std::max<std::int64_t>(resta.count(), 0)));
    if (n > 0) return true;
    if (n == 0) return false;
    // Any other poll error counts as an event, so the caller stops dripping.
    if (errno != EINTR) return true;
  }
}

bool TConexaoTLS::Enviar(std::string_view dados) {
  while (!dados.empty()) {
    const int n = SSL_write(FSsl.get(), dados.data(),
                            static_cast<int>(std::min<std::size_t>(dados.size(), 1 << 30)));
    if (n <= 0) return false;
    dados.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TConexaoTLS::EnviarPedacos(std::string_view corpo, std::size_t tamanhoPedaco) {
  // A chunk size of 0 becomes 1 so the loop always advances; "abcde" with size 2 goes out as
  // "2\r\nab\r\n2\r\ncd\r\n1\r\ne\r\n".
  tamanhoPedaco = std::max<std::size_t>(tamanhoPedaco, 1);
  while (!corpo.empty()) {
    const auto pedaco = corpo.substr(0, tamanhoPedaco);
    if (!Enviar(Hex(pedaco.size()) + "\r\n") || !Enviar(pedaco) || !Enviar("\r\n")) return false;
    corpo.remove_prefix(pedaco.size());
  }
  return true;
}

bool TConexaoTLS::Responder(const TRespostaRoteiro& r) {
  auto campos = r.Cabecalhos;
  const std::string_view corpo = r.Corpo;
  switch (r.Entrega) {
    case TEntrega::Tamanho:
      campos.emplace_back("Content-Length", std::to_string(corpo.size()));
      // True whether or not the writes succeed: the connection may still end with close_notify.
      Enviar(Cabecalho(r.Status, campos) + "\r\n") && Enviar(corpo);
      return true;
    case TEntrega::Chunked:
      campos.emplace_back("Transfer-Encoding", "chunked");
      Enviar(Cabecalho(r.Status, campos) + "\r\n") && EnviarPedacos(corpo, r.TamanhoPedaco) &&
          Enviar("0\r\n\r\n");
      return true;
    case TEntrega::AteFechar:
      // No length is given, so the body ends where the connection closes.
      Enviar(Cabecalho(r.Status, campos) + "\r\n") && Enviar(corpo);
      return true;
    case TEntrega::AteDerrubar:
      Enviar(Cabecalho(r.Status, campos) + "\r\n") && Enviar(corpo);
      // Same bytes as AteFechar, but false, so the connection drops without close_notify.
      return false;
    case TEntrega::Gotejar:
      campos.emplace_back("Content-Length", std::to_string(corpo.size()));
      if (!Enviar(Cabecalho(r.Status, campos) + "\r\n")) return false;
      for (std::size_t i = 0; i < corpo.size(); ++i) {
        // One byte per interval with the full length declared; anything from the client, or the
        // stop, cuts the answer short.
        if (Aguardar(r.Intervalo) || !Enviar(corpo.substr(i, 1))) return false;
      }
      return true;
    case TEntrega::Travar:
      Esperar();
      return false;
    case TEntrega::TravarNoCorpo:
    case TEntrega::DerrubarNoCorpo:
      campos.emplace_back("Content-Length", std::to_string(corpo.size()));
      // Declares the full length but sends half, e.g. 5 of 10 bytes, then either stalls or drops.
      Enviar(Cabecalho(r.Status, campos) + "\r\n") && Enviar(corpo.substr(0, corpo.size() / 2));
      if (r.Entrega == TEntrega::TravarNoCorpo) Esperar();
      return false;
    case TEntrega::Excedente:
      // Declares half the body and sends all of it, e.g. Content-Length 5 followed by 10 bytes.
      campos.emplace_back("Content-Length", std::to_string(corpo.size() / 2));
      Enviar(Cabecalho(r.Status, campos) + "\r\n") && Enviar(corpo);
      return true;
    case TEntrega::Derrubar:
      return false;
    case TEntrega::Bruta:
      // The body goes out as is, with no status line or header added.
      Enviar(corpo);
      return true;
  }
  return false;
}

void TConexaoTLS::EnviarArquivo(const std::filesystem::path& arquivo, TEntrega entrega) {
  std::ifstream entrada(arquivo, std::ios::binary);
  std::error_code erro;
  // The error_code overload does not throw when the size cannot be read.
  const auto tamanho = std::filesystem::file_size(arquivo, erro);
  const bool pedacos = entrega == TEntrega::Chunked;
  std::vector<std::pair<std::string, std::string>> campos = {
      {"Content-Type", "application/octet-stream"}};
  if (pedacos) {
    campos.emplace_back("Transfer-Encoding", "chunked");
  } else {
    campos.emplace_back("Content-Length", std::to_string(tamanho));
  }
  if (!Enviar(Cabecalho(200, campos) + "\r\n")) return;
  std::vector<char> bloco(kBlocoArquivo);
  while (entrada) {
    entrada.read(bloco.data(), static_cast<std::streamsize>(bloco.size()));
    const std::string_view lido(bloco.data(), static_cast<std::size_t>(entrada.gcount()));
    if (lido.empty()) break;
    // When chunked, each block read becomes one chunk of up to 256 KiB.
    if (pedacos ? !EnviarPedacos(lido, lido.size()) : !Enviar(lido)) return;
  }
  if (pedacos) Enviar("0\r\n\r\n");
}
