// The guards of a query against a hostile or broken server: the credentials kept to their
// origin, the answer's size and the query's time bounded, and TLS 1.2 at least. (A body cut
// without close_notify: RespostasDoServico and TransferenciaInterrompida.)
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AmbienteAPI.h"
#include "Erros.h"
#include "NomeDaLinha.h"
#include "TCertificados.h"
#include "TClienteHTTP.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kCaminhoProduto = "../arquivos/Mercanta.exe";
const std::string kCorpoHash =
    R"({ "opc" : 8, "dados" : [{ "local" : "../arquivos/Mercanta.exe" }] })";
const std::string kUmMiB = std::to_string(1 << 20);

class Protecoes : public AmbienteAPI {
 protected:
  // A query's request as sent to `host` without credentials.
  static std::string PostSemCredenciais(const std::string& host, const std::string& caminho) {
    return "POST " + caminho + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Length: " + std::to_string(kCorpoHash.size()) +
           "\r\nConnection: close\r\n\r\n" + kCorpoHash;
  }
};

// --- Authorization only for the origin it was given to ---------------------------------------

TEST_F(Protecoes, RedirecaoParaOutraPortaNaoLevaAuthorization) {
  TServidorFalso outro;
  outro.Roteiro("/v2/api.php", TRespostaRoteiro::Json(200, R"({"hash": "outro"})"));
  Servidor.Roteiro("/php/api.php",
                   TRespostaRoteiro::Redirecionar(307, outro.UrlBase() + "v2/api.php"));
  TKVAPI api(Servidor.UrlBase(), Servidor.PemCA() + outro.PemCA());
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "outro");

  ASSERT_EQ(Servidor.Requisicoes().size(), 1u);
  EXPECT_EQ(Servidor.Requisicoes()[0].Bruta, PostEsperado("/php/api.php", kCorpoHash));
  ASSERT_EQ(outro.Requisicoes().size(), 1u);
  EXPECT_EQ(outro.Requisicoes()[0].Bruta,
            PostSemCredenciais("127.0.0.1:" + std::to_string(outro.Porta()), "/v2/api.php"));
}

TEST_F(Protecoes, RedirecaoParaOutroNomeNaMesmaPortaNaoLevaAuthorization) {
  const std::string host = "localhost:" + std::to_string(Servidor.Porta());
  Servidor.Roteiro("/php/api.php",
                   TRespostaRoteiro::Redirecionar(302, "https://" + host + "/v2/api.php"));
  Servidor.Roteiro("/v2/api.php", TRespostaRoteiro::Json(200, R"({"hash": "novo"})"));
  TKVAPI api = Cliente();
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "novo");
  const auto pedidos = Servidor.Requisicoes();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].Bruta, PostEsperado("/php/api.php", kCorpoHash));
  EXPECT_EQ(pedidos[1].Bruta, PostSemCredenciais(host, "/v2/api.php"));
}

TEST_F(Protecoes, RedirecaoNaMesmaOrigemMantemAuthorization) {
  Servidor.Roteiro("/php/api.php",
                   TRespostaRoteiro::Redirecionar(308, "https://" + Host() + "/v2/api.php"));
  Servidor.Roteiro("/v2/api.php", TRespostaRoteiro::Redirecionar(301, "/v3/api.php"));
  Servidor.Roteiro("/v3/api.php", TRespostaRoteiro::Json(200, R"({"hash": "novo"})"));
  TKVAPI api = Cliente();
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "novo");
  const auto pedidos = Servidor.Requisicoes();
  ASSERT_EQ(pedidos.size(), 3u);
  EXPECT_EQ(pedidos[0].Bruta, PostEsperado("/php/api.php", kCorpoHash));
  EXPECT_EQ(pedidos[1].Bruta, PostEsperado("/v2/api.php", kCorpoHash));
  EXPECT_EQ(pedidos[2].Bruta, PostEsperado("/v3/api.php", kCorpoHash));
}

// The other host chose where the chain goes next: what it sends back gets no credentials.
TEST_F(Protecoes, CredenciaisNaoVoltamDepoisDeOutraOrigem) {
  TServidorFalso outro;
  outro.Roteiro("/volta", TRespostaRoteiro::Redirecionar(307, Servidor.UrlBase() + "v2/api.php"));
  Servidor.Roteiro("/php/api.php", TRespostaRoteiro::Redirecionar(307, outro.UrlBase() + "volta"));
  Servidor.Roteiro("/v2/api.php", TRespostaRoteiro::Json(200, R"({"hash": "novo"})"));
  TKVAPI api(Servidor.UrlBase(), Servidor.PemCA() + outro.PemCA());
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "novo");
  const auto pedidos = Servidor.Requisicoes();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].Bruta, PostEsperado("/php/api.php", kCorpoHash));
  EXPECT_EQ(pedidos[1].Bruta, PostSemCredenciais(Host(), "/v2/api.php"));
}

// --- The size of a service answer ----------------------------------------------------------

// A JSON object of exactly `tamanho` bytes whose "hash" is "abc".
std::string JsonDeTamanho(std::size_t tamanho) {
  const std::string inicio = R"({"hash": "abc", "x": ")";
  const std::string fim = R"("})";
  return inicio + std::string(tamanho - inicio.size() - fim.size(), 'y') + fim;
}

TRespostaRoteiro Entregue(TRespostaRoteiro r, TEntrega entrega) {
  r.Entrega = entrega;
  r.TamanhoPedaco = 64 * 1024;
  return r;
}

struct LinhaTamanhoDaResposta {
  const char* nome;
  TEntrega entrega;
};

class TamanhoDaResposta : public AmbienteAPI,
                          public ::testing::WithParamInterface<LinhaTamanhoDaResposta> {};

TEST_P(TamanhoDaResposta, UmMiBPassaUmByteAMaisFalha) {
  Servidor.Roteiro("/php/api.php", Entregue(TRespostaRoteiro::Json(200, JsonDeTamanho(1 << 20)),
                                            GetParam().entrega));
  TKVAPI api = Cliente();
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "abc");
  EXPECT_FALSE(std::filesystem::exists("log_API.log"));

  Servidor.Roteiro(
      "/php/api.php",
      Entregue(TRespostaRoteiro::Json(200, JsonDeTamanho((1 << 20) + 1)), GetParam().entrega));
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "");
  EXPECT_EQ(EntradasLog(),
            std::vector<std::string>{"Erro: Answer larger than " + kUmMiB + " bytes"});
  EXPECT_TRUE(Mensagens.empty());
}

INSTANTIATE_TEST_SUITE_P(Casos, TamanhoDaResposta,
                         ::testing::Values(LinhaTamanhoDaResposta{"ComTamanho", TEntrega::Tamanho},
                                           LinhaTamanhoDaResposta{"Chunked", TEntrega::Chunked},
                                           LinhaTamanhoDaResposta{"AteFechar",
                                                                  TEntrega::AteFechar}),
                         NomeDaLinha());

// A status other than 200 is bounded the same way: its body would be shown.
TEST_F(Protecoes, RespostaDeErroGrandeNaoEMostrada) {
  Servidor.Roteiro("/php/api.php", TRespostaRoteiro::Json(500, JsonDeTamanho(2 << 20)));
  TKVAPI api = Cliente();
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "");
  EXPECT_TRUE(Mensagens.empty());
  EXPECT_EQ(EntradasLog(),
            std::vector<std::string>{"Erro: Answer larger than " + kUmMiB + " bytes"});
}

TEST_F(Protecoes, LimiteDeTamanhoComoCosturaDeTeste) {
  TKVAPI api(Servidor.UrlBase(), Servidor.PemCA(), 30s, 60s, 100);
  Servidor.Roteiro("/php/api.php", TRespostaRoteiro::Json(200, JsonDeTamanho(100)));
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "abc");
  Servidor.Roteiro("/php/api.php",
                   Entregue(TRespostaRoteiro::Json(200, JsonDeTamanho(101)), TEntrega::Chunked));
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "");
  EXPECT_EQ(EntradasLog(), std::vector<std::string>{"Erro: Answer larger than 100 bytes"});
}

// A declared length over the limit ends the query at the header, before any of the body: here
// the body stalls after 75 of its 150 bytes, which would otherwise end in silence.
TEST_F(Protecoes, TamanhoDeclaradoRecusadoNoCabecalho) {
  TKVAPI api(Servidor.UrlBase(), Servidor.PemCA(), 2s, 60s, 100);
  Servidor.Roteiro("/php/api.php", Entregue(TRespostaRoteiro::Json(200, JsonDeTamanho(150)),
                                            TEntrega::TravarNoCorpo));
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "");
  EXPECT_EQ(EntradasLog(), std::vector<std::string>{"Erro: Answer larger than 100 bytes"});
}

// A length no 64-bit number holds is larger than any limit, not a failure of our own parsing.
TEST_F(Protecoes, TamanhoDeclaradoAlemDe64BitsRecusadoComoGrande) {
  Servidor.Roteiro("/php/api.php", TRespostaRoteiro{200,
                                                    {{"Content-Length", "99999999999999999999"}},
                                                    JsonDeTamanho(100),
                                                    TEntrega::AteFechar});
  TKVAPI api = Cliente();
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "");
  EXPECT_EQ(EntradasLog(),
            std::vector<std::string>{"Erro: Answer larger than " + kUmMiB + " bytes"});
}

// --- The time of a query ---------------------------------------------------------------------

// One byte every 50 ms never trips the silence limit; the total one ends the query.
TRespostaRoteiro Gotejada() {
  auto r = TRespostaRoteiro::Json(200, JsonDeTamanho(200));
  r.Entrega = TEntrega::Gotejar;
  r.Intervalo = 50ms;
  return r;
}

TEST_F(Protecoes, ConsultaGotejadaParaNoLimiteTotal) {
  Servidor.Roteiro("/php/api.php", Gotejada());
  TKVAPI api(Servidor.UrlBase(), Servidor.PemCA(), 2s, 300ms);
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "");
  EXPECT_EQ(EntradasLog(),
            std::vector<std::string>{"Erro: Operation timed out after 300 milliseconds"});
}

TEST_F(Protecoes, LimiteTotalContaAsRedirecoes) {
  Servidor.Roteiro("/php/api.php", TRespostaRoteiro::Redirecionar(302, "/lento"));
  Servidor.Roteiro("/lento", Gotejada());
  TKVAPI api(Servidor.UrlBase(), Servidor.PemCA(), 2s, 300ms);
  EXPECT_EQ(api.ConsultarData(kCaminhoProduto), "");
  EXPECT_EQ(EntradasLog(),
            std::vector<std::string>{"Erro: Operation timed out after 300 milliseconds"});
  EXPECT_EQ(Servidor.Requisicoes().size(), 2u);
}

// A connection that never completes (a listener whose accept queue is full drops new SYNs): a
// total limit shorter than the connection limit ends it.
TEST_F(Protecoes, LimiteTotalValeDuranteAConexao) {
  const EscutaCheia escuta;
  TKVAPI api("https://127.0.0.1:" + std::to_string(escuta.Porta()) + "/", Servidor.PemCA(), 2s,
             300ms);
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "");
  EXPECT_EQ(EntradasLog(),
            std::vector<std::string>{"Erro: Operation timed out after 300 milliseconds"});
}

// libcurl is loaded at the first exchange: by its ABI name, through the system's own search,
// never from the folder the program works in, which other users may write to.
TEST_F(Protecoes, LibcurlPlantadaNaPastaNaoECarregada) {
  std::ofstream("libcurl.so.4") << "not a library";
  Servidor.Roteiro("/php/api.php", TRespostaRoteiro::Json(200, R"({"hash": "novo"})"));
  TKVAPI api = Cliente();
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "novo");
  EXPECT_TRUE(EntradasLog().empty());
}

// --- TLS 1.2 at least ------------------------------------------------------------------------

// The version a client that takes anything down to TLS 1.0 negotiates with 127.0.0.1:porta.
int VersaoNegociada(std::uint16_t porta) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        &SSL_CTX_free);
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  SoqueteTeste soquete;
  int versao = 0;
  if (soquete.Conectar(porta)) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    SSL_set_fd(ssl.get(), soquete.Fd());
    if (SSL_connect(ssl.get()) == 1) {
      versao = SSL_version(ssl.get());
      SSL_shutdown(ssl.get());
    }
  }
  return versao;
}

class ServidorAntigo : public AmbienteAPI {
 protected:
  static TServidorFalso::TOpcoes AteTLS11() {
    TServidorFalso::TOpcoes opcoes;
    opcoes.VersaoMaximaTLS = TLS1_1_VERSION;
    return opcoes;
  }
  void SetUp() override {
    AmbienteAPI::SetUp();
    // Without this the refusals below would prove nothing.
    ASSERT_EQ(VersaoNegociada(Antigo.Porta()), TLS1_1_VERSION)
        << "OpenSSL here no longer lets the server offer TLS 1.1";
    Antigo.Roteiro("/php/api.php", TRespostaRoteiro::Json(200, R"({"hash": "9f3a"})"));
  }
  void TearDown() override {
    Antigo.Parar();
    AmbienteAPI::TearDown();
  }

  TServidorFalso Antigo{AteTLS11()};
};

TEST_F(ServidorAntigo, ConsultaRecusaTLS11) {
  TKVAPI api(Antigo.UrlBase(), Antigo.PemCA());
  EXPECT_EQ(api.ConsultarHash(kCaminhoProduto), "");
  EXPECT_TRUE(Antigo.Requisicoes().empty());
  // The server's thread counts the failed handshake after the client has already given up.
  const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Antigo.ApertosFalhos() == 0 && std::chrono::steady_clock::now() < prazo)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Antigo.ApertosFalhos(), 1);
  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  EXPECT_EQ(entrada.rfind("Erro: ", 0), 0u) << entrada;
  // Refused for its version ("tlsv1 alert protocol version"), not for a later reason.
  EXPECT_NE(entrada.find("protocol version"), std::string::npos) << entrada;
}

// Without the floor, OpenSSL 3 at its default security level negotiates TLS 1.1 and fails only
// later, on the server's SHA-1 signature ("legacy sigalg disallowed or unsupported"): an
// accident of this certificate. With the level lowered, as an older OpenSSL or a system policy
// may have it, the floor still refuses at the version, and only a lowered floor lets the
// handshake through.
TEST_F(ServidorAntigo, PisoDoClienteMesmoComNivelDeSegurancaZero) {
  TClienteHTTP::TConfiguracao configuracao{Antigo.PemCA()};
  configuracao.AjustarTLS = [](void* ctx) {
    SSL_CTX_set_security_level(static_cast<SSL_CTX*>(ctx), 0);
  };
  TClienteHTTP cliente(configuracao);
  try {
    cliente.Executar({"GET", Antigo.UrlBase() + "x", {}, ""});
    ADD_FAILURE() << "TLS 1.1 accepted";
  } catch (const EHTTPClient& e) {
    EXPECT_NE(std::string(e.what()).find("protocol version"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(Antigo.Requisicoes().empty());

  configuracao.AjustarTLS = [](void* ctx) {
    SSL_CTX_set_security_level(static_cast<SSL_CTX*>(ctx), 0);
    SSL_CTX_set_min_proto_version(static_cast<SSL_CTX*>(ctx), TLS1_VERSION);
  };
  TClienteHTTP semPiso(configuracao);
  EXPECT_EQ(semPiso.Executar({"GET", Antigo.UrlBase() + "x", {}, ""}), 404);
  EXPECT_EQ(Antigo.Requisicoes().size(), 1u);
}

// --- Trust anchors parsed once for a task ---------------------------------------------------

struct LinhaAncoras {
  const char* nome;
  std::string pem;
  bool lidas;
};

class LeituraDasAncoras : public ::testing::TestWithParam<LinhaAncoras> {};

// What libcurl would refuse is not parsed here: the text then goes to libcurl as it is.
TEST_P(LeituraDasAncoras, SoOQueOLibcurlAceitaria) {
  EXPECT_EQ(TAncorasTLS::Ler(GetParam().pem) != nullptr, GetParam().lidas);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LeituraDasAncoras,
    ::testing::Values(
        LinhaAncoras{"Vazio", "", false}, LinhaAncoras{"SemBloco", "nada de PEM aqui\n", false},
        LinhaAncoras{"BlocoQuebrado",
                     "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", false},
        LinhaAncoras{"UmaCA", TCertificados().PemCA(), true},
        LinhaAncoras{"DuasCAs", TCertificados().PemCA() + TCertificados().PemCA(), true},
        LinhaAncoras{"CAELixoDepois", TCertificados().PemCA() + "-----BEGIN CERTIFICATE-----\n!!\n",
                     false}),
    NomeDaLinha());

// One parse serves every connection of the task, and checks each as strictly as a parse of
// its own: the server's CA lets both through, another CA lets neither reach the server.
TEST_F(Protecoes, AncorasCompartilhadasVerificamCadaConexao) {
  for (const bool daServidor : {true, false}) {
    const std::string pem = daServidor ? Servidor.PemCA() : TCertificados().PemCA();
    const auto ancoras = TAncorasTLS::Ler(pem);
    ASSERT_NE(ancoras, nullptr);
    for (int i = 0; i < 2; ++i) {
      TClienteHTTP::TConfiguracao configuracao{pem};
      configuracao.Ancoras = ancoras;
      TClienteHTTP cliente(configuracao);
      if (daServidor) {
        EXPECT_EQ(cliente.Executar({"GET", Servidor.UrlBase() + "x", {}, ""}), 404);
        continue;
      }
      try {
        cliente.Executar({"GET", Servidor.UrlBase() + "x", {}, ""});
        ADD_FAILURE() << "another CA's certificate accepted";
      } catch (const EHTTPClient& e) {
        EXPECT_NE(std::string(e.what()).find("unable to get local issuer"), std::string::npos)
            << e.what();
      }
    }
    EXPECT_EQ(Servidor.Requisicoes().size(), 2u);
  }
}

}  // namespace
