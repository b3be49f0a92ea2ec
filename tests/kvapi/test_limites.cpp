// The bounds of a download against a server that drips, stalls or never ends, and the disk it
// fills; the way out a progress report gives the person at the window; and the archive that is
// unpacked being the one received, whatever is put under its name.
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <filesystem>

#include "AmbienteAPI.h"
#include "Erros.h"
#include "NomeDaLinha.h"
#include "ZiparPasta.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Limites : public AmbienteAPI {
 protected:
  void SetUp() override {
    AmbienteAPI::SetUp();
    Escrever("Mercanta.exe", "anterior");
  }

  TKVAPI Cliente(TLimitesDownload limites, std::chrono::milliseconds silencio = 20s) const {
    return TKVAPI(Servidor.UrlBase(), Servidor.PemCA(), silencio, 60s, std::size_t{1} << 20,
                  std::move(limites));
  }

  // Temporary files of the folder and below: what a download or an unpacking left behind.
  static std::vector<std::string> Restos() {
    std::vector<std::string> nomes;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
      if (e.path().extension() == ".tmp") nomes.push_back(e.path().string());
    }
    return nomes;
  }

  // An answer of `bytes` times `c`, delivered so.
  static TRespostaRoteiro Resposta(std::size_t bytes, char c, TEntrega entrega) {
    TRespostaRoteiro r;
    r.Corpo = std::string(bytes, c);
    r.Entrega = entrega;
    return r;
  }

  // Downloads the product, scripted as `r`, within `limites`: stored whole when `aceito`, else
  // refused with the one log entry `log` (a regular expression), the former file kept and
  // nothing left beside it.
  void Conferir(const TRespostaRoteiro& r, TLimitesDownload limites, bool aceito,
                const std::string& log, std::chrono::milliseconds silencio = 20s) {
    Servidor.Roteiro("/arquivos/Mercanta.exe", r);
    TKVAPI api = Cliente(std::move(limites), silencio);
    const bool baixado = api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false);
    EXPECT_EQ(baixado, aceito);
    EXPECT_EQ(Ler("Mercanta.exe"), aceito ? r.Corpo : "anterior");
    EXPECT_TRUE(Restos().empty());
    if (aceito) {
      EXPECT_TRUE(EntradasLog().empty());
      return;
    }
    std::string entrada;
    ASSERT_TRUE(UmaEntradaNoLog(entrada));
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QString::fromStdString(log)))
                    .match(QString::fromStdString(entrada))
                    .hasMatch())
        << entrada;
  }
};

// ---- The lowest pace ----

struct LinhaRitmo {
  const char* nome;
  std::chrono::milliseconds Intervalo;  // between the bytes the server drips
  std::size_t Bytes;
  std::uint64_t Minimo;  // bytes a second, over windows of 400 ms
  bool Aceito;
};

class Ritmo : public Limites, public ::testing::WithParamInterface<LinhaRitmo> {};

// One byte every interval never falls silent, so only the pace ends a download that would take
// days; one a little faster than the pace asked for goes through.
TEST_P(Ritmo, GotejadoAbaixoDoMinimoFalhaComATaxa) {
  TRespostaRoteiro r = Resposta(GetParam().Bytes, 'g', TEntrega::Gotejar);
  r.Intervalo = GetParam().Intervalo;
  TLimitesDownload limites;
  limites.JanelaTaxa = 400ms;
  limites.TaxaMinima = GetParam().Minimo;
  Conferir(r, limites, GetParam().Aceito,
           "Erro: Operation too slow: \\d+ bytes/s over the last 400 ms, less than 1024 bytes/s",
           300ms);
  if (!GetParam().Aceito) {
    const std::string entrada = EntradasLog().at(0);
    EXPECT_LT(std::stoi(entrada.substr(entrada.find(": ", 6) + 2)), 1024) << entrada;
  }
}

INSTANTIATE_TEST_SUITE_P(Casos, Ritmo,
                         ::testing::Values(LinhaRitmo{"Gotejado", 20ms, 400, 1024, false},
                                           LinhaRitmo{"AcimaDoMinimo", 20ms, 60, 10, true}),
                         NomeDaLinha());

// ---- The largest size ----

struct LinhaTamanho {
  const char* nome;
  TEntrega Entrega;
  std::size_t Bytes;
  bool Aceito;
};

class TamanhoMaximo : public Limites, public ::testing::WithParamInterface<LinhaTamanho> {};

// Bounded at 1000 bytes here. A length declared above it is refused at the header, before the
// body that would follow (a stalled one here: only a check at the header ends at once); a body
// without a length, chunked or up to the connection's end, is cut as it passes the bound.
TEST_P(TamanhoMaximo, DeclaradoOuRecebidoAlemDoLimiteFalha) {
  TLimitesDownload limites;
  limites.TamanhoMaximo = 1000;
  Conferir(Resposta(GetParam().Bytes, 't', GetParam().Entrega), limites, GetParam().Aceito,
           "Erro: Answer larger than 1000 bytes");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TamanhoMaximo,
    ::testing::Values(LinhaTamanho{"DeclaradoNoLimite", TEntrega::Tamanho, 1000, true},
                      LinhaTamanho{"DeclaradoAcimaComCorpoParado", TEntrega::TravarNoCorpo, 4000,
                                   false},
                      LinhaTamanho{"ChunkedNoLimite", TEntrega::Chunked, 1000, true},
                      LinhaTamanho{"ChunkedAcima", TEntrega::Chunked, 1001, false},
                      LinhaTamanho{"SemTamanhoAcima", TEntrega::AteFechar, 1001, false}),
    NomeDaLinha());

// The program's own bound, 2 GiB, met by a declared length alone.
TEST_F(Limites, TamanhoDoProgramaRecusaMaisDeDoisGiBDeclarados) {
  TRespostaRoteiro r;
  r.Corpo = "HTTP/1.1 200 OK\r\nContent-Length: 2147483649\r\n\r\nabc";
  r.Entrega = TEntrega::Bruta;
  Conferir(r, {}, false, "Erro: Answer larger than 2147483648 bytes");
}

// ---- Room on the disk ----

struct LinhaEspaco {
  const char* nome;
  TEntrega Entrega;
  std::size_t Bytes;
  std::optional<std::uint64_t> Livre;  // before the download, as the disk says it
  bool Aceito;
  std::string Log;
};

class EspacoNoDisco : public Limites, public ::testing::WithParamInterface<LinhaEspaco> {};

// With 1000 bytes to be left free. The disk's figure shrinks by what the temporary files
// beside the target hold, as a real disk's would.
TEST_P(EspacoNoDisco, ArquivoQueNaoDeixariaAReservaLivreFalha) {
  TLimitesDownload limites;
  limites.ReservaDisco = 1000;
  std::vector<fs::path> perguntadas;
  limites.EspacoLivre = [&](const fs::path& pasta) -> std::optional<std::uint64_t> {
    perguntadas.push_back(pasta);
    if (!GetParam().Livre) return std::nullopt;
    std::uint64_t ocupado = 0;
    for (const auto& e : fs::directory_iterator(pasta)) {
      if (e.path().extension() == ".tmp") ocupado += e.file_size();
    }
    return *GetParam().Livre - std::min(ocupado, *GetParam().Livre);
  };
  Conferir(Resposta(GetParam().Bytes, 'e', GetParam().Entrega), limites, GetParam().Aceito,
           GetParam().Log);
  ASSERT_FALSE(perguntadas.empty());
  EXPECT_EQ(perguntadas[0], fs::path("."));
}

constexpr std::size_t kKiB = 1024;

INSTANTIATE_TEST_SUITE_P(
    Casos, EspacoNoDisco,
    ::testing::Values(
        LinhaEspaco{"DeclaradoCabe", TEntrega::Tamanho, 500, 1500, true, ""},
        // Refused at the header: the stalled body is never waited for.
        LinhaEspaco{"DeclaradoNaoCabe", TEntrega::TravarNoCorpo, 2001, 3000, false,
                    "Erro: Espaço livre insuficiente para \\.\\\\Mercanta\\.exe: 2001 bytes a "
                    "gravar, 3000 disponíveis, 1000 devem sobrar"},
        LinhaEspaco{"SemTamanhoCabe", TEntrega::AteFechar, 600 * kKiB, 600 * kKiB + 1000, true, ""},
        // Written 256 KiB at a time: the second block no longer fits.
        LinhaEspaco{"SemTamanhoDeixaDeCaber", TEntrega::Chunked, 600 * kKiB, 400 * kKiB + 1000,
                    false,
                    "Erro: Espaço livre insuficiente para \\.\\\\Mercanta\\.exe: \\d+ bytes a "
                    "gravar, \\d+ disponíveis, 1000 devem sobrar"},
        LinhaEspaco{"DiscoQueNaoDiz", TEntrega::Chunked, 600 * kKiB, std::nullopt, true, ""}),
    NomeDaLinha());

// ---- Cancelled at a progress report ----

// A drip long enough that only a cancellation ends it soon.
TRespostaRoteiro Lento() {
  TRespostaRoteiro r;
  r.Corpo = std::string(1000, 'l');
  r.Entrega = TEntrega::Gotejar;
  r.Intervalo = 20ms;
  return r;
}

struct LinhaCancelamento {
  const char* nome;
  TRespostaRoteiro (*Resposta)();
};

class Cancelamento : public Limites, public ::testing::WithParamInterface<LinhaCancelamento> {};

// Asked for while the bytes drip or while the server is silent (the window's events still run
// then: a timer asks), the cancellation stops the download at its next report: the file being
// written is dropped, the former one kept, the line logged, and ECancelado leaves the call.
TEST_P(Cancelamento, DownloadParaNoProximoRelatorio) {
  Servidor.Roteiro("/arquivos/Mercanta.exe", GetParam().Resposta());
  QProgressBar barra;
  bool pedido = false;
  int perguntas = 0;
  QTimer pedir;
  pedir.setSingleShot(true);
  QObject::connect(&pedir, &QTimer::timeout, [&] { pedido = true; });
  pedir.start(300);
  TKVAPI api = Cliente({});
  api.Barra = &barra;
  api.Cancelado = [&] {
    ++perguntas;
    return pedido;
  };
  EXPECT_THROW(api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false), ECancelado);
  EXPECT_GT(perguntas, 1);
  EXPECT_EQ(Ler("Mercanta.exe"), "anterior");
  EXPECT_TRUE(Restos().empty());
  EXPECT_EQ(EntradasLog(), std::vector<std::string>{"Erro: Cancelado pelo usuário"});
}

INSTANTIATE_TEST_SUITE_P(Casos, Cancelamento,
                         ::testing::Values(LinhaCancelamento{"Gotejando", Lento},
                                           LinhaCancelamento{"ServidorParado",
                                                             [] {
                                                               TRespostaRoteiro r;
                                                               r.Corpo = std::string(4000, 'p');
                                                               r.Entrega = TEntrega::TravarNoCorpo;
                                                               return r;
                                                             }}),
                         NomeDaLinha());

// A stop asked once the download has ended or failed, after its last report, is not lost: the
// outcome is logged as ever, then the stop, and ECancelado leaves the call for the run to end
// there. Here the stop is asked for as soon as the new file is in place or the failure logged.
TEST_F(Limites, CancelamentoDepoisDoUltimoRelatorioNaoSePerde) {
  const std::string novo(20000, 'n');
  fs::create_directory("publicado");
  Escrever("publicado/Mercanta.exe", novo);
  Servidor.Publicar("publicado");
  const struct {
    const char* nome;
    std::string hash;
    std::vector<std::string> log;
  } linhas[] = {
      {"Completo", "", {"Erro: Cancelado pelo usuário"}},
      {"HashDiferente",
       std::string(40, '0'),
       {"Erro: O arquivo recebido para .\\Mercanta.exe tem o hash",
        "Erro: Cancelado pelo usuário"}},
  };
  for (const auto& linha : linhas) {
    SCOPED_TRACE(linha.nome);
    Escrever("Mercanta.exe", "anterior");
    fs::remove("log_API.log");
    QProgressBar barra;
    TKVAPI api = Cliente({});
    api.Barra = &barra;
    api.Cancelado = [&] { return Ler("Mercanta.exe") == novo || !EntradasLog().empty(); };
    EXPECT_THROW(api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false, linha.hash),
                 ECancelado);
    const auto log = EntradasLog();
    ASSERT_EQ(log.size(), linha.log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_TRUE(log[i].starts_with(linha.log[i])) << log[i];
    }
    EXPECT_EQ(Ler("Mercanta.exe") == novo, linha.hash.empty());
    EXPECT_TRUE(Restos().empty());
  }
}

TEST_F(Limites, SemBarraNaoHaRelatorioNemCancelamento) {
  fs::create_directory("publicado");
  Escrever("publicado/Mercanta.exe", "nova");
  Servidor.Publicar("publicado");
  TKVAPI api = Cliente({});
  api.Cancelado = [] { return true; };
  EXPECT_TRUE(api.BaixarArquivo("arquivos/Mercanta.exe", ".\\Mercanta.exe", false));
  EXPECT_EQ(Ler("Mercanta.exe"), "nova");
}

// ---- The archive unpacked is the one received ----

class ArquivoRecebido : public Limites {
 protected:
  void SetUp() override {
    Limites::SetUp();
    fs::create_directories("publicado");
    fs::create_directories("conteudo/nosso");
    fs::create_directories("conteudo/alheio");
    Escrever("conteudo/nosso/leia.txt", "do servidor\n");
    // A large entry, so that its unpacking reports progress many times.
    std::string grande;
    for (int i = 0; grande.size() < (8u << 20); ++i) grande += std::to_string(i * 7919LL) + '\n';
    Escrever("conteudo/nosso/grande.txt", grande);
    Escrever("conteudo/alheio/leia.txt", "de outro usuario\n");
    ASSERT_TRUE(Zipar("publicado/Schemas.zip", {{"conteudo/nosso", {"leia.txt", "grande.txt"}}}));
    ASSERT_TRUE(Zipar("alheio.zip", {{"conteudo/alheio", {"leia.txt"}}}));
    Servidor.Publicar("publicado");
    fs::create_directory("destino");
  }
};

// Another user puts another archive under the downloaded one's name before it is unpacked: the
// bytes received are what is unpacked, and the other archive is left where it was put. On
// Windows the archive held open cannot even be replaced.
TEST_F(ArquivoRecebido, TrocadoDepoisDoDownloadNaoEODescompactado) {
  const std::string alheio = Ler("alheio.zip");
  TKVAPI api = Cliente({});
  int trocas = 0;
  api.AntesDeDescompactar = [&](const std::string& arquivoLocal) {
    EXPECT_EQ(arquivoLocal, ".\\destino\\Schemas.zip");
    std::error_code erro;
    fs::rename("alheio.zip", "destino/Schemas.zip", erro);
#if defined(_WIN32)
    // Held open without FILE_SHARE_DELETE: Windows refuses the swap itself.
    EXPECT_TRUE(erro);
#else
    EXPECT_FALSE(erro) << erro.message();
#endif
    ++trocas;
  };
  EXPECT_TRUE(api.BaixarArquivo("arquivos/Schemas.zip", ".\\destino\\Schemas.zip", true));
  EXPECT_EQ(trocas, 1);
  EXPECT_EQ(Ler("destino/leia.txt"), "do servidor\n");
  EXPECT_EQ(Ler("destino/grande.txt"), Ler("conteudo/nosso/grande.txt"));
#if defined(_WIN32)
  EXPECT_FALSE(fs::exists("destino/Schemas.zip"));
  EXPECT_EQ(Ler("alheio.zip"), alheio);
#else
  EXPECT_EQ(Ler("destino/Schemas.zip"), alheio);
#endif
  EXPECT_TRUE(Restos().empty());
  EXPECT_TRUE(EntradasLog().empty());
}

// Cancelled once the archive is stored and being unpacked: the entry being written is dropped,
// the former file of that name kept, and the run is told.
TEST_F(ArquivoRecebido, CanceladoNaDescompactacaoNaoDeixaEntradaPelaMetade) {
  Escrever("destino/grande.txt", "versao anterior\n");
  QProgressBar barra;
  TKVAPI api = Cliente({});
  api.Barra = &barra;
  bool descompactando = false;
  api.AntesDeDescompactar = [&](const std::string&) { descompactando = true; };
  int perguntas = 0;
  api.Cancelado = [&] { return descompactando && ++perguntas > 3; };
  EXPECT_THROW(api.BaixarArquivo("arquivos/Schemas.zip", ".\\destino\\Schemas.zip", true),
               ECancelado);
  EXPECT_GT(perguntas, 3);
  EXPECT_EQ(Ler("destino/grande.txt"), "versao anterior\n");
  EXPECT_TRUE(Restos().empty());
  EXPECT_EQ(ObjBase->Progresso, nullptr);
  EXPECT_FALSE(ObjBase->Cancelado);
  EXPECT_EQ(EntradasLog(), std::vector<std::string>{"Erro: Cancelado pelo usuário"});
}

}  // namespace
