#include "AmbienteAPI.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMessageBox>

#include "TKVAplicacao.h"

void AmbienteAPI::SetUp() {
  PastaTeste::SetUp();
  Base = std::make_unique<TKVBase>();
  ObjBase = Base.get();
  TKVAplicacao::Instancia()->RespostaTeste = [this](QMessageBox& caixa) {
    Mensagens.push_back(caixa.informativeText().toStdString());
  };
}

void AmbienteAPI::TearDown() {
  TKVAplicacao::Instancia()->RespostaTeste = nullptr;
  ObjBase = nullptr;
  Base.reset();
  Servidor.Parar();
  PastaTeste::TearDown();
}

TKVAPI AmbienteAPI::Cliente(std::chrono::milliseconds limiteSilencio) const {
  return TKVAPI(Servidor.UrlBase(), Servidor.PemCA(), limiteSilencio);
}

std::vector<std::string> AmbienteAPI::EntradasLog() {
  const std::string texto = Ler("log_API.log");
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  for (auto fim = texto.find("\r\n"); fim != std::string::npos; fim = texto.find("\r\n", inicio)) {
    linhas.push_back(texto.substr(inicio, fim - inicio));
    inicio = fim + 2;
  }
  std::vector<std::string> entradas;
  for (std::size_t i = 0; i + 1 < linhas.size(); i += 2) {
    EXPECT_EQ(linhas[i].rfind("Data: ", 0), 0u) << linhas[i];
    entradas.push_back(linhas[i + 1]);
  }
  return entradas;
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
