// The loopback server run by `servidor_falso --controle` and driven over its control
// connection (ProtocoloControle.h), whose address "127.0.0.1:<port>" is in the environment
// variable KV_SERVIDOR_CONTROLE: how a Windows test under Wine reaches a server that runs as a
// Linux process. Builds on POSIX too, where the same tests can drive it.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "Base64.h"
#include "ProtocoloControle.h"
#include "TServidorFalso.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// No request takes long; a server that stopped answering is a failure, never a hung test.
constexpr std::chrono::seconds kEspera(60);

[[noreturn]] void Falhar(const std::string& motivo) {
  throw std::runtime_error("TServidorFalso: " + motivo);
}

// The port of "127.0.0.1:<port>"; the control port is on the loopback address only.
std::uint16_t PortaDoControle(const char* endereco) {
  if (!endereco) Falhar("KV_SERVIDOR_CONTROLE is not set (scripts/testes-windows sets it)");
  const std::string_view texto(endereco);
  const std::string_view prefixo = "127.0.0.1:";
  unsigned porta = 0;
  const char* fim = texto.data() + texto.size();
  if (texto.substr(0, prefixo.size()) != prefixo ||
      std::from_chars(texto.data() + prefixo.size(), fim, porta).ptr != fim || porta == 0 ||
      porta > 65535) {
    Falhar("KV_SERVIDOR_CONTROLE is not 127.0.0.1:<port>: " + std::string(texto));
  }
  return static_cast<std::uint16_t>(porta);
}

#if defined(_WIN32)
using TSoquete = SOCKET;
constexpr TSoquete kSemSoquete = INVALID_SOCKET;
void FecharSoquete(TSoquete s) {
  ::closesocket(s);
}
#else
using TSoquete = int;
constexpr TSoquete kSemSoquete = -1;
void FecharSoquete(TSoquete s) {
  ::close(s);
}
#endif

// One connection to the control port, closed with the object.
class TConexaoControle {
 public:
  explicit TConexaoControle(std::uint16_t porta) {
#if defined(_WIN32)
    WSADATA dados;
    if (::WSAStartup(MAKEWORD(2, 2), &dados) != 0) Falhar("WSAStartup failed");
    FIniciado = true;
    FSoquete = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const DWORD espera = static_cast<DWORD>(std::chrono::milliseconds(kEspera).count());
    const char* valor = reinterpret_cast<const char*>(&espera);
    const int tamanho = sizeof espera;
#else
    FSoquete = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval espera{kEspera.count(), 0};
    const timeval* valor = &espera;
    const socklen_t tamanho = sizeof espera;
#endif
    if (FSoquete == kSemSoquete) Falhar("socket failed");
    ::setsockopt(FSoquete, SOL_SOCKET, SO_RCVTIMEO, valor, tamanho);
    ::setsockopt(FSoquete, SOL_SOCKET, SO_SNDTIMEO, valor, tamanho);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(porta);
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FSoquete, reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) != 0) {
      Falhar("cannot reach the control port 127.0.0.1:" + std::to_string(porta) +
             " (is servidor_falso --controle running?)");
    }
  }
  ~TConexaoControle() {
    if (FSoquete != kSemSoquete) FecharSoquete(FSoquete);
#if defined(_WIN32)
    if (FIniciado) ::WSACleanup();
#endif
  }
  TConexaoControle(const TConexaoControle&) = delete;
  TConexaoControle& operator=(const TConexaoControle&) = delete;

  void Enviar(const std::string& dados) {
    for (std::size_t enviado = 0; enviado < dados.size();) {
      const std::size_t parte = std::min<std::size_t>(dados.size() - enviado, 1 << 20);
#if defined(_WIN32)
      const int n = ::send(FSoquete, dados.data() + enviado, static_cast<int>(parte), 0);
#else
      const ssize_t n = ::send(FSoquete, dados.data() + enviado, parte, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
#endif
      if (n <= 0) Falhar("the control connection failed while sending");
      enviado += static_cast<std::size_t>(n);
    }
  }

  std::ptrdiff_t Receber(char* destino, std::size_t tamanho) {
#if defined(_WIN32)
    return ::recv(FSoquete, destino, static_cast<int>(tamanho), 0);
#else
    ssize_t n;
    do n = ::recv(FSoquete, destino, tamanho, 0);
    while (n < 0 && errno == EINTR);
    return n;
#endif
  }

 private:
  TSoquete FSoquete = kSemSoquete;
#if defined(_WIN32)
  bool FIniciado = false;
#endif
};

// The folder as the server's own system names it. Under Wine, kernel32 tells the Unix path of
// a Windows one; elsewhere the server shares the test's file system.
std::string PastaNoServidor(const fs::path& pasta) {
  if (pasta.empty()) return "";
  const fs::path absoluta = fs::absolute(pasta);
#if defined(_WIN32)
  using TNomeUnix = char*(CDECL*)(LPCWSTR);
  const FARPROC funcao =
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (!funcao) Falhar("the control connection needs Wine, which names folders for the server");
  const auto nomeUnix = reinterpret_cast<TNomeUnix>(reinterpret_cast<void*>(funcao));
  char* nome = nomeUnix(absoluta.wstring().c_str());
  if (!nome) Falhar("Wine has no Unix path for " + absoluta.string());
  std::string resultado(nome);
  ::HeapFree(::GetProcessHeap(), 0, nome);
  return resultado;
#else
  return absoluta.string();
#endif
}

}  // namespace

struct TServidorFalso::TEstado {
  TConexaoControle Conexao{PortaDoControle(std::getenv("KV_SERVIDOR_CONTROLE"))};
  controle::TLinhas Linhas;
  std::mutex Trava;  // one request and its answer at a time, whatever the thread
  std::atomic<bool> Parado{false};
  std::uint16_t Porta = 0;
  std::string PemCA;

  json Pedir(json pedido) {
    std::lock_guard trava(Trava);
    Conexao.Enviar(pedido.dump() + "\n");
    const auto linha = Linhas.Proxima(
        [this](char* destino, std::size_t n) { return Conexao.Receber(destino, n); });
    if (!linha) Falhar("the control connection ended");
    json resposta = json::parse(*linha);
    if (resposta.contains("erro")) Falhar(resposta["erro"].get<std::string>());
    return resposta;
  }
};

TServidorFalso::TServidorFalso(TOpcoes opcoes) : F(std::make_unique<TEstado>()) {
  const json resposta = F->Pedir({{"op", "criar"}, {"opcoes", opcoes}});
  resposta.at("porta").get_to(F->Porta);
  resposta.at("ca").get_to(F->PemCA);
}

TServidorFalso::~TServidorFalso() {
  // The end of the connection stops the server all the same.
  try {
    Parar();
  } catch (const std::exception&) {
  }
}

void TServidorFalso::Parar() {
  if (!F->Parado.exchange(true)) F->Pedir({{"op", "parar"}});
}

std::uint16_t TServidorFalso::Porta() const {
  return F->Porta;
}

std::string TServidorFalso::PemCA() const {
  return F->PemCA;
}

void TServidorFalso::Publicar(const fs::path& pasta, const std::string& data) {
  F->Pedir({{"op", "publicar"}, {"pasta", PastaNoServidor(pasta)}, {"data", Base64(data)}});
}

void TServidorFalso::EntregaArquivos(TEntrega entrega) {
  F->Pedir({{"op", "entrega"}, {"entrega", entrega}});
}

void TServidorFalso::Roteiro(const std::string& caminho, TRespostaRoteiro resposta) {
  F->Pedir({{"op", "roteiro"}, {"caminho", Base64(caminho)}, {"resposta", resposta}});
}

void TServidorFalso::RemoverRoteiro(const std::string& caminho) {
  F->Pedir({{"op", "remover"}, {"caminho", Base64(caminho)}});
}

std::vector<TRequisicaoGravada> TServidorFalso::Requisicoes() const {
  return F->Pedir({{"op", "requisicoes"}}).at("requisicoes").get<std::vector<TRequisicaoGravada>>();
}

void TServidorFalso::LimparRequisicoes() {
  F->Pedir({{"op", "limpar"}});
}

int TServidorFalso::ApertosFalhos() const {
  return F->Pedir({{"op", "apertos"}}).at("apertos").get<int>();
}
