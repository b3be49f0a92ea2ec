/*
 * Splits a byte stream from a receive callback into newline-ended lines, keeping any unfinished
 * part in FPendente between calls. It also converts delivery modes, server options, scripted
 * answers and recorded requests to and from JSON. Every field that holds raw bytes is written as
 * base64 and decoded on read. Bad base64, unknown delivery names and malformed lines all throw
 * std::runtime_error.
 */
#include "ProtocoloControle.h"

#include <stdexcept>
#include <utility>

#include "Base64.h"

using nlohmann::json;

namespace controle {

std::optional<std::string> TLinhas::Proxima(const TReceber& receber) {
  // Marks how far FPendente has already been searched, so each pass looks for '\n' only in newly
  // appended bytes.
  std::size_t olhado = 0;
  for (;;) {
    const auto fim = FPendente.find('\n', olhado);
    if (fim != std::string::npos) {
      std::string linha = FPendente.substr(0, fim);
      FPendente.erase(0, fim + 1);
      return linha;
    }
    olhado = FPendente.size();
    // The limit is checked only when no newline is pending. A line whose newline arrives in the
    // next block can therefore pass kLimiteLinha by up to one block.
    if (FPendente.size() > kLimiteLinha) throw std::runtime_error("control line too long");
    char bloco[64 * 1024];
    const std::ptrdiff_t n = receber(bloco, sizeof bloco);
    if (n < 0) throw std::runtime_error("control connection failed");
    // End of stream counts as clean only at a line boundary. A final fragment without '\n' throws
    // instead of being returned.
    if (n == 0) {
      if (FPendente.empty()) return std::nullopt;
      throw std::runtime_error("control connection ended in the middle of a line");
    }
    FPendente.append(bloco, static_cast<std::size_t>(n));
  }
}

}  // namespace controle

namespace {

// Both directions read this one table, so these names are the wire text. A TEntrega value missing
// from it throws whether it is being written or read.
constexpr std::pair<TEntrega, const char*> kEntregas[] = {
    {TEntrega::Tamanho, "Tamanho"},
    {TEntrega::Chunked, "Chunked"},
    {TEntrega::AteFechar, "AteFechar"},
    {TEntrega::AteDerrubar, "AteDerrubar"},
    {TEntrega::Gotejar, "Gotejar"},
    {TEntrega::Travar, "Travar"},
    {TEntrega::TravarNoCorpo, "TravarNoCorpo"},
    {TEntrega::Derrubar, "Derrubar"},
    {TEntrega::DerrubarNoCorpo, "DerrubarNoCorpo"},
    {TEntrega::Excedente, "Excedente"},
    {TEntrega::Bruta, "Bruta"},
};

// A JSON text must be UTF-8; the bytes of a request or an answer need not be.
std::string Bytes(const json& j) {
  // Throws when the string is not valid base64, so a corrupt field fails the whole conversion.
  return DeBase64(j.get<std::string>());
}

}  // namespace

void to_json(json& j, TEntrega e) {
  for (const auto& [entrega, nome] : kEntregas) {
    if (entrega == e) {
      j = nome;
      return;
    }
  }
  throw std::runtime_error("unknown delivery " + std::to_string(static_cast<int>(e)));
}

void from_json(const json& j, TEntrega& e) {
  const std::string texto = j.get<std::string>();
  for (const auto& [entrega, nome] : kEntregas) {
    if (texto == nome) {
      e = entrega;
      return;
    }
  }
  throw std::runtime_error("unknown delivery \"" + texto + "\"");
}

void to_json(json& j, const TServidorFalso::TOpcoes& o) {
  // Only the credentials are base64, since they are bytes. The port, names, CA folder and TLS
  // version go as plain JSON values.
  j = {{"porta", o.Porta},
       {"nomes", o.NomesCertificado},
       {"usuario", Base64(o.Usuario)},
       {"senha", Base64(o.Senha)},
       {"pastaCA", o.PastaCA},
       {"versaoMaximaTLS", o.VersaoMaximaTLS}};
}

void from_json(const json& j, TServidorFalso::TOpcoes& o) {
  j.at("porta").get_to(o.Porta);
  j.at("nomes").get_to(o.NomesCertificado);
  o.Usuario = Bytes(j.at("usuario"));
  o.Senha = Bytes(j.at("senha"));
  j.at("pastaCA").get_to(o.PastaCA);
  j.at("versaoMaximaTLS").get_to(o.VersaoMaximaTLS);
}

void to_json(json& j, const TRespostaRoteiro& r) {
  json cabecalhos = json::array();
  for (const auto& [nome, valor] : r.Cabecalhos)
    cabecalhos.push_back({Base64(nome), Base64(valor)});
  j = {{"status", r.Status},
       {"cabecalhos", std::move(cabecalhos)},
       {"corpo", Base64(r.Corpo)},
       {"entrega", r.Entrega},
       {"tamanhoPedaco", r.TamanhoPedaco},
       {"intervaloMs", r.Intervalo.count()}};
}

void from_json(const json& j, TRespostaRoteiro& r) {
  j.at("status").get_to(r.Status);
  r.Cabecalhos.clear();
  for (const auto& c : j.at("cabecalhos"))
    r.Cabecalhos.emplace_back(Bytes(c.at(0)), Bytes(c.at(1)));
  r.Corpo = Bytes(j.at("corpo"));
  j.at("entrega").get_to(r.Entrega);
  j.at("tamanhoPedaco").get_to(r.TamanhoPedaco);
  // A zero chunk size is rejected as soon as it is read, before any delivery uses it.
  if (r.TamanhoPedaco == 0) throw std::runtime_error("chunk size 0");
  // The interval travels as a whole number of milliseconds, matching the count() written by
  // to_json.
  r.Intervalo = std::chrono::milliseconds(j.at("intervaloMs").get<std::int64_t>());
}

void to_json(json& j, const TRequisicaoGravada& r) {
  j = {{"bruta", Base64(r.Bruta)},
       {"metodo", Base64(r.Metodo)},
       {"caminho", Base64(r.Caminho)},
       {"corpo", Base64(r.Corpo)}};
}

void from_json(const json& j, TRequisicaoGravada& r) {
  r.Bruta = Bytes(j.at("bruta"));
  r.Metodo = Bytes(j.at("metodo"));
  r.Caminho = Bytes(j.at("caminho"));
  r.Corpo = Bytes(j.at("corpo"));
}
