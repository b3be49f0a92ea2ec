#pragma once
// One request on one connection of TClienteHTTP: the state libcurl's callbacks share.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "ConfiguracaoHTTP.h"
#include "TSegurancaTLS.h"

namespace http {

class TTentativa {
 public:
  using Relogio = std::chrono::steady_clock;

  TTentativa(const TConfiguracaoHTTP& configuracao,
             const std::function<void(int, std::int64_t)>& aoCabecalho,
             const std::function<void(const char*, std::size_t)>& aoDados)
      : FConfiguracao(configuracao),
        FAoCabecalho(aoCabecalho),
        FAoDados(aoDados),
        FSeguranca(configuracao, FErro) {}
  TTentativa(const TTentativa&) = delete;
  TTentativa& operator=(const TTentativa&) = delete;

  struct TResultado {
    int Status = 0;
    std::string Location;  // set when the answer is a redirection to follow
  };

  // `prazo`: when the whole exchange must have ended, if it must. Throws as
  // TClienteHTTP::Executar.
  TResultado Executar(const TPedidoHTTP& pedido, std::optional<Relogio::time_point> prazo);

 private:
  [[noreturn]] void ExcederTempo() const;
  [[noreturn]] void ExcederCorpo() const;
  // Whether the final answer's body is delimited by the end of the connection.
  bool CorpoAteOFim() const;

  static std::size_t LinhaCabecalho(char* dados, std::size_t, std::size_t n, void* proprio);
  // False stops the transfer.
  bool TratarLinha(const std::string& linha);
  // -1 for none. A length past 64 bits counts as none, as libcurl then reads to the
  // connection's end (the body is still bounded by what arrives), and is marked `enorme`.
  static std::int64_t TamanhoDeclarado(const std::string& valor, bool& enorme);
  static std::size_t Dados(char* dados, std::size_t, std::size_t n, void* proprio);
  static int Andamento(void* proprio, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  void ConferirTaxa();

  const TConfiguracaoHTTP& FConfiguracao;
  const std::function<void(int, std::int64_t)>& FAoCabecalho;
  const std::function<void(const char*, std::size_t)>& FAoDados;
  int FStatus = 0;
  std::int64_t FTamanho = -1;
  bool FTamanhoEnorme = false;
  bool FPedacos = false;
  std::uint64_t FRecebidos = 0;  // body bytes of this answer
  std::string FLocation;
  bool FSeguir = false;
  bool FCabecalhoEntregue = false;  // the final answer's header went to AoReceberCabecalho
  bool FSilencio = false;
  std::exception_ptr FErro;
  TSegurancaTLS FSeguranca;
  Relogio::time_point FUltimaAtividade;
  std::uint64_t FBytes = 0;           // header and body bytes of every answer on this connection
  Relogio::time_point FInicioJanela;  // of the pace's current window
  std::uint64_t FBytesJanela = 0;     // FBytes when it started
};

}  // namespace http
