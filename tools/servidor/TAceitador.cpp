/*
 * Runs a loopback TCP listener that hands each accepted socket to the TAtender callback on a
 * thread of its own. The constructor binds and listens, Iniciar starts the one accepting thread,
 * and a pipe acts as the stop signal: Parar writes one byte to it, which wakes the accepting poll
 * and any connection polling the read end, and it shuts down every socket still in Abertos. The
 * mutex Trava guards Parado, Conexoes and Abertos together, so a socket accepted while stopping is
 * closed instead of served. Parar finally joins the acceptor and every connection thread.
 */
#include "TAceitador.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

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
  // Closes any descriptor already held before taking the new one, so adopting twice leaks nothing.
  void Adotar(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

// A broken pipe is an error return on this thread, never a signal to the process.
void SemSigpipe() {
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
}

}  // namespace

struct TAceitador::TEstado {
  struct TConexao {
    std::thread Linha;
    std::atomic<bool> Terminou{false};
  };

  std::string Nome;
  TDescritor Escuta;
  TDescritor Aviso[2];  // written once at stop; stays readable for every waiter
  std::uint16_t Porta = 0;
  TAtender Atender;
  std::thread Aceitador;

  std::mutex Trava;
  bool Parado = false;
  std::list<std::unique_ptr<TConexao>> Conexoes;
  // Sockets whose threads are still serving. Each thread erases and closes its own under Trava, so
  // Parar only shuts down numbers that are still open.
  std::set<int> Abertos;

  [[noreturn]] void FalharSistema(const std::string& passo) const {
    throw std::runtime_error(Nome + ": " + passo + ": " + std::strerror(errno));
  }

  void Escutar(std::uint16_t porta) {
    int aviso[2];
    if (::pipe2(aviso, O_CLOEXEC) != 0) FalharSistema("pipe");
    Aviso[0].Adotar(aviso[0]);
    Aviso[1].Adotar(aviso[1]);
    Escuta.Adotar(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (Escuta.Fd() < 0) FalharSistema("socket");
    const int sim = 1;
    ::setsockopt(Escuta.Fd(), SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(porta);
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(Escuta.Fd(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0)
      FalharSistema("bind");
    if (::listen(Escuta.Fd(), 64) != 0) FalharSistema("listen");
    socklen_t tamanho = sizeof endereco;
    ::getsockname(Escuta.Fd(), reinterpret_cast<sockaddr*>(&endereco), &tamanho);
    Porta = ntohs(endereco.sin_port);
  }

  void Parar() {
    {
      std::lock_guard trava(Trava);
      if (Parado) return;
      Parado = true;
      // shutdown rather than close: it wakes a thread blocked in a read while that thread still
      // owns and later closes the descriptor.
      for (int fd : Abertos) ::shutdown(fd, SHUT_RDWR);
    }
    const char c = 1;
    // The byte is never read back, so the pipe stays readable for every present and later waiter.
    [[maybe_unused]] const auto escritos = ::write(Aviso[1].Fd(), &c, 1);
    if (Aceitador.joinable()) Aceitador.join();
    // The list is taken under the lock but joined outside it, because each finishing thread takes
    // Trava to erase its socket; joining while holding it would deadlock.
    std::list<std::unique_ptr<TConexao>> restantes;
    {
      std::lock_guard trava(Trava);
      restantes.swap(Conexoes);
    }
    for (auto& conexao : restantes) conexao->Linha.join();
  }

  void Aceitar() {
    SemSigpipe();
    for (;;) {
      pollfd esperados[2] = {{Escuta.Fd(), POLLIN, 0}, {Aviso[0].Fd(), POLLIN, 0}};
      if (::poll(esperados, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop signal wins over a pending connection.
      if (esperados[1].revents) return;
      const int fd = ::accept4(Escuta.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard trava(Trava);
      // Reaps finished threads here, so the list does not grow with every connection served.
      Conexoes.remove_if([](const std::unique_ptr<TConexao>& c) {
        if (!c->Terminou) return false;
        c->Linha.join();
        return true;
      });
      // Parado is read under the same lock Parar sets it with, so a connection accepted during a
      // stop is closed and never gets a thread Parar would miss.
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
        // Set last, after the socket is closed, so a join by the reaper only waits for the thread
        // to return.
        propria->Terminou = true;
      });
      Conexoes.push_back(std::move(conexao));
    }
  }
};

TAceitador::TAceitador(const std::string& nome, std::uint16_t porta)
    : F(std::make_unique<TEstado>()) {
  F->Nome = nome;
  F->Escutar(porta);
}

TAceitador::~TAceitador() {
  Parar();
}

void TAceitador::Iniciar(TAtender atender) {
  F->Atender = std::move(atender);
  F->Aceitador = std::thread([this] { F->Aceitar(); });
}

std::uint16_t TAceitador::Porta() const {
  return F->Porta;
}

int TAceitador::Aviso() const {
  return F->Aviso[0].Fd();
}

void TAceitador::Parar() {
  F->Parar();
}
