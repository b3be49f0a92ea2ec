// The client's handling of an HTTPS answer: a loopback TLS server replays the input as the
// answer to every connection, redirections included. The first byte chooses whether the
// server ends with close_notify and whether the exchange is a query (POST, bounded in time and
// size) or a download (GET, unbounded); the second where the answer is cut into two writes.
// A Location may name any host: before the first input the target moves into a network
// namespace of its own with only loopback up, and does not run where it cannot.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ComumFuzz.h"
#include "Erros.h"
#include "TCertificados.h"
#include "TClienteHTTP.h"

namespace {

// The exit status of a run refused for want of isolation; ctest counts it as skipped.
constexpr int kNaoRodou = 77;

struct TResposta {
  std::string Bytes;
  std::size_t Corte = 0;
  bool CloseNotify = true;
};

class TServidorEco {
 public:
  TServidorEco() : FContexto(FCertificados.ContextoServidor()) {
    FEscuta = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    if (FEscuta < 0 || ::bind(FEscuta, reinterpret_cast<sockaddr*>(&endereco), tamanho) != 0 ||
        ::listen(FEscuta, 64) != 0 ||
        ::getsockname(FEscuta, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0) {
      fuzz::Falhar("listen");
    }
    FPorta = ntohs(endereco.sin_port);
    FLinha = std::thread([this] { Servir(); });
  }

  // Between inputs no connection is open: waking the accept is enough to stop.
  ~TServidorEco() {
    FParar = true;
    ::shutdown(FEscuta, SHUT_RDWR);
    FLinha.join();
    ::close(FEscuta);
  }
  TServidorEco(const TServidorEco&) = delete;
  TServidorEco& operator=(const TServidorEco&) = delete;

  std::uint16_t Porta() const { return FPorta; }
  const std::string& PemCA() const { return FCertificados.PemCA(); }

  void Responder(TResposta resposta) {
    const std::lock_guard trava(FMutex);
    FResposta = std::move(resposta);
  }

 private:
  void Servir() {
    while (!FParar) {
      const int fd = ::accept4(FEscuta, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval espera{3, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);
      Atender(fd);
      ::close(fd);
    }
  }

  void Atender(int fd) {
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(FContexto.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) return;
    // The request whole, so that the answer is never taken for a refusal of it.
    std::string pedido;
    char bloco[4096];
    std::size_t fimCabecalho;
    while ((fimCabecalho = pedido.find("\r\n\r\n")) == std::string::npos) {
      const int n = SSL_read(ssl.get(), bloco, sizeof bloco);
      if (n <= 0) return;
      pedido.append(bloco, static_cast<std::size_t>(n));
    }
    // The client's own field, not text of the request line that a Location put there.
    std::size_t corpo = 0;
    const auto campo = pedido.find("\r\nContent-Length: ");
    if (campo != std::string::npos && campo < fimCabecalho) {
      for (std::size_t i = campo + 18; i < pedido.size() && pedido[i] >= '0' && pedido[i] <= '9';
           ++i) {
        corpo = corpo * 10 + static_cast<std::size_t>(pedido[i] - '0');
      }
    }
    while (pedido.size() < fimCabecalho + 4 + corpo) {
      const int n = SSL_read(ssl.get(), bloco, sizeof bloco);
      if (n <= 0) return;
      pedido.append(bloco, static_cast<std::size_t>(n));
    }
    TResposta resposta;
    {
      const std::lock_guard trava(FMutex);
      resposta = FResposta;
    }
    const std::string_view bytes = resposta.Bytes;
    for (const std::string_view parte :
         {bytes.substr(0, resposta.Corte), bytes.substr(resposta.Corte)}) {
      if (!parte.empty() &&
          SSL_write(ssl.get(), parte.data(), static_cast<int>(parte.size())) <= 0) {
        return;
      }
    }
    if (resposta.CloseNotify) SSL_shutdown(ssl.get());
  }

  TCertificados FCertificados;
  TContextoSSL FContexto;
  int FEscuta = -1;
  std::uint16_t FPorta = 0;
  std::mutex FMutex;
  TResposta FResposta;
  std::atomic<bool> FParar = false;
  std::thread FLinha;
};

bool SoLoopback() {
  ifaddrs* lista = nullptr;
  if (getifaddrs(&lista) != 0) fuzz::Falhar("getifaddrs");
  bool so = true;
  for (const ifaddrs* i = lista; i; i = i->ifa_next) {
    if ((i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK)) so = false;
  }
  freeifaddrs(lista);
  return so;
}

// A network namespace of our own: as root, or as anyone through a user namespace. Only
// loopback exists there, down until raised here.
void Isolar() {
  if (SoLoopback()) return;
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "not run: no network namespace of its own (%s)\n", std::strerror(errno));
    std::exit(kNaoRodou);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq pedido{};
  std::strncpy(pedido.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &pedido) != 0) fuzz::Falhar("loopback's flags");
  pedido.ifr_flags = static_cast<short>(pedido.ifr_flags | IFF_UP);
  if (::ioctl(fd, SIOCSIFFLAGS, &pedido) != 0) fuzz::Falhar("loopback up");
  ::close(fd);
  if (!SoLoopback()) fuzz::Falhar("an interface besides loopback in the new namespace");
}

TServidorEco* gServidor = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Isolar();
  std::signal(SIGPIPE, SIG_IGN);
  // Stopped when the process ends, after the last input.
  static TServidorEco servidor;
  gServidor = &servidor;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho < 2) return 0;
  const bool consulta = dados[0] & 2;
  TResposta resposta;
  resposta.CloseNotify = dados[0] & 1;
  resposta.Bytes.assign(reinterpret_cast<const char*>(dados + 2), tamanho - 2);
  resposta.Corte = resposta.Bytes.size() * dados[1] / 256;
  gServidor->Responder(std::move(resposta));

  constexpr std::uint64_t kLimiteCorpo = 4096;
  TClienteHTTP::TConfiguracao configuracao{gServidor->PemCA(), std::chrono::milliseconds(2000),
                                           std::chrono::milliseconds(2000)};
  if (consulta) {
    configuracao.LimiteTotal = std::chrono::milliseconds(5000);
    configuracao.LimiteCorpo = kLimiteCorpo;
  }
  TClienteHTTP cliente(std::move(configuracao));
  int cabecalhos = 0, statusCabecalho = 0;
  std::uint64_t recebidos = 0;
  cliente.AoReceberCabecalho = [&](int status, std::int64_t declarado) {
    if (++cabecalhos > 1) fuzz::Falhar("the answer's header reported twice");
    if (recebidos > 0) fuzz::Falhar("the header reported after body bytes");
    if (declarado < -1) fuzz::Falhar("declared length " + std::to_string(declarado));
    statusCabecalho = status;
  };
  cliente.AoReceberDados = [&](const char*, std::size_t n) {
    if (cabecalhos == 0) fuzz::Falhar("body bytes before the header");
    recebidos += n;
  };
  const std::string url =
      "https://127.0.0.1:" + std::to_string(gServidor->Porta()) + "/php/api.php";
  try {
    const int status = consulta
                           ? cliente.Executar({"POST", url, {"Authorization: Basic eA=="}, "{}"})
                           : cliente.Executar({"GET", url, {}, ""});
    if (cabecalhos == 1 && status != statusCabecalho)
      fuzz::Falhar("status differs from the header's");
  } catch (const EHTTPClient&) {
  }
  if (consulta && recebidos > kLimiteCorpo) fuzz::Falhar("body past its bound");
  return 0;
}
