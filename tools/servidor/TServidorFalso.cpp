#include "TServidorFalso.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "TCertificados.h"
#include "TConexaoTLS.h"
#include "TServicoFalso.h"

namespace fs = std::filesystem;

namespace {

// A file descriptor owned by exactly one object.
class TDescritor {
 public:
  explicit TDescritor(int fd = -1) : FFd(fd) {}
  ~TDescritor() {
    if (FFd >= 0) ::close(FFd);
  }
  TDescritor(const TDescritor&) = delete;
  TDescritor& operator=(const TDescritor&) = delete;
  int Fd() const { return FFd; }
  void Adotar(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

[[noreturn]] void FalharSistema(const std::string& passo) {
  throw std::runtime_error("TServidorFalso: " + passo + ": " + std::strerror(errno));
}

}  // namespace

struct TServidorFalso::TEstado {
  struct TConexao {
    std::thread Linha;
    std::atomic<bool> Terminou{false};
  };

  TOpcoes Opcoes;
  TCertificados Certificados;
  TContextoSSL Contexto;
  TServicoFalso Servico;
  TDescritor Escuta;
  int Aviso[2] = {-1, -1};  // written once at stop; stays readable for every waiter
  std::uint16_t Porta = 0;
  std::thread Aceitador;

  mutable std::mutex Trava;
  bool Parado = false;
  std::map<std::string, TRespostaRoteiro> Roteiros;
  fs::path Pasta;
  std::string Data;
  TEntrega EntregaArquivos = TEntrega::Tamanho;
  std::vector<TRequisicaoGravada> Gravadas;
  int ApertosFalhos = 0;
  std::list<std::unique_ptr<TConexao>> Conexoes;
  std::set<int> Abertos;

  explicit TEstado(TOpcoes opcoes)
      : Opcoes(std::move(opcoes)),
        Certificados(Opcoes.PastaCA.empty()
                         ? TCertificados(Opcoes.NomesCertificado)
                         : TCertificados(Opcoes.NomesCertificado, Opcoes.PastaCA)),
        Contexto(Certificados.ContextoServidor()),
        Servico(Opcoes.Usuario, Opcoes.Senha) {
    if (Opcoes.VersaoMaximaTLS != 0) {
      if (SSL_CTX_set_cipher_list(Contexto.get(), "DEFAULT:@SECLEVEL=0") != 1 ||
          SSL_CTX_set_max_proto_version(Contexto.get(), Opcoes.VersaoMaximaTLS) != 1) {
        throw std::runtime_error("TServidorFalso: TLS version " +
                                 std::to_string(Opcoes.VersaoMaximaTLS) + " not available");
      }
    }
  }

  ~TEstado() {
    for (int fd : Aviso) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Iniciar() {
    if (::pipe(Aviso) != 0) FalharSistema("pipe");
    Escuta.Adotar(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (Escuta.Fd() < 0) FalharSistema("socket");
    const int sim = 1;
    ::setsockopt(Escuta.Fd(), SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(Opcoes.Porta);
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(Escuta.Fd(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0)
      FalharSistema("bind");
    if (::listen(Escuta.Fd(), 64) != 0) FalharSistema("listen");
    socklen_t tamanho = sizeof endereco;
    ::getsockname(Escuta.Fd(), reinterpret_cast<sockaddr*>(&endereco), &tamanho);
    Porta = ntohs(endereco.sin_port);
    Aceitador = std::thread([this] { Aceitar(); });
  }

  void Parar() {
    {
      std::lock_guard trava(Trava);
      if (Parado) return;
      Parado = true;
      for (int fd : Abertos) ::shutdown(fd, SHUT_RDWR);
    }
    const char c = 1;
    [[maybe_unused]] const auto escritos = ::write(Aviso[1], &c, 1);
    if (Aceitador.joinable()) Aceitador.join();
    std::list<std::unique_ptr<TConexao>> restantes;
    {
      std::lock_guard trava(Trava);
      restantes.swap(Conexoes);
    }
    for (auto& c2 : restantes) c2->Linha.join();
  }

  // A broken pipe is an error return on this thread, never a signal to the process.
  static void SemSigpipe() {
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  }

  void Aceitar() {
    SemSigpipe();
    for (;;) {
      pollfd esperados[2] = {{Escuta.Fd(), POLLIN, 0}, {Aviso[0], POLLIN, 0}};
      if (::poll(esperados, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (esperados[1].revents) return;
      const int fd = ::accept4(Escuta.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard trava(Trava);
      Conexoes.remove_if([](const std::unique_ptr<TConexao>& c) {
        if (!c->Terminou) return false;
        c->Linha.join();
        return true;
      });
      if (Parado) {
        ::close(fd);
        return;
      }
      Abertos.insert(fd);
      auto conexao = std::make_unique<TConexao>();
      TConexao* propria = conexao.get();
      conexao->Linha = std::thread([this, fd, propria] {
        SemSigpipe();
        try {
          Atender(fd);
        } catch (const std::exception&) {
          // A malformed request ends its own connection only.
        }
        {
          std::lock_guard t(Trava);
          Abertos.erase(fd);
          ::close(fd);
        }
        propria->Terminou = true;
      });
      Conexoes.push_back(std::move(conexao));
    }
  }

  void Atender(int fd) {
    TConexaoTLS conexao(Contexto.get(), fd, Aviso[0]);
    if (!conexao.Apertar()) {
      std::lock_guard trava(Trava);
      ++ApertosFalhos;
      return;
    }
    TRequisicaoGravada pedido;
    std::string autorizacao;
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
    const std::string nome = pedido.Caminho.rfind(kArquivos, 0) == 0 && !pasta.empty()
                                 ? TServicoFalso::NomePublicado(pedido.Caminho.substr(1))
                                 : "";
    std::error_code erro;
    if (roteiro) {
      despedir = conexao.Responder(*roteiro);
    } else if (pedido.Caminho == "/php/api.php") {
      despedir = conexao.Responder(Servico.Responder(autorizacao, pedido.Corpo, pasta, data));
    } else if (!nome.empty() && fs::is_regular_file(pasta / nome, erro)) {
      conexao.EnviarArquivo(pasta / nome, entregaArquivos);
    } else {
      TRespostaRoteiro r;
      r.Status = 404;
      r.Cabecalhos.emplace_back("Content-Type", "text/html");
      r.Corpo = "<html><body><h1>404 Not Found</h1></body></html>";
      despedir = conexao.Responder(r);
    }
    if (despedir) conexao.Despedir();
  }
};

TServidorFalso::TServidorFalso() : TServidorFalso(TOpcoes{}) {}

TServidorFalso::TServidorFalso(TOpcoes opcoes) : F(std::make_unique<TEstado>(std::move(opcoes))) {
  F->Iniciar();
}

TServidorFalso::~TServidorFalso() {
  Parar();
}

void TServidorFalso::Parar() {
  F->Parar();
}

std::uint16_t TServidorFalso::Porta() const {
  return F->Porta;
}

std::string TServidorFalso::UrlBase() const {
  return "https://127.0.0.1:" + std::to_string(F->Porta) + "/";
}

std::string TServidorFalso::PemCA() const {
  return F->Certificados.PemCA();
}

void TServidorFalso::GravarCA(const fs::path& arquivo) const {
  std::ofstream saida(arquivo, std::ios::binary | std::ios::trunc);
  saida << PemCA();
  saida.close();
  if (!saida) throw std::runtime_error("TServidorFalso: cannot write " + arquivo.string());
}

void TServidorFalso::Publicar(const fs::path& pasta, const std::string& data) {
  std::lock_guard trava(F->Trava);
  F->Pasta = pasta.empty() ? pasta : fs::absolute(pasta);
  F->Data = data;
}

void TServidorFalso::EntregaArquivos(TEntrega entrega) {
  std::lock_guard trava(F->Trava);
  F->EntregaArquivos = entrega;
}

void TServidorFalso::Roteiro(const std::string& caminho, TRespostaRoteiro resposta) {
  std::lock_guard trava(F->Trava);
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
