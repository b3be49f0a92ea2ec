/*
 * Runs the server in this process. TEstado owns the options, certificates, TLS context and web
 * service, plus an acceptor whose threads call Atender once for each connection. Atender does the
 * handshake, reads one request, records it under Trava and copies the routing state, then answers
 * outside the lock. A scripted answer comes first, then the API path, then a published file, and
 * otherwise a 404. The public methods only read or change that state under Trava, so a change
 * applies from the next request read.
 */
#include "TServidorFalso.h"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "TAceitador.h"
#include "TCertificados.h"
#include "TConexaoTLS.h"
#include "TServicoFalso.h"

namespace fs = std::filesystem;

struct TServidorFalso::TEstado {
  TOpcoes Opcoes;
  TCertificados Certificados;
  TContextoSSL Contexto;
  TServicoFalso Servico;

  // Guards Roteiros through ApertosFalhos; the members above it are fixed once construction ends.
  mutable std::mutex Trava;
  std::map<std::string, TRespostaRoteiro> Roteiros;
  fs::path Pasta;
  std::string Data;
  TEntrega EntregaArquivos = TEntrega::Tamanho;
  std::vector<TRequisicaoGravada> Gravadas;
  int ApertosFalhos = 0;

  // Last, so that its threads, which use all of the above, are joined first.
  TAceitador Aceitador;

  // The initializers rely on declaration order: Certificados reads Opcoes, and Contexto reads
  // Certificados.
  explicit TEstado(TOpcoes opcoes)
      : Opcoes(std::move(opcoes)),
        Certificados(Opcoes.PastaCA.empty()
                         ? TCertificados(Opcoes.NomesCertificado)
                         : TCertificados(Opcoes.NomesCertificado, Opcoes.PastaCA)),
        Contexto(Certificados.ContextoServidor()),
        Servico(Opcoes.Usuario, Opcoes.Senha),
        Aceitador("TServidorFalso", Opcoes.Porta) {
    if (Opcoes.VersaoMaximaTLS != 0) {
      // The security level must drop for older versions to be negotiable, and either call failing
      // ends construction.
      if (SSL_CTX_set_cipher_list(Contexto.get(), "DEFAULT:@SECLEVEL=0") != 1 ||
          SSL_CTX_set_max_proto_version(Contexto.get(), Opcoes.VersaoMaximaTLS) != 1) {
        throw std::runtime_error("TServidorFalso: TLS version " +
                                 std::to_string(Opcoes.VersaoMaximaTLS) + " not available");
      }
    }
  }

  void Atender(int fd) {
    TConexaoTLS conexao(Contexto.get(), fd, Aceitador.Aviso());
    if (!conexao.Apertar()) {
      std::lock_guard trava(Trava);
      ++ApertosFalhos;
      return;
    }
    TRequisicaoGravada pedido;
    std::string autorizacao;
    // A request that cannot be read is neither recorded nor answered.
    if (!conexao.LerRequisicao(pedido, autorizacao)) return;

    std::optional<TRespostaRoteiro> roteiro;
    fs::path pasta;
    std::string data;
    TEntrega entregaArquivos;
    {
      std::lock_guard trava(Trava);
      Gravadas.push_back(pedido);
      const auto i = Roteiros.find(pedido.Caminho);
      if (i != Roteiros.end()) roteiro = i->second;
      pasta = Pasta;
      data = Data;
      entregaArquivos = EntregaArquivos;
    }

    bool despedir = true;
    static const std::string kArquivos = "/arquivos/";
    // For example, "/arquivos/x.zip" drops its leading slash and gives "x.zip".
    const std::string nome = pedido.Caminho.rfind(kArquivos, 0) == 0 && !pasta.empty()
                                 ? TServicoFalso::NomePublicado(pedido.Caminho.substr(1))
                                 : "";
    std::error_code erro;
    if (roteiro) {
      despedir = conexao.Responder(*roteiro);
    } else if (pedido.Caminho == "/php/api.php") {
      despedir = conexao.Responder(Servico.Responder(autorizacao, pedido.Corpo, pasta, data));
    } else if (!nome.empty() && fs::is_regular_file(pasta / nome, erro)) {
      // despedir stays true, so a file send always ends with Despedir.
      conexao.EnviarArquivo(pasta / nome, entregaArquivos);
    } else {
      TRespostaRoteiro r;
      r.Status = 404;
      r.Cabecalhos.emplace_back("Content-Type", "text/html");
      r.Corpo = "<html><body><h1>404 Not Found</h1></body></html>";
      despedir = conexao.Responder(r);
    }
    // Skipped when Responder returns false.
    if (despedir) conexao.Despedir();
  }
};

TServidorFalso::TServidorFalso(TOpcoes opcoes) : F(std::make_unique<TEstado>(std::move(opcoes))) {
  // The raw pointer stays valid because the destructor stops the acceptor before F is destroyed.
  F->Aceitador.Iniciar([estado = F.get()](int fd) { estado->Atender(fd); });
}

TServidorFalso::~TServidorFalso() {
  Parar();
}

void TServidorFalso::Parar() {
  F->Aceitador.Parar();
}

std::uint16_t TServidorFalso::Porta() const {
  return F->Aceitador.Porta();
}

std::string TServidorFalso::PemCA() const {
  return F->Certificados.PemCA();
}

void TServidorFalso::Publicar(const fs::path& pasta, const std::string& data) {
  std::lock_guard trava(F->Trava);
  // Made absolute now, so a later change of working directory does not move the folder.
  F->Pasta = pasta.empty() ? pasta : fs::absolute(pasta);
  F->Data = data;
}

void TServidorFalso::EntregaArquivos(TEntrega entrega) {
  std::lock_guard trava(F->Trava);
  F->EntregaArquivos = entrega;
}

void TServidorFalso::Roteiro(const std::string& caminho, TRespostaRoteiro resposta) {
  std::lock_guard trava(F->Trava);
  // Replaces any earlier answer for the same path.
  F->Roteiros[caminho] = std::move(resposta);
}

void TServidorFalso::RemoverRoteiro(const std::string& caminho) {
  std::lock_guard trava(F->Trava);
  F->Roteiros.erase(caminho);
}

std::vector<TRequisicaoGravada> TServidorFalso::Requisicoes() const {
  std::lock_guard trava(F->Trava);
  return F->Gravadas;
}

void TServidorFalso::LimparRequisicoes() {
  std::lock_guard trava(F->Trava);
  F->Gravadas.clear();
}

int TServidorFalso::ApertosFalhos() const {
  std::lock_guard trava(F->Trava);
  return F->ApertosFalhos;
}
