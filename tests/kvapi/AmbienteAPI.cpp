#include "AmbienteAPI.h"

#include <stdexcept>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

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

SoqueteTeste::SoqueteTeste() {
#if defined(_WIN32)
  WSADATA dados;
  WSAStartup(MAKEWORD(2, 2), &dados);
#endif
  FSoquete = static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

SoqueteTeste::~SoqueteTeste() {
#if defined(_WIN32)
  ::closesocket(static_cast<SOCKET>(FSoquete));
  WSACleanup();
#else
  ::close(static_cast<int>(FSoquete));
#endif
}

namespace {

sockaddr_in Local(std::uint16_t porta) {
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(porta);
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return endereco;
}

}  // namespace

bool SoqueteTeste::Ligar(std::uint16_t porta) {
  const sockaddr_in endereco = Local(porta);
  return ::bind(FSoquete, reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) == 0;
}

bool SoqueteTeste::Escutar(int fila) {
  return ::listen(FSoquete, fila) == 0;
}

bool SoqueteTeste::Conectar(std::uint16_t porta, bool semEspera) {
  if (semEspera) {
#if defined(_WIN32)
    u_long sim = 1;
    ::ioctlsocket(static_cast<SOCKET>(FSoquete), FIONBIO, &sim);
#else
    ::fcntl(static_cast<int>(FSoquete), F_SETFL, O_NONBLOCK);
#endif
  }
  const sockaddr_in endereco = Local(porta);
  return ::connect(FSoquete, reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) == 0;
}

std::uint16_t SoqueteTeste::Porta() const {
  sockaddr_in endereco{};
  socklen_t tamanho = sizeof endereco;
  ::getsockname(FSoquete, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
  return ntohs(endereco.sin_port);
}

std::uint16_t PortaFechada() {
  SoqueteTeste soquete;
  soquete.Ligar();
  return soquete.Porta();
}

EscutaCheia::EscutaCheia() {
  if (!FEscuta.Ligar() || !FEscuta.Escutar(0)) throw std::runtime_error("EscutaCheia: bind/listen");
  for (auto& enchimento : FEnchimento) enchimento.Conectar(FEscuta.Porta(), true);
}
