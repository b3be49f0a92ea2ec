#pragma once
// What the loopback server answers on a path it is given a script for, and what it records of
// each request.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// How an answer reaches the client.
enum class TEntrega {
  Tamanho,          // header with Content-Length, then the body
  Chunked,          // Transfer-Encoding: chunked, the body in chunks of TamanhoPedaco
  AteFechar,        // no length at all: the body, then close_notify and the connection closed
  AteDerrubar,      // no length at all: the body, then the connection dropped without close_notify
  Gotejar,          // header with Content-Length, then the body one byte every Intervalo
  Travar,           // reads the request and sends nothing until the client gives up
  TravarNoCorpo,    // header with Content-Length and half the body, then nothing
  Derrubar,         // reads the request and drops the connection without a byte
  DerrubarNoCorpo,  // header with Content-Length and half the body, then drops the connection
  Excedente,        // header with Content-Length of half the body, then the whole body
  Bruta,            // Corpo is the whole answer, status line and header included, as it is
};

struct TRespostaRoteiro {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Cabecalhos;  // beside the framing ones
  std::string Corpo;
  TEntrega Entrega = TEntrega::Tamanho;
  std::size_t TamanhoPedaco = 1000;
  std::chrono::milliseconds Intervalo{100};  // Gotejar: the wait before each byte

  // A redirection to `destino` (sent as the Location header, as written).
  static TRespostaRoteiro Redirecionar(int status, std::string destino);
  // A JSON text with the given status.
  static TRespostaRoteiro Json(int status, std::string texto);
};

// One request as it arrived.
struct TRequisicaoGravada {
  std::string Bruta;    // request line, header and body, byte for byte
  std::string Metodo;   // "POST"
  std::string Caminho;  // the request target, "/php/api.php"
  std::string Corpo;
};
