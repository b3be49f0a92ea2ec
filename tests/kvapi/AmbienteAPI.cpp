#include "AmbienteAPI.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

void AmbienteAPI::SetUp() {
  PastaTeste::SetUp();
  Base = std::make_unique<TKVBase>();
  ObjBase = Base.get();
}

void AmbienteAPI::TearDown() {
  ObjBase = nullptr;
  Base.reset();
  Servidor.Parar();
  PastaTeste::TearDown();
}

TKVAPI AmbienteAPI::Cliente(std::chrono::milliseconds limiteSilencio) const {
  return TKVAPI(Servidor.UrlBase(), Servidor.PemCA(), limiteSilencio);
}

std::string AmbienteAPI::Host() const {
  return "127.0.0.1:" + std::to_string(Servidor.Porta());
}

std::string AmbienteAPI::PostEsperado(const std::string& caminho, const std::string& corpo) const {
  return "POST " + caminho + " HTTP/1.1\r\n" + "Host: " + Host() + "\r\n" +
         "Authorization: Basic a2VsdmFyb19hcGk6QEJ4ZTQwOTNmYWQ=\r\n" +
         "Content-Length: " + std::to_string(corpo.size()) + "\r\n" + "Connection: close\r\n" +
         "\r\n" + corpo;
}

std::uint16_t PortaFechada() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco);
  socklen_t tamanho = sizeof endereco;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
  ::close(fd);
  return ntohs(endereco.sin_port);
}

EscutaCheia::EscutaCheia() : FEscuta(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(FEscuta, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
      ::listen(FEscuta, 0) != 0) {
    ::close(FEscuta);
    throw std::runtime_error("EscutaCheia: bind/listen");
  }
  socklen_t tamanho = sizeof endereco;
  ::getsockname(FEscuta, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
  FPorta = ntohs(endereco.sin_port);
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco);
    FEnchimento.push_back(fd);
  }
}

EscutaCheia::~EscutaCheia() {
  for (int fd : FEnchimento) ::close(fd);
  ::close(FEscuta);
}
