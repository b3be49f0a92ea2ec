// The loopback server driven over the control connection of `servidor_falso --controle`, as
// the Windows tests drive it from Wine: the answers scripted and the requests recorded byte for
// byte, its folder named from the test's side, its life bound to the connection, and a client
// that breaks the protocol refused without harm.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "Erros.h"
#include "NomeDaLinha.h"
#include "PastaTeste.h"
#include "ProtocoloControle.h"
#include "TClienteHTTP.h"
#include "TServidorFalso.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
extern char** environ;

namespace {

// A connected TCP socket to 127.0.0.1:porta, -1 when refused.
int Conectar(std::uint16_t porta) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(porta);
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// `servidor_falso --controle` as a child, started in the test runner's folder rather than the
// test's own (so that a folder named relative to the test's must be resolved by the client), its
// control address in KV_SERVIDOR_CONTROLE while the test runs.
class Controle : public PastaTeste {
 protected:
  void SetUp() override {
    int saida[2];
    ASSERT_EQ(::pipe2(saida, O_CLOEXEC), 0);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], STDOUT_FILENO);
    std::string programa = (PastaBuild() / "tools" / "servidor" / "servidor_falso").string();
    std::string opcao = "--controle";
    char* argv[] = {programa.data(), opcao.data(), nullptr};
    const int falha = posix_spawn(&FFilho, programa.c_str(), &acoes, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&acoes);
    ::close(saida[1]);
    ASSERT_EQ(falha, 0) << programa;
    std::string linha;
    pollfd espera{saida[0], POLLIN, 0};
    char c = 0;
    while (::poll(&espera, 1, 10000) == 1 && ::read(saida[0], &c, 1) == 1 && c != '\n') linha += c;
    ::close(saida[0]);
    ASSERT_EQ(linha.rfind("127.0.0.1:", 0), 0u) << linha;
    FPortaControle = static_cast<std::uint16_t>(std::stoi(linha.substr(10)));
    ::setenv("KV_SERVIDOR_CONTROLE", linha.c_str(), 1);
    PastaTeste::SetUp();
  }
  void TearDown() override {
    PastaTeste::TearDown();
    ::unsetenv("KV_SERVIDOR_CONTROLE");
    if (FFilho > 0) {
      ::kill(FFilho, SIGTERM);
      int estado = 0;
      ::waitpid(FFilho, &estado, 0);
      EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
    }
  }

  // The body of a GET of `caminho` from `servidor`, trusting its CA; with `corpo`, a POST of it
  // with the service's credentials.
  static std::string Baixar(const TServidorFalso& servidor, const std::string& caminho,
                            const std::string& corpo = "") {
    TClienteHTTP cliente(TClienteHTTP::TConfiguracao{servidor.PemCA()});
    std::string resposta;
    cliente.AoReceberDados = [&](const char* dados, std::size_t n) { resposta.append(dados, n); };
    if (corpo.empty()) {
      cliente.Executar({"GET", servidor.UrlBase() + caminho.substr(1), {}, ""});
    } else {
      cliente.Executar({"POST",
                        servidor.UrlBase() + caminho.substr(1),
                        {"Authorization: Basic a2VsdmFyb19hcGk6QEJ4ZTQwOTNmYWQ="},
                        corpo});
    }
    return resposta;
  }

  std::uint16_t FPortaControle = 0;

 private:
  pid_t FFilho = -1;
};

// Every byte value, and text that is not UTF-8, as a JSON text could not carry it.
std::string TodosOsBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes + "\xc3\x28\xed\xa0\x80";
}

struct LinhaEntrega {
  const char* nome;
  TEntrega Entrega;
};

class EntregaPeloControle : public Controle, public ::testing::WithParamInterface<LinhaEntrega> {};

TEST_P(EntregaPeloControle, CorpoEPedidoByteAByte) {
  TServidorFalso servidor;
  TRespostaRoteiro resposta;
  resposta.Corpo = TodosOsBytes();
  resposta.Entrega = GetParam().Entrega;
  resposta.TamanhoPedaco = 7;
  resposta.Cabecalhos.emplace_back("X-Bytes", "a\xff");
  if (resposta.Entrega == TEntrega::Bruta) {
    resposta.Corpo = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(TodosOsBytes().size()) +
                     "\r\n\r\n" + TodosOsBytes();
  }
  servidor.Roteiro("/dados", resposta);

  TClienteHTTP cliente(TClienteHTTP::TConfiguracao{servidor.PemCA()});
  std::string corpo;
  cliente.AoReceberDados = [&](const char* dados, std::size_t n) { corpo.append(dados, n); };
  EXPECT_EQ(cliente.Executar({"POST", servidor.UrlBase() + "dados", {}, TodosOsBytes()}), 200);
  EXPECT_EQ(corpo, TodosOsBytes());

  const auto pedidos = servidor.Requisicoes();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].Metodo, "POST");
  EXPECT_EQ(pedidos[0].Caminho, "/dados");
  EXPECT_EQ(pedidos[0].Corpo, TodosOsBytes());
  EXPECT_EQ(pedidos[0].Bruta,
            "POST /dados HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(servidor.Porta()) +
                "\r\nContent-Length: " + std::to_string(TodosOsBytes().size()) +
                "\r\nConnection: close\r\n\r\n" + TodosOsBytes());
  servidor.LimparRequisicoes();
  EXPECT_TRUE(servidor.Requisicoes().empty());
}

INSTANTIATE_TEST_SUITE_P(Casos, EntregaPeloControle,
                         ::testing::Values(LinhaEntrega{"Tamanho", TEntrega::Tamanho},
                                           LinhaEntrega{"Chunked", TEntrega::Chunked},
                                           LinhaEntrega{"AteFechar", TEntrega::AteFechar},
                                           LinhaEntrega{"Bruta", TEntrega::Bruta}),
                         NomeDaLinha());

// Every delivery crosses by its name, the last one too: a value missing from the table would be
// refused when sent.
TEST(ProtocoloControle, CadaEntregaIdaEVolta) {
  for (int i = 0; i <= static_cast<int>(TEntrega::Bruta); ++i) {
    TRespostaRoteiro r;
    r.Entrega = static_cast<TEntrega>(i);
    r.Intervalo = std::chrono::milliseconds(i + 1);
    EXPECT_EQ(json(r).get<TRespostaRoteiro>().Entrega, r.Entrega) << i;
    EXPECT_EQ(json(r).get<TRespostaRoteiro>().Intervalo, r.Intervalo) << i;
  }
}

TEST_F(Controle, PastaRelativaATesteEDataPublicadas) {
  fs::create_directory("publicado");
  Escrever("publicado/Mercanta.exe", "produto v2");
  TServidorFalso servidor;
  servidor.Publicar("publicado", "11/12/2026 \xc3\xa0s 9h");
  EXPECT_EQ(Baixar(servidor, "/arquivos/Mercanta.exe"), "produto v2");
  EXPECT_EQ(Baixar(servidor, "/php/api.php",
                   R"({"opc": 9, "dados": [{"local": "../arquivos/Mercanta.exe"}]})"),
            "{\"data\":\"11/12/2026 \xc3\xa0s 9h\"}");
  servidor.EntregaArquivos(TEntrega::Chunked);
  EXPECT_EQ(Baixar(servidor, "/arquivos/Mercanta.exe"), "produto v2");
  servidor.Publicar("");
  EXPECT_NE(Baixar(servidor, "/arquivos/Mercanta.exe").find("404 Not Found"), std::string::npos);
}

TEST_F(Controle, RoteiroRemovidoEApertoFalhoContado) {
  TServidorFalso servidor;
  servidor.Roteiro("/x", TRespostaRoteiro::Json(200, "{}"));
  EXPECT_EQ(Baixar(servidor, "/x"), "{}");
  servidor.RemoverRoteiro("/x");
  EXPECT_NE(Baixar(servidor, "/x"), "{}");

  TClienteHTTP desconfiado(TClienteHTTP::TConfiguracao{TServidorFalso().PemCA()});
  EXPECT_THROW(desconfiado.Executar({"GET", servidor.UrlBase(), {}, ""}), EHTTPClient);
  const auto prazo = std::chrono::steady_clock::now() + 5s;
  while (servidor.ApertosFalhos() == 0 && std::chrono::steady_clock::now() < prazo)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(servidor.ApertosFalhos(), 1);
}

// Stopped, it answers no more but its records stay; gone with its object, its port closes.
TEST_F(Controle, PararMantemOsRegistrosEOFimDaConexaoEncerraOServidor) {
  auto servidor = std::make_unique<TServidorFalso>();
  servidor->Roteiro("/x", TRespostaRoteiro::Json(200, "{}"));
  Baixar(*servidor, "/x");
  const std::uint16_t porta = servidor->Porta();
  servidor->Parar();
  servidor->Parar();
  EXPECT_EQ(servidor->Requisicoes().size(), 1u);

  TServidorFalso::TOpcoes opcoes;
  TServidorFalso outro(opcoes);
  const std::uint16_t portaOutro = outro.Porta();
  outro.Roteiro("/y", TRespostaRoteiro::Json(200, "{}"));
  servidor.reset();
  // The server's side sees the end of the connection a moment later.
  int conexao = -1;
  const auto prazo = std::chrono::steady_clock::now() + 5s;
  while ((conexao = Conectar(porta)) >= 0 && std::chrono::steady_clock::now() < prazo) {
    ::close(conexao);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(conexao, -1);
  // A server of another connection goes on.
  EXPECT_EQ(Baixar(outro, "/y"), "{}");
  EXPECT_EQ(outro.Porta(), portaOutro);
}

// One line sent on a fresh control connection, and the answer read back.
class ProtocoloViolado : public Controle {
 protected:
  void SetUp() override {
    Controle::SetUp();
    FConexao = Conectar(FPortaControle);
    ASSERT_GE(FConexao, 0);
  }
  void TearDown() override {
    if (FConexao >= 0) ::close(FConexao);
    Controle::TearDown();
  }
  // The answer, or null when the connection ended.
  json Pedir(const std::string& linha) {
    for (std::size_t enviado = 0; enviado < linha.size();) {
      const ssize_t n =
          ::send(FConexao, linha.data() + enviado, linha.size() - enviado, MSG_NOSIGNAL);
      if (n <= 0) break;
      enviado += static_cast<std::size_t>(n);
    }
    const auto resposta = FLinhas.Proxima(
        [this](char* destino, std::size_t n) { return ::recv(FConexao, destino, n, 0); });
    return resposta ? json::parse(*resposta) : json();
  }

  int FConexao = -1;
  controle::TLinhas FLinhas;
};

TEST_F(ProtocoloViolado, PedidosErradosRecusadosEAConexaoSegue) {
  EXPECT_EQ(Pedir("{\"op\": \"limpar\"}\n"),
            json({{"erro", "no server yet: \"criar\" comes first"}}));
  const json criar = {{"op", "criar"}, {"opcoes", TServidorFalso::TOpcoes{}}};
  EXPECT_EQ(Pedir(criar.dump() + "\n").value("ok", false), true);
  EXPECT_EQ(Pedir(criar.dump() + "\n"), json({{"erro", "this connection already has a server"}}));
  EXPECT_EQ(Pedir("{\"op\": \"desligar\"}\n"), json({{"erro", "unknown request \"desligar\""}}));
  EXPECT_EQ(Pedir("{\"op\": \"entrega\", \"entrega\": \"Nenhuma\"}\n"),
            json({{"erro", "unknown delivery \"Nenhuma\""}}));
  EXPECT_EQ(Pedir("{\"op\": \"publicar\", \"pasta\": \"relativa\", \"data\": \"\"}\n"),
            json({{"erro", "not an absolute path"}}));
  EXPECT_EQ(Pedir("{\"op\": \"remover\", \"caminho\": \"n\xc3\xa3o\"}\n")["erro"],
            "base64: invalid text");
  EXPECT_TRUE(Pedir("nem json\n").contains("erro"));
  EXPECT_EQ(Pedir("{\"op\": \"apertos\"}\n"), json({{"apertos", 0}, {"ok", true}}));
}

// Exactly one byte too many, all of it read before the refusal: the answer is not lost to a reset.
TEST_F(ProtocoloViolado, LinhaLongaDemaisEncerraAConexao) {
  EXPECT_EQ(Pedir(std::string(controle::kLimiteLinha + 1, 'x')),
            json({{"erro", "control line too long"}}));
  char c = 0;
  EXPECT_EQ(::recv(FConexao, &c, 1, 0), 0);
}

struct LinhaEndereco {
  const char* nome;
  const char* endereco;  // null: not set
  std::string erro;
};

class EnderecoDoControle : public ::testing::TestWithParam<LinhaEndereco> {};

TEST_P(EnderecoDoControle, SoOLoopbackComPorta) {
  const char* anterior = std::getenv("KV_SERVIDOR_CONTROLE");
  const std::string guardado = anterior ? anterior : "";
  if (GetParam().endereco) {
    ::setenv("KV_SERVIDOR_CONTROLE", GetParam().endereco, 1);
  } else {
    ::unsetenv("KV_SERVIDOR_CONTROLE");
  }
  std::string erro;
  try {
    TServidorFalso servidor;
  } catch (const std::runtime_error& e) {
    erro = e.what();
  }
  if (anterior) ::setenv("KV_SERVIDOR_CONTROLE", guardado.c_str(), 1);
  EXPECT_EQ(erro, GetParam().erro);
}

const std::string kNaoEEndereco = "TServidorFalso: KV_SERVIDOR_CONTROLE is not 127.0.0.1:<port>: ";

INSTANTIATE_TEST_SUITE_P(
    Casos, EnderecoDoControle,
    ::testing::Values(
        LinhaEndereco{"Ausente", nullptr,
                      "TServidorFalso: KV_SERVIDOR_CONTROLE is not set (scripts/testes-windows "
                      "sets it)"},
        LinhaEndereco{"OutroHost", "10.0.0.1:80", kNaoEEndereco + "10.0.0.1:80"},
        LinhaEndereco{"Nome", "localhost:80", kNaoEEndereco + "localhost:80"},
        LinhaEndereco{"SemPorta", "127.0.0.1:", kNaoEEndereco + "127.0.0.1:"},
        LinhaEndereco{"PortaGrande", "127.0.0.1:65536", kNaoEEndereco + "127.0.0.1:65536"},
        LinhaEndereco{"LixoDepois", "127.0.0.1:80x", kNaoEEndereco + "127.0.0.1:80x"},
        LinhaEndereco{"Fechada", "127.0.0.1:1",
                      "TServidorFalso: cannot reach the control port 127.0.0.1:1 (is "
                      "servidor_falso --controle running?)"}),
    NomeDaLinha());

}  // namespace
