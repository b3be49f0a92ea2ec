// File downloads against the loopback vendor server.
#include <QCoreApplication>
#include <QMetaObject>
#include <QProgressBar>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "AmbienteAPI.h"
#include "Caracteres.h"
#include "NomeDaLinha.h"
#include "SoLinux.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a folder "publicado" served by the loopback server; a file written there as nome
// is then fetched as "arquivos/" + nome, as the tests below request it.
class Download : public AmbienteAPI {
 protected:
  // The base SetUp runs first, and the folder must exist before it is handed to Servidor.Publicar;
  // the Publicar helper below writes into it.
  void SetUp() override {
    AmbienteAPI::SetUp();
    fs::create_directory("publicado");
    Servidor.Publicar("publicado");
  }

  // Writes the body the server will answer with into the folder made in SetUp.
  void Publicar(const std::string& nome, const std::string& conteudo) {
    Escrever("publicado/" + nome, conteudo);
  }

  // The exact bytes the client must send: the request line, the Host field from Host(),
  // Connection: close and the blank line. Comparisons with it are exact, so any further header the
  // client added would fail them; GetEsperado("/arquivos/a.bin") starts "GET /arquivos/a.bin
  // HTTP/1.1\r\n".
  std::string GetEsperado(const std::string& caminho) const {
    return "GET " + caminho + " HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n";
  }

  // Files of the test folder other than the support files and the published folder.
  static std::vector<std::string> Restos(const fs::path& pasta = ".") {
    std::vector<std::string> nomes;
    // Only the top level of pasta is listed, not its subfolders.
    for (const auto& e : fs::directory_iterator(pasta)) {
      const std::string nome = e.path().filename().string();
      // A name counts when ".tmp" appears anywhere in it, so "x.tmp.bak" would count too; every
      // other file is ignored.
      if (nome.find(".tmp") != std::string::npos) nomes.push_back(nome);
    }
    return nomes;
  }
};

TEST_F(Download, BytesDoGetEConteudo) {
  // A 10003-byte body (10000 "x" then "fim") against an older local file, so the check below shows
  // the old content fully replaced.
  Publicar("Mercanta.exe", std::string(10000, 'x') + "fim");
  Escrever("Mercanta.exe", "versao antiga");
  TKVAPI api = Cliente();
  // The target has Windows separators and a ".\\" prefix, yet Ler("Mercanta.exe") reads it below,
  // so it lands in the current folder; false asks for no unpacking.
  EXPECT_TRUE(api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false));
  EXPECT_EQ(Ler("Mercanta.exe"), std::string(10000, 'x') + "fim");
  // One request only: no preliminary request and no retry.
  ASSERT_EQ(Servidor.Requisicoes().size(), 1u);
  EXPECT_EQ(Servidor.Requisicoes()[0].Bruta, GetEsperado("/arquivos/Mercanta.exe"));
  // A successful download writes no log file at all.
  EXPECT_FALSE(fs::exists("log_API.log"));
  EXPECT_TRUE(Restos().empty());
}

TEST_F(Download, SubstituidoExecutavelContinuaExecutavel) {
  KV_SO_LINUX(TSoLinux::PermissoesPosix);
  Publicar("Mercanta.exe", "nova");
  Escrever("Mercanta.exe", "antiga");
  // owner_all | group_read is 0740; the expected 0755 after replacement differs from it, so the
  // new file does not take the old file's mode.
  fs::permissions("Mercanta.exe", fs::perms::owner_all | fs::perms::group_read);
  TKVAPI api = Cliente();
  EXPECT_TRUE(api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false));
  EXPECT_EQ(static_cast<int>(fs::status("Mercanta.exe").permissions()), 0755);
}

// One instance: nome names it through NomeDaLinha, Status is the code the server answers with,
// Entrega how the body follows the header.
struct LinhaStatus {
  const char* nome;
  int Status;
  TEntrega Entrega;
};

class StatusRecusado : public Download, public ::testing::WithParamInterface<LinhaStatus> {};

// With the body stalled after the header, only a check made at the header ends quickly with
// the status message rather than the silence one.
TEST_P(StatusRecusado, FalsoEArquivoAnteriorIntacto) {
  TRespostaRoteiro r;
  r.Status = GetParam().Status;
  r.Corpo = std::string(20000, 'e');
  r.Entrega = GetParam().Entrega;
  Servidor.Roteiro("/arquivos/Schemas.zip", r);
  Escrever("Schemas.zip", "anterior");
  // 20 s of allowed silence: in the stalled case, failing well before that only happens if the
  // status is judged at the header.
  TKVAPI api = Cliente(20s);
  EXPECT_FALSE(api.BaixarArquivo("arquivos/Schemas.zip", ".\\Schemas.zip", true));
  EXPECT_EQ(Ler("Schemas.zip"), "anterior");
  // Exactly one log entry, ending in the code, e.g. "...status code: 404".
  EXPECT_EQ(EntradasLog(), std::vector<std::string>{"Erro: Unexpected response status code: " +
                                                    std::to_string(GetParam().Status)});
  EXPECT_TRUE(Restos().empty());
}

// 204 and 304 fail just like 404, 401 and 500, so refusal is not limited to error statuses; 500 is
// checked with a chunked body.
INSTANTIATE_TEST_SUITE_P(Casos, StatusRecusado,
                         ::testing::Values(LinhaStatus{"Em404", 404, TEntrega::Tamanho},
                                           LinhaStatus{"Em500", 500, TEntrega::Chunked},
                                           LinhaStatus{"Em401", 401, TEntrega::Tamanho},
                                           LinhaStatus{"Em204", 204, TEntrega::Tamanho},
                                           LinhaStatus{"Em304", 304, TEntrega::Tamanho},
                                           LinhaStatus{"Em404ComCorpoParado", 404,
                                                       TEntrega::TravarNoCorpo}),
                         NomeDaLinha());

struct LinhaFalhaDeTransferencia {
  const char* nome;
  TEntrega Entrega;
  std::string Log;  // prefix of the only entry
};

class TransferenciaInterrompida : public Download,
                                  public ::testing::WithParamInterface<LinhaFalhaDeTransferencia> {
};

TEST_P(TransferenciaInterrompida, FalsoEArquivoAnteriorIntacto) {
  TRespostaRoteiro r;
  r.Corpo = std::string(50000, 'n');
  r.Entrega = GetParam().Entrega;
  Servidor.Roteiro("/arquivos/Mercanta.exe", r);
  Escrever("Mercanta.exe", "anterior");
  // 500 ms of allowed silence, the figure the ParadaNoCorpo message quotes; it also bounds how
  // long the stalled case runs.
  TKVAPI api = Cliente(500ms);
  EXPECT_FALSE(api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false));
  EXPECT_EQ(Ler("Mercanta.exe"), "anterior");
  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  // rfind from position 0 can only match at the start, so this checks that Log is a prefix of the
  // entry.
  EXPECT_EQ(entrada.rfind(GetParam().Log, 0), 0u) << entrada;
  EXPECT_TRUE(Restos().empty());
}

// The two dropped-connection cases only need some error entry; the other two must name their
// cause.
INSTANTIATE_TEST_SUITE_P(
    Casos, TransferenciaInterrompida,
    ::testing::Values(
        LinhaFalhaDeTransferencia{"DerrubadaNoCorpo", TEntrega::DerrubarNoCorpo, "Erro: "},
        LinhaFalhaDeTransferencia{"DerrubadaSemResposta", TEntrega::Derrubar, "Erro: "},
        // Delimited by the connection's end, which came without TLS close_notify.
        LinhaFalhaDeTransferencia{"SemTamanhoSemCloseNotify", TEntrega::AteDerrubar,
                                  "Erro: TLS close_notify not received"},
        LinhaFalhaDeTransferencia{"ParadaNoCorpo", TEntrega::TravarNoCorpo,
                                  "Erro: Operation timed out: no data received for 500 ms"}),
    NomeDaLinha());

struct LinhaRespostaBruta {
  const char* nome;
  std::string Resposta;  // byte for byte, its framing included
  bool Armazenado;
  std::string Conteudo;  // of the local file afterwards
  std::string Log;       // prefix of the only entry; empty: no entry
};

class RespostaBruta : public Download, public ::testing::WithParamInterface<LinhaRespostaBruta> {};

// The body goes to the file only after the header that opened it, and only once.
TEST_P(RespostaBruta, ArquivoComOCorpoQueOCurlEntrega) {
  const auto& caso = GetParam();
  TRespostaRoteiro r;
  r.Corpo = caso.Resposta;
  // Bruta sends Corpo as the whole response, status line and framing included, so each case
  // controls every byte.
  r.Entrega = TEntrega::Bruta;
  Servidor.Roteiro("/arquivos/Mercanta.exe", r);
  Escrever("Mercanta.exe", "anterior");
  // 2 s of allowed silence bounds the case whose header never ends.
  TKVAPI api = Cliente(2s);
  EXPECT_EQ(api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false), caso.Armazenado);
  EXPECT_EQ(Ler("Mercanta.exe"), caso.Conteudo);
  // An empty Log means the download must leave no log file; otherwise the one entry must start
  // with Log.
  if (caso.Log.empty()) {
    EXPECT_FALSE(fs::exists("log_API.log")) << Ler("log_API.log");
  } else {
    std::string entrada;
    ASSERT_TRUE(UmaEntradaNoLog(entrada));
    EXPECT_EQ(entrada.rfind(caso.Log, 0), 0u) << entrada;
  }
  EXPECT_TRUE(Restos().empty());
}

// Refused cases keep "anterior"; accepted ones store only "novo", without the text on the header's
// closing line or the trailer. 99999999999999999999 is above 2^64 − 1 (18446744073709551615), yet
// the entry quotes the 2147483648-byte bound, 2 GiB.
INSTANTIATE_TEST_SUITE_P(
    Casos, RespostaBruta,
    ::testing::Values(
        // libcurl ends the header at a line that starts with CR, whatever follows on it.
        LinhaRespostaBruta{"FimDoCabecalhoSeguidoDeTexto",
                           "HTTP/1.1 200 OK\r\nConnection: close\r\n\r200\nnovo", true, "novo", ""},
        // Above any bound a download has.
        LinhaRespostaBruta{"TamanhoAlemDe64Bits",
                           "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nnovo",
                           false, "anterior", "Erro: Answer larger than 2147483648 bytes"},
        LinhaRespostaBruta{"TrailerDepoisDosPedacos",
                           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "4\r\nnovo\r\n0\r\nX-Fim: 1\r\n\r\n",
                           true, "novo", ""},
        LinhaRespostaBruta{"CabecalhoSemFim", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", false,
                           "anterior", "Erro: "}),
    NomeDaLinha());

// A download keeps the window alive as it goes: neither a query's time nor its answer's size
// bounds it.
TEST_F(Download, SemOsLimitesDeUmaConsulta) {
  // 2 << 20 is 2097152 bytes, far above the answer size of 100 given below.
  Publicar("Grande.zip", std::string(2 << 20, 'g'));
  TRespostaRoteiro lento;
  lento.Corpo = std::string(20, 'l');
  // 20 bytes dripped 50 ms apart take about 1 s in all, while each gap stays far under the 2 s of
  // allowed silence.
  lento.Entrega = TEntrega::Gotejar;
  lento.Intervalo = 50ms;
  Servidor.Roteiro("/arquivos/lento.bin", lento);
  // 300 ms and 100 are the small bounds both downloads cross: 2 MiB against 100 bytes, about 1 s
  // against 300 ms.
  TKVAPI api(Servidor.UrlBase(), Servidor.PemCA(), 2s, 300ms, 100);
  EXPECT_TRUE(api.BaixarArquivo("arquivos/Grande.zip", "Grande.zip", false));
  EXPECT_EQ(fs::file_size("Grande.zip"), 2u << 20);
  EXPECT_TRUE(api.BaixarArquivo("arquivos/lento.bin", "lento.bin", false));
  EXPECT_EQ(Ler("lento.bin"), std::string(20, 'l'));
  EXPECT_FALSE(fs::exists("log_API.log")) << Ler("log_API.log");
}

TEST_F(Download, RedirecaoParaOutroCaminhoSegueComGet) {
  Publicar("Schemas-v2.zip", "arquivo novo");
  // Schemas.zip answers 302 with a path from the root, Schemas-v2.zip.
  Servidor.Roteiro("/arquivos/Schemas.zip",
                   TRespostaRoteiro::Redirecionar(302, "/arquivos/Schemas-v2.zip"));
  // /antigo answers 307 with the relative "arquivos/Schemas.zip", resolved against /antigo to
  // /arquivos/Schemas.zip: three requests in all.
  Servidor.Roteiro("/antigo", TRespostaRoteiro::Redirecionar(307, "arquivos/Schemas.zip"));
  TKVAPI api = Cliente();
  EXPECT_TRUE(api.BaixarArquivo("antigo", "Schemas.zip", false));
  EXPECT_EQ(Ler("Schemas.zip"), "arquivo novo");
  const auto pedidos = Servidor.Requisicoes();
  ASSERT_EQ(pedidos.size(), 3u);
  // Each hop repeats the same bare GET; the first request, for /antigo, isn't compared.
  EXPECT_EQ(pedidos[1].Bruta, GetEsperado("/arquivos/Schemas.zip"));
  EXPECT_EQ(pedidos[2].Bruta, GetEsperado("/arquivos/Schemas-v2.zip"));
}

TEST_F(Download, RedirecoesDemaisFalham) {
  // The path redirects to itself, so the chain never ends and only the redirect limit stops it;
  // the old file survives.
  Servidor.Roteiro("/arquivos/laco", TRespostaRoteiro::Redirecionar(301, "/arquivos/laco"));
  Escrever("laco", "anterior");
  TKVAPI api = Cliente();
  EXPECT_FALSE(api.BaixarArquivo("arquivos/laco", "laco", false));
  EXPECT_EQ(Ler("laco"), "anterior");
  EXPECT_EQ(EntradasLog(),
            std::vector<std::string>{"Erro: Maximum allowed redirects reached : 17"});
}

// Certificates are checked, so a redirection must not step down to plain HTTP.
TEST_F(Download, RedirecaoParaHttpRecusada) {
  // Same host and port; only the scheme drops to http.
  Servidor.Roteiro(
      "/arquivos/Mercanta.exe",
      TRespostaRoteiro::Redirecionar(
          302, "http://127.0.0.1:" + std::to_string(Servidor.Porta()) + "/arquivos/Mercanta.exe"));
  TKVAPI api = Cliente();
  EXPECT_FALSE(api.BaixarArquivo("arquivos/Mercanta.exe", "Mercanta.exe", false));
  // Only the https request arrives: the plain one is refused before any connection is made.
  EXPECT_EQ(Servidor.Requisicoes().size(), 1u);
  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  EXPECT_NE(entrada.find("\"http\" not supported or disabled"), std::string::npos) << entrada;
}

// BarraMove tells whether the bar should end at 100 rather than stay at the 7 set in the test.
struct LinhaEntrega {
  const char* nome;
  TEntrega Entrega;
  bool BarraMove;
};

class ProgressoPorEntrega : public Download, public ::testing::WithParamInterface<LinhaEntrega> {};

// Pending events run either way: without a length the bar stays, but the window lives.
TEST_P(ProgressoPorEntrega, BarraSoComTamanhoDeclarado) {
  const std::string conteudo(30000, 'p');
  TRespostaRoteiro r;
  r.Corpo = conteudo;
  r.Entrega = GetParam().Entrega;
  // 30000 bytes written 5000 at a time: six pieces, so several progress reports.
  r.TamanhoPedaco = 5000;
  Servidor.Roteiro("/arquivos/FB301Instalavel.exe", r);
  QProgressBar barra;
  // 7 is a mark: the bar leaves it only if the client moves it.
  barra.setValue(7);
  bool eventoTratado = false;
  // Queued before the download starts, it runs only if events are processed while BaixarArquivo
  // runs, which eventoTratado then shows.
  QMetaObject::invokeMethod(
      &barra, [&eventoTratado] { eventoTratado = true; }, Qt::QueuedConnection);
  TKVAPI api = Cliente();
  api.Barra = &barra;
  EXPECT_TRUE(api.BaixarArquivo("arquivos/FB301Instalavel.exe", ".\\FB301Instalavel.exe", false));
  EXPECT_EQ(Ler("FB301Instalavel.exe"), conteudo);
  // Chunked and AteFechar declare no length, so no fraction can be computed and the bar stays at
  // 7.
  EXPECT_EQ(barra.value(), GetParam().BarraMove ? 100 : 7);
  EXPECT_TRUE(eventoTratado);
  QCoreApplication::processEvents();
}

INSTANTIATE_TEST_SUITE_P(Casos, ProgressoPorEntrega,
                         ::testing::Values(LinhaEntrega{"ComTamanho", TEntrega::Tamanho, true},
                                           LinhaEntrega{"Chunked", TEntrega::Chunked, false},
                                           LinhaEntrega{"SemTamanho", TEntrega::AteFechar, false}),
                         NomeDaLinha());

// A handler that runs long inside the download (a dialog, say) is not the server falling silent.
TEST_F(Download, TempoDosEventosNaoContaComoSilencio) {
  // 300000 bytes give the transfer time for the timer to fire during it.
  Publicar("FB301.zip", std::string(300000, 'z'));
  QProgressBar barra;
  QTimer lento;
  int vezes = 0;
  // An interval of 0 fires at each pass of the event loop; each run sleeps 400 ms, over the 300 ms
  // of allowed silence, and the third stops the timer, so 1.2 s pass in handlers.
  QObject::connect(&lento, &QTimer::timeout, [&] {
    std::this_thread::sleep_for(400ms);
    if (++vezes == 3) lento.stop();
  });
  lento.start(0);
  TKVAPI api = Cliente(300ms);
  api.Barra = &barra;
  EXPECT_TRUE(api.BaixarArquivo("arquivos/FB301.zip", "FB301.zip", false));
  EXPECT_FALSE(fs::exists("log_API.log")) << Ler("log_API.log");
  // No event loop runs in this test outside BaixarArquivo, so all three sleeps happened inside the
  // download.
  EXPECT_EQ(vezes, 3);
}

struct LinhaSerie {
  const char* nome;
  std::size_t Tamanho;
  std::size_t Pedaco;  // what the server writes at a time
  std::vector<int> Posicoes;
};

// Inclusive series from primeira to ultima in steps of passo: DeAte(10, 100, 10) is 10, 20, ...,
// 100, ten values; empty when primeira > ultima.
std::vector<int> DeAte(int primeira, int ultima, int passo) {
  std::vector<int> v;
  for (int i = primeira; i <= ultima; i += passo) v.push_back(i);
  return v;
}

class SerieDaBarra : public Download, public ::testing::WithParamInterface<LinhaSerie> {};

// Every position the bar takes, in order: blocks far smaller than 1 % of the file pass through
// each one, whatever pieces cut across them; blocks of 10 % each show their own ends' positions,
// none skipped and none early.
TEST_P(SerieDaBarra, PosicaoDoFimDeCadaBloco) {
  TRespostaRoteiro r;
  r.Corpo = std::string(GetParam().Tamanho, 'b');
  r.TamanhoPedaco = GetParam().Pedaco;
  Servidor.Roteiro("/arquivos/FB301Instalavel.exe", r);
  QProgressBar barra;
  barra.setValue(7);
  std::vector<int> posicoes;
  // valueChanged fires only when the value changes, so posicoes lists each new position once, in
  // order.
  QObject::connect(&barra, &QProgressBar::valueChanged, [&](int v) { posicoes.push_back(v); });
  TKVAPI api = Cliente();
  api.Barra = &barra;
  EXPECT_TRUE(api.BaixarArquivo("arquivos/FB301Instalavel.exe", ".\\FB301Instalavel.exe", false));
  EXPECT_EQ(posicoes, GetParam().Posicoes);
}

// 1000000 bytes: 1 % is 10000, and with 7001-byte pieces every position from 0 to 100 appears, the
// bar first dropping from 7 to 0. 40960 bytes are ten 4096-byte tenths; the server writes 8192 at
// a time, yet each tenth shows its own position, 10 through 100.
INSTANTIATE_TEST_SUITE_P(
    Casos, SerieDaBarra,
    ::testing::Values(LinhaSerie{"MilharesDeBlocos", 1000000, 7001, DeAte(0, 100, 1)},
                      LinhaSerie{"DezBlocos", 40960, 8192, DeAte(10, 100, 10)}),
    NomeDaLinha());

struct LinhaPosicao {
  const char* nome;
  std::int64_t Declarado;
  std::int64_t Recebidos;
  int Posicao;
};

class PosicaoDaBarra : public ::testing::TestWithParam<LinhaPosicao> {};

TEST_P(PosicaoDaBarra, MetadesParaOPar) {
  QProgressBar barra;
  barra.setValue(3);
  // The address is never used here: only ProgressoDownload is called.
  TKVAPI api("https://127.0.0.1:1/", "");
  api.Barra = &barra;
  // After the first argument come the declared total and the bytes received so far.
  api.ProgressoDownload(nullptr, GetParam().Declarado, GetParam().Recebidos);
  EXPECT_EQ(barra.value(), GetParam().Posicao);
}

// Halves round to even: 1/8 is 12.5 → 12, 3/8 is 37.5 → 38, 5/8 is 62.5 → 62; 1/3 gives 33. A
// total of 2^40 less one byte still reads 100. A declared total of -1 or 0 leaves the bar at 3.
INSTANTIATE_TEST_SUITE_P(
    Casos, PosicaoDaBarra,
    ::testing::Values(LinhaPosicao{"UmDeOito", 8, 1, 12}, LinhaPosicao{"TresDeOito", 8, 3, 38},
                      LinhaPosicao{"CincoDeOito", 8, 5, 62}, LinhaPosicao{"OitoDeOito", 8, 8, 100},
                      LinhaPosicao{"UmTerco", 3, 1, 33},
                      LinhaPosicao{"GrandeQuaseTudo", 1LL << 40, (1LL << 40) - 1, 100},
                      LinhaPosicao{"SemTamanhoNaoMexe", -1, 4096, 3},
                      LinhaPosicao{"TamanhoZeroNaoMexe", 0, 4096, 3}),
    NomeDaLinha());

TEST(PosicaoDaBarraNula, NadaAcontece) {
  TKVAPI api("https://127.0.0.1:1/", "");
  api.ProgressoDownload(nullptr, 8, 4);  // must not touch a bar
  SUCCEED();
}

TEST_F(Download, PastaCriadaUmNivelSo) {
  Publicar("a.bin", "dados");
  TKVAPI api = Cliente();
  // The missing folder "nova" is created for the target.
  EXPECT_TRUE(api.BaixarArquivo("arquivos/a.bin", ".\\nova\\a.bin", false));
  EXPECT_EQ(Ler("nova/a.bin"), "dados");

  // Two missing levels are not: the call fails, creates not even x, and logs "Unable to create
  // file" with the path as given.
  EXPECT_FALSE(api.BaixarArquivo("arquivos/a.bin", ".\\x\\y\\a.bin", false));
  EXPECT_FALSE(fs::exists("x"));
  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  EXPECT_EQ(entrada.rfind("Erro: Unable to create file \".\\x\\y\\a.bin\"", 0), 0u) << entrada;
}

TEST_F(Download, CorpoVazioComDescompactacao) {
  Publicar("Schemas.zip", "");
  TKVAPI api = Cliente();
  // An empty body is stored as an empty file, a success that logs nothing.
  EXPECT_TRUE(api.BaixarArquivo("arquivos/Schemas.zip", ".\\vazio.bin", false));
  EXPECT_TRUE(fs::exists("vazio.bin"));
  EXPECT_EQ(fs::file_size("vazio.bin"), 0u);
  EXPECT_FALSE(fs::exists("log_API.log"));

  QProgressBar barra;
  api.Barra = &barra;
  // The same empty body with unpacking: the call still returns true and the file stays, but one
  // corrupt-archive entry is logged.
  EXPECT_TRUE(api.BaixarArquivo("arquivos/Schemas.zip", ".\\Schemas.zip", true));
  EXPECT_TRUE(fs::exists("Schemas.zip"));
  // Progresso must be back to null once the call returns.
  EXPECT_EQ(ObjBase->Progresso, nullptr);
  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  EXPECT_EQ(entrada, "Erro: Corrupt ZIP file .\\Schemas.zip.");
}

TEST_F(Download, DescompactaNaPastaEApagaOArquivo) {
  // The fixture archive holds leia.txt and tabela.sql, as the checks below show.
  fs::copy_file(fs::path(KV_PASTA_FIXTURES) / "pacote.zip", "publicado/Schemas.zip");
  fs::create_directory("destino");
  Escrever("destino/leia.txt", "conteudo antigo");
  QProgressBar barra;
  TKVAPI api = Cliente();
  api.Barra = &barra;
  // Entries go beside the archive, in destino, overwriting leia.txt; the archive itself is removed
  // after a good unpacking.
  EXPECT_TRUE(api.BaixarArquivo("arquivos/Schemas.zip", ".\\destino\\Schemas.zip", true));
  EXPECT_EQ(Ler("destino/leia.txt"), "conteudo novo\n");
  EXPECT_EQ(Ler("destino/tabela.sql"), "create table t (id integer);\n");
  EXPECT_FALSE(fs::exists("destino/Schemas.zip"));
  EXPECT_EQ(ObjBase->Progresso, nullptr);
  EXPECT_EQ(barra.value(), 100);
  EXPECT_FALSE(fs::exists("log_API.log"));
}

TEST_F(Download, ArquivoCorrompidoFicaEResultadoVerdadeiro) {
  // A body that begins like an archive but is not one.
  Publicar("FB301.zip", "PK\x03\x04 isto nao e um zip");
  TKVAPI api = Cliente();
  // A failed unpacking still returns true and keeps the downloaded file as received.
  EXPECT_TRUE(api.BaixarArquivo("arquivos/FB301.zip", ".\\FB301.zip", true));
  EXPECT_EQ(Ler("FB301.zip"), "PK\x03\x04 isto nao e um zip");
  EXPECT_EQ(ObjBase->Progresso, nullptr);
  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  EXPECT_EQ(entrada, "Erro: Corrupt ZIP file .\\FB301.zip.");
}

// A file-size limit makes the write fail part-way, as a full disk does.
TEST_F(Download, DiscoCheioPreservaOArquivoAnterior) {
  KV_SO_LINUX(TSoLinux::LimiteDeRecursos);
#if !defined(_WIN32)
  // 512 KiB to write against the 128 KiB file-size limit set below: the write fails a quarter of
  // the way in.
  Publicar("Mercanta.exe", std::string(512 * 1024, 'n'));
  Escrever("Mercanta.exe", "produto instalado");
  TKVAPI api = Cliente();

  rlimit anterior{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &anterior), 0);
  // With SIGXFSZ ignored, writing past the limit fails with an error instead of ending the
  // process.
  const auto sinalAnterior = signal(SIGXFSZ, SIG_IGN);
  rlimit limite = anterior;
  limite.rlim_cur = 128 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
  const bool resultado = api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false);
  // Limit and signal are restored right after the call, before any check that could end the test
  // early.
  setrlimit(RLIMIT_FSIZE, &anterior);
  signal(SIGXFSZ, sinalAnterior);

  EXPECT_FALSE(resultado);
  EXPECT_EQ(Ler("Mercanta.exe"), "produto instalado");
  // The partly written temporary file is gone too.
  EXPECT_TRUE(Restos().empty());
  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  EXPECT_EQ(entrada.rfind("Erro: Unable to write file \".\\Mercanta.exe\"", 0), 0u) << entrada;
#endif
}

TEST_F(Download, AlvoQueNaoPodeSerSubstituido) {
  Publicar("Mercanta.exe", "nova");
  // A folder with a file inside stands where the target file should go, so the new file cannot
  // take its place.
  fs::create_directory("Mercanta.exe");
  Escrever("Mercanta.exe/dentro", "x");
  TKVAPI api = Cliente();
  EXPECT_FALSE(api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false));
  // The folder and its content stay as they were.
  EXPECT_EQ(Ler("Mercanta.exe/dentro"), "x");
  EXPECT_TRUE(Restos().empty());
  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  EXPECT_EQ(entrada.rfind("Erro: Unable to create file \".\\Mercanta.exe\"", 0), 0u) << entrada;
}

TEST_F(Download, ServidorInalcancavel) {
  // PortaFechada gives a port nothing listens on, so the connection itself fails.
  TKVAPI api("https://127.0.0.1:" + std::to_string(PortaFechada()) + "/", Servidor.PemCA());
  EXPECT_FALSE(api.BaixarArquivo("arquivos/x", "x", false));
  EXPECT_FALSE(fs::exists("x"));
  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  EXPECT_EQ(entrada.rfind("Erro: Failed to connect", 0), 0u) << entrada;
}

}  // namespace

namespace {

// Aceito tells whether the download should replace the installed file.
struct LinhaHash {
  const char* nome;
  const char* Esperado;  // "" for none
  bool Aceito;
};

class HashPublicado : public Download, public ::testing::WithParamInterface<LinhaHash> {};

// "certo" stands for the body's real SHA-1, "CERTO" for it in upper case.
TEST_P(HashPublicado, SoOArquivoPublicadoSubstituiOAnterior) {
  Publicar("Mercanta.exe", "nova versao");
  Escrever("Mercanta.exe", "versao instalada");
  // Same bytes as the published body, so its hash is the one the body should have.
  Escrever("referencia", "nova versao");
  std::string esperado = GetParam().Esperado;
  if (esperado == "certo") esperado = ObjBase->HashArquivo(".\\referencia");
  // Upper case must be accepted as well: the comparison ignores case.
  if (esperado == "CERTO")
    esperado = formato::MaiusculasAscii(ObjBase->HashArquivo(".\\referencia"));
  TKVAPI api = Cliente();
  // The fourth argument is the published hash; an empty one means none, and the download is then
  // accepted unchecked.
  EXPECT_EQ(api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false, esperado),
            GetParam().Aceito);
  EXPECT_EQ(Ler("Mercanta.exe"), GetParam().Aceito ? "nova versao" : "versao instalada");
  EXPECT_TRUE(Restos().empty());
  if (GetParam().Aceito) {
    EXPECT_TRUE(EntradasLog().empty());
  } else {
    std::string entrada;
    ASSERT_TRUE(UmaEntradaNoLog(entrada));
    // The entry gives the hash received first, then the published one exactly as it was passed.
    EXPECT_EQ(entrada, "Erro: O arquivo recebido para .\\Mercanta.exe tem o hash " +
                           ObjBase->HashArquivo(".\\referencia") + ", diferente do publicado " +
                           esperado + "; o arquivo anterior foi mantido");
  }
}

// 40 hex digits, the length of a SHA-1, but a wrong value; the short "0123" is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Casos, HashPublicado,
    ::testing::Values(LinhaHash{"SemHashPublicado", "", true}, LinhaHash{"Igual", "certo", true},
                      LinhaHash{"IgualEmMaiusculas", "CERTO", true},
                      LinhaHash{"Diferente", "0123456789abcdef0123456789abcdef01234567", false},
                      LinhaHash{"Truncado", "0123", false}),
    NomeDaLinha());

}  // namespace
