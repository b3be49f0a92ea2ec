// Unpacking of ZIP archives: what lands on disk, the progress series, the refusals.

#include <sys/stat.h>
#include <zip.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QProgressBar>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <utility>

#include "Descompactador.h"
#include "Erros.h"
#include "NomeDaLinha.h"
#include "PastaTeste.h"
#include "SoLinux.h"
#include "TKVBase.h"
#include "TextoDoSistema.h"
#include "ZipTeste.h"

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string Aleatorio(std::size_t tamanho, unsigned semente) {
  std::mt19937 gerador(semente);
  std::string s(tamanho, '\0');
  for (auto& c : s) c = static_cast<char>(gerador());
  return s;
}

std::string Texto(std::size_t tamanho) {
  std::mt19937 gerador(7);
  static const char kPalavras[][8] = {"caixa ", "venda ", "cupom ", "preço ", "nota\n"};
  std::string s;
  while (s.size() < tamanho) s += kPalavras[gerador() % 5];
  s.resize(tamanho);
  return s;
}

EntradaTeste Arquivo(std::string nome, std::string conteudo, std::uint16_t metodo = 8) {
  EntradaTeste e;
  e.nome = std::move(nome);
  e.conteudo = std::move(conteudo);
  e.metodo = metodo;
  return e;
}

EntradaTeste EntradaPasta(std::string nome) {
  EntradaTeste e = Arquivo(std::move(nome), "", 0);
  e.atributos = 040755u << 16;
  return e;
}

// The progress rule written out independently: reads of 16384 bytes, a report whenever the
// count passes the mark, the mark one step (archive size / 100, half to even) further each time.
std::vector<double> SerieEsperada(std::uint64_t tamanhoZip,
                                  const std::vector<std::size_t>& tamanhos) {
  const auto passo = static_cast<std::uint64_t>(std::nearbyint(tamanhoZip / 100.0));
  std::vector<double> serie;
  for (std::size_t tamanho : tamanhos) {
    serie.push_back(0);
    std::uint64_t marca = passo, escrito = 0;
    while (escrito < tamanho) {
      escrito = std::min<std::uint64_t>(escrito + 16384, tamanho);
      if (escrito > marca) {
        serie.push_back(100.0 * static_cast<double>(escrito) / static_cast<double>(tamanhoZip));
        marca += passo;
      }
    }
    serie.push_back(100);
  }
  return serie;
}

bool SomenteLeitura(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
}

std::time_t DataModificacao(const fs::path& p) {
#if defined(_WIN32)
  struct _stat64 info {};
  _wstat64(p.c_str(), &info);
#else
  struct stat info {};
  stat(p.c_str(), &info);
#endif
  return info.st_mtime;
}

class Descompactar : public PastaTeste {
 protected:
  void Executar(const std::vector<EntradaTeste>& entradas, const std::string& destino = ".",
                const OpcoesZip& opcoes = {}) {
    Escrever("a.zip", MontarZip(entradas, opcoes));
    DescompactarZip(".\\a.zip", destino, [this](double p) {
      Serie.push_back(p);
      return false;
    });
  }

  // "Class: message" of the failure, or "" when it unpacks.
  std::string Falha(const std::vector<EntradaTeste>& entradas, const std::string& destino = ".",
                    const OpcoesZip& opcoes = {}) {
    try {
      Executar(entradas, destino, opcoes);
    } catch (const Exception& e) {
      return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "";
  }

  // Temporary files left anywhere in the test folder, links not followed.
  std::vector<std::string> Temporarios() const {
    std::vector<std::string> sobras;
    for (const auto& e :
         fs::recursive_directory_iterator(Pasta, fs::directory_options::skip_permission_denied)) {
      const std::string nome = e.path().filename().string();
      if (nome.size() > 4 && nome.compare(nome.size() - 4, 4, ".tmp") == 0) {
        sobras.push_back(e.path().lexically_relative(Pasta).string());
      }
    }
    return sobras;
  }

  std::vector<double> Serie;
};

TEST_F(Descompactar, CriaPastasAninhadasNoDestinoNovoComConteudoEData) {
  EntradaTeste guardado = Arquivo("dir/sub/guardado.bin", Aleatorio(5000, 1), 0);
  guardado.hora = HoraDos(9, 41, 58);
  guardado.data = DataDos(2021, 12, 31);
  Executar({EntradaPasta("dir/"), Arquivo("dir/sub/texto.txt", Texto(40000)), guardado,
            Arquivo("raiz.txt", "raiz")},
           ".\\novo\\destino");

  EXPECT_TRUE(fs::is_directory("novo/destino/dir/sub"));
  EXPECT_EQ(Ler("novo/destino/dir/sub/texto.txt"), Texto(40000));
  EXPECT_EQ(Ler("novo/destino/dir/sub/guardado.bin"), Aleatorio(5000, 1));
  EXPECT_EQ(Ler("novo/destino/raiz.txt"), "raiz");
  const QDateTime esperada(QDate(2021, 12, 31), QTime(9, 41, 58));
  EXPECT_EQ(DataModificacao("novo/destino/dir/sub/guardado.bin"), esperada.toSecsSinceEpoch());
  EXPECT_EQ(DataModificacao("novo/destino/raiz.txt"),
            QDateTime(QDate(2023, 5, 17), QTime(14, 0, 0)).toSecsSinceEpoch());
}

// What a killed unpacking left is found through the archive still in the folder: the
// temporaries beside the files its entries name go, nothing else does, and whatever stands
// under the archive's name that is no readable archive leaves all as it was.
TEST_F(Descompactar, SobrasDeUmaDescompactacaoMortaRemovidasPelasEntradasDoArquivo) {
  fs::create_directories("produto/sub");
  fs::create_directory("fora");
  const std::vector<std::string> sobras = {"produto/a.txt.0a1b2c3d.tmp",
                                           "produto/sub/b.txt.ffff0000.tmp",
                                           "produto/sub/b.txt.12345678.tmp"};
  const std::vector<std::string> alheios = {
    "produto/c.txt.0a1b2c3d.tmp",  // no entry of the archive
    "produto/a.txt.tmp",           // not a temporary's name
#if !defined(_WIN32)               // on Windows the same name as the temporary's
    "produto/a.txt.0A1B2C3D.tmp",  // nor this
#endif
    "produto/pasta.0a1b2c3d.tmp",  // a folder entry has none
    "fora/x.txt.0a1b2c3d.tmp",     // where "../fora/x.txt" would lead
    "produto/sub/a.txt.0a1b2c3d.tmp"
  };
  for (const auto& n : sobras) Escrever(n, "metade");
  for (const auto& n : alheios) Escrever(n, "de outro");
  Escrever("produto/Schemas.zip",
           MontarZip({Arquivo("a.txt", "a"), Arquivo("sub/b.txt", "b"),
                      Arquivo("../fora/x.txt", "x"), EntradaPasta("pasta/")}));

  EXPECT_EQ(RemoverTemporariosDescompactacao(".\\produto\\Schemas.zip", ".\\produto"), 3);
  for (const auto& n : sobras) EXPECT_FALSE(fs::exists(n)) << n;
  for (const auto& n : alheios) EXPECT_EQ(Ler(n), "de outro") << n;

#if !defined(_WIN32)
  // A FIFO, a link to an archive, a folder, nothing: no wait, nothing removed.
  Escrever("produto/a.txt.0a1b2c3d.tmp", "metade");
  ASSERT_EQ(mkfifo("produto/FB301.zip", 0600), 0);
  fs::create_symlink("Schemas.zip", "produto/FB301_rede.zip");
  fs::create_directory("produto/Outro.zip");
  for (const char* nome : {".\\produto\\FB301.zip", ".\\produto\\FB301_rede.zip",
                           ".\\produto\\Outro.zip", ".\\produto\\Nenhum.zip"}) {
    EXPECT_EQ(RemoverTemporariosDescompactacao(nome, ".\\produto"), 0) << nome;
  }
  EXPECT_EQ(Ler("produto/a.txt.0a1b2c3d.tmp"), "metade");
#endif
}

TEST_F(Descompactar, SubstituiArquivoExistenteESemProgressoNaoFalha) {
  Escrever("velho.txt", std::string(100000, 'x'));
  Escrever("a.zip", MontarZip({Arquivo("velho.txt", "novo")}));
  DescompactarZip(".\\a.zip", ".", nullptr);
  EXPECT_EQ(Ler("velho.txt"), "novo");
  EXPECT_EQ(DataModificacao("velho.txt"),
            QDateTime(QDate(2023, 5, 17), QTime(14, 0, 0)).toSecsSinceEpoch());
  EXPECT_TRUE(fs::exists("a.zip"));
}

TEST_F(Descompactar, PastaMarcadaPelosAtributos) {
  EntradaTeste windows = Arquivo("pasta_windows", "", 0);
  windows.sistema = 10;
  windows.atributos = 0x10;
  EntradaTeste unix = Arquivo("pasta_unix", "", 0);
  unix.atributos = 040700u << 16;
  Executar({windows, unix});
  EXPECT_TRUE(fs::is_directory("pasta_windows"));
  EXPECT_TRUE(fs::is_directory("pasta_unix"));
}

struct LinhaNome {
  const char* nome;
  EntradaTeste entrada;
  std::string esperado;  // path of the output, UTF-8
};

class NomeEntrada : public Descompactar, public ::testing::WithParamInterface<LinhaNome> {};

TEST_P(NomeEntrada, DaONomeDoArquivo) {
  auto entrada = GetParam().entrada;
  entrada.conteudo = "conteúdo";
  Executar({entrada});
  EXPECT_EQ(Ler(GetParam().esperado), "conteúdo");
}

EntradaTeste ComNome(std::string nome, std::uint16_t flags = 0, std::string extra = {}) {
  EntradaTeste e = Arquivo(std::move(nome), "");
  e.flags = flags;
  e.extra = std::move(extra);
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    Descompactar, NomeEntrada,
    ::testing::Values(
        LinhaNome{"Utf8PeloFlag", ComNome("Relatório/ação.txt", 0x0800), "Relatório/ação.txt"},
        LinhaNome{"CampoUnicode",
                  ComNome("velho.txt", 0, CampoCaminhoUnicode("velho.txt", "ações.txt")),
                  "ações.txt"},
        LinhaNome{"CampoUnicodeDeOutroNome",
                  ComNome("velho.txt", 0, CampoCaminhoUnicode("velho.txt", "ações.txt", 1234)),
                  "velho.txt"},
        LinhaNome{"PaginaPadrao", ComNome("Relat\xf3rio \xe7\xe3o.txt"), "Relatório ção.txt"},
        LinhaNome{"BarraInvertida", ComNome("pasta\\sub\\arq.txt"), "pasta/sub/arq.txt"},
        // Beside the names refused: no device.
        LinhaNome{"ParecidosComDispositivos", ComNome("com10/console.txt"), "com10/console.txt"}),
    NomeDaLinha());

// The longest part a temporary file allows beside it. Windows bounds the whole path by MAX_PATH
// instead, which this part and the temporary file's suffix all but fill.
TEST_F(Descompactar, ParteDe242Bytes) {
  KV_SO_LINUX(TSoLinux::PartesDe255Bytes);
  EntradaTeste entrada = ComNome(std::string(242, 'b'));
  entrada.conteudo = "conteúdo";
  Executar({entrada});
  EXPECT_EQ(Ler(std::string(242, 'b')), "conteúdo");
}

TEST_F(Descompactar, ProgressoDeUmaEntradaDeflateSobeAte100) {
  Executar({Arquivo("texto.txt", Texto(300000))});
  ASSERT_EQ(Serie, SerieEsperada(fs::file_size("a.zip"), {300000}));
  EXPECT_GT(Serie.size(), 3u);
}

TEST_F(Descompactar, ProgressoRecomecaEmCadaEntradaDeflateEIgnoraGuardadas) {
  Executar({Arquivo("um.txt", Texto(70000)), Arquivo("guardado.bin", Aleatorio(90000, 2), 0),
            Arquivo("dois.txt", Texto(50000))});
  EXPECT_EQ(Serie, SerieEsperada(fs::file_size("a.zip"), {70000, 50000}));
}

TEST_F(Descompactar, ArquivoSoDeGuardadasNaoInformaProgresso) {
  Executar(
      {Arquivo("a.bin", Aleatorio(70000, 3), 0), EntradaPasta("p/"), Arquivo("p/b.txt", "b", 0)});
  EXPECT_TRUE(Serie.empty());
}

TEST_F(Descompactar, MarcaSobeUmPassoPorRelatorio) {
  // Incompressible: the archive is about as large as the entry, so a step is over 16384 bytes
  // and not every read reports.
  Executar({Arquivo("ruido.bin", Aleatorio(3000000, 4))});
  const auto esperada = SerieEsperada(fs::file_size("a.zip"), {3000000});
  EXPECT_EQ(Serie, esperada);
  EXPECT_LT(Serie.size(), 3000000 / 16384);
}

TEST_F(Descompactar, EntradaMuitoCompressivelPassaDe100) {
  Executar({Arquivo("zeros.bin", std::string(2000000, '\0'))});
  EXPECT_EQ(Serie, SerieEsperada(fs::file_size("a.zip"), {2000000}));
  EXPECT_GT(Serie[Serie.size() - 2], 1000.0);
}

// A method beyond stored and deflate that libzip reads (bzip2, when it is built with it) goes
// through libzip and reports progress as deflate does.
TEST_F(Descompactar, OutroMetodoQueALibzipLeIgualAoDeflate) {
  if (!zip_compression_method_supported(ZIP_CM_BZIP2, 1)) GTEST_SKIP() << "libzip without bzip2";
  const std::string conteudo = Texto(300000);
  int erro = 0;
  zip_t* z = zip_open("a.zip", ZIP_CREATE | ZIP_TRUNCATE, &erro);
  ASSERT_NE(z, nullptr) << erro;
  zip_source_t* fonte = zip_source_buffer(z, conteudo.data(), conteudo.size(), 0);
  const zip_int64_t indice = zip_file_add(z, "b.txt", fonte, 0);
  ASSERT_GE(indice, 0);
  ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(indice), ZIP_CM_BZIP2, 0), 0);
  ASSERT_EQ(zip_close(z), 0);

  DescompactarZip(".\\a.zip", ".", [this](double p) {
    Serie.push_back(p);
    return false;
  });
  EXPECT_EQ(Ler("b.txt"), conteudo);
  EXPECT_EQ(Serie, SerieEsperada(fs::file_size("a.zip"), {300000}));
}

// The progress callback's answer true stops the unpacking at that report with ECancelado: the
// entries before it are in place, the one being written is dropped and its former file kept.
TEST_F(Descompactar, RespostaVerdadeiraDoProgressoParaNaquelePonto) {
  const std::string grande = Texto(2000000);
  Escrever("b.txt", "anterior");
  Escrever("a.zip", MontarZip({Arquivo("a.txt", "primeiro"), Arquivo("b.txt", grande)}));
  int relatos = 0;
  EXPECT_THROW(
      DescompactarZip(".\\a.zip", ".", [&](double p) { return ++relatos > 3 && p < 100.0; }),
      ECancelado);
  EXPECT_EQ(Ler("a.txt"), "primeiro");
  EXPECT_EQ(Ler("b.txt"), "anterior");
  EXPECT_EQ(Temporarios(), std::vector<std::string>{});
}

// Through the base services object: the bar lent in Progresso moves, clamped to its range, and
// pending events run at each report; without a bar nothing moves and no event runs.
TEST_F(Descompactar, PelaBaseMoveABarraEmprestadaEProcessaEventos) {
  TKVBase base;
  QProgressBar barra;
  barra.setRange(0, 100);
  barra.setValue(37);
  std::vector<int> posicoes;
  QObject::connect(&barra, &QProgressBar::valueChanged, [&](int v) { posicoes.push_back(v); });
  bool processou = false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { processou = true; }, Qt::QueuedConnection);
  Escrever("a.zip", MontarZip({Arquivo("zeros.bin", std::string(2000000, '\0')),
                               Arquivo("texto.txt", Texto(200000))}));
  Escrever("guardado.zip", MontarZip({Arquivo("g.bin", Aleatorio(50000, 5), 0)}));

  base.Descompactar(".\\a.zip", ".\\sem_barra");
  EXPECT_EQ(Ler("sem_barra/texto.txt"), Texto(200000));
  EXPECT_FALSE(processou);
  EXPECT_EQ(barra.value(), 37);

  base.Progresso = &barra;
  base.Descompactar(".\\guardado.zip", ".");
  EXPECT_FALSE(processou);
  EXPECT_EQ(barra.value(), 37);
  base.Descompactar(".\\a.zip", ".\\com_barra");
  base.Progresso = nullptr;
  EXPECT_TRUE(processou);
  EXPECT_EQ(barra.value(), 100);
  ASSERT_FALSE(posicoes.empty());
  EXPECT_EQ(posicoes.front(), 0);
  EXPECT_EQ(std::count(posicoes.begin(), posicoes.end(), 0), 2);  // again for the second entry
  EXPECT_EQ(*std::max_element(posicoes.begin(), posicoes.end()), 100);
  EXPECT_GT(posicoes.size(), 4u);
}

struct LinhaFalha {
  const char* nome;
  std::vector<EntradaTeste> entradas;
  OpcoesZip opcoes;
  std::string erro;
  std::vector<const char*> escritos;  // files that stay, with their full content
  std::vector<const char*> ausentes;
};

class FalhaDescompactar : public Descompactar, public ::testing::WithParamInterface<LinhaFalha> {};

TEST_P(FalhaDescompactar, ParaComOErroEGuardaOQueEscreveu) {
  const auto& c = GetParam();
  EXPECT_EQ(Falha(c.entradas, ".", c.opcoes), c.erro);
  for (const char* nome : c.escritos) EXPECT_EQ(Ler(nome), nome) << nome;
  for (const char* nome : c.ausentes) EXPECT_FALSE(fs::exists(nome)) << nome;
  EXPECT_EQ(Temporarios(), std::vector<std::string>{});
}

OpcoesZip Zip64(std::optional<std::uint64_t> entradas = std::nullopt,
                std::optional<std::uint64_t> posicao = std::nullopt) {
  OpcoesZip o;
  o.zip64 = true;
  o.entradas64 = entradas;
  o.posicao64 = posicao;
  return o;
}

OpcoesZip NoDisco(std::uint16_t disco) {
  OpcoesZip o;
  o.disco = disco;
  return o;
}

EntradaTeste Com(EntradaTeste e, void (*ajuste)(EntradaTeste&)) {
  ajuste(e);
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    Descompactar, FalhaDescompactar,
    ::testing::Values(
        LinhaFalha{"CrcDeflate",
                   {Arquivo("a.txt", "a.txt"),
                    Com(Arquivo("b.txt", "b.txt"), [](EntradaTeste& e) { e.crc = 1; })},
                   {},
                   "EZipError: Invalid CRC checksum while unzipping b.txt.",
                   {"a.txt"},
                   {"b.txt"}},
        LinhaFalha{"CrcGuardada",
                   {Com(Arquivo("b.txt", "b.txt", 0), [](EntradaTeste& e) { e.crc = 1; })},
                   {},
                   "EZipError: Invalid CRC checksum while unzipping b.txt.",
                   {},
                   {"b.txt"}},
        LinhaFalha{"Criptografada",
                   {Arquivo("a.txt", "a.txt"),
                    Com(Arquivo("s/segredo.txt", "x"), [](EntradaTeste& e) { e.flags = 1; })},
                   {},
                   "EZipError: Encrypted entry s/segredo.txt is not supported.",
                   {"a.txt"},
                   {"s"}},
        LinhaFalha{"Remendo",
                   {Com(Arquivo("r.txt", "x"), [](EntradaTeste& e) { e.flags = 0x20; })},
                   {},
                   "EZipError: Patch data entry r.txt is not supported.",
                   {},
                   {"r.txt"}},
        LinhaFalha{"MetodoDesconhecido",
                   {Arquivo("a.txt", "a.txt"), Arquivo("d64.txt", "x", 9)},
                   {},
                   "EZipError: Unsupported compression format 9",
                   {"a.txt"},
                   {"d64.txt"}},
        LinhaFalha{"VariosDiscos",
                   {Arquivo("a.txt", "a.txt")},
                   NoDisco(1),
                   "EZipError: A central directory split over multiple disks is unsupported.",
                   {},
                   {"a.txt"}},
        LinhaFalha{"Zip64", {Arquivo("a.txt", "a.txt")}, Zip64(), "", {"a.txt"}, {}},
        LinhaFalha{"Zip64NasEntradas",
                   {Com(Arquivo("a.txt", "a.txt"), [](EntradaTeste& e) { e.zip64 = true; }),
                    Arquivo("b.txt", "b.txt", 0),
                    Com(Arquivo("c.txt", "c.txt", 0), [](EntradaTeste& e) { e.zip64 = true; })},
                   {},
                   "",
                   {"a.txt", "b.txt", "c.txt"},
                   {}},
        LinhaFalha{"Zip64SemCampo",
                   {Com(Arquivo("a.txt", "a.txt"),
                        [](EntradaTeste& e) { e.zip64 = e.semCampoZip64 = true; })},
                   {},
                   "EZipError: Corrupt ZIP file .\\a.zip.",
                   {},
                   {"a.txt"}},
        LinhaFalha{"Zip64EntradasDemais",
                   {Arquivo("a.txt", "a.txt")},
                   Zip64(2147483648u),
                   "EZipError: Encountered 2147483648 file entries; maximum supported is "
                   "2147483647.",
                   {},
                   {"a.txt"}},
        LinhaFalha{"Zip64PosicaoDemais",
                   {Arquivo("a.txt", "a.txt")},
                   Zip64(std::nullopt, 1ull << 63),
                   "EZipError: Position/offset 9223372036854775808 is larger than maximum "
                   "supported 9223372036854775807.",
                   {},
                   {"a.txt"}},
        LinhaFalha{"DeflateDanificado",
                   {Com(Arquivo("d.txt", "d"), [](EntradaTeste& e) { e.dados = "\xff\xff\xff"; })},
                   {},
                   "EZipError: Zlib error: data error",
                   {},
                   {}}),
    NomeDaLinha());

// Deflate data of `conteudo` in stored blocks, the last one not marked final: whatever follows
// decides how the stream goes on.
std::string BlocosGuardados(const std::string& conteudo) {
  std::string dados;
  for (std::size_t i = 0; i < conteudo.size(); i += 65535) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(65535, conteudo.size() - i));
    const std::uint16_t inverso = static_cast<std::uint16_t>(~n);
    dados += '\0';
    dados += {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8),
              static_cast<char>(inverso & 0xFF), static_cast<char>(inverso >> 8)};
    dados += conteudo.substr(i, n);
  }
  return dados;
}

struct LinhaDano {
  const char* nome;
  std::string dados;
  std::string erro;
};

class DanoDeflate : public Descompactar, public ::testing::WithParamInterface<LinhaDano> {
 public:
  static std::string Conteudo() { return Aleatorio(150000, 6); }
};

// Damage found after much of the entry was written leaves the former file whole, with or
// without one there, and no part of the new one under any name.
TEST_P(DanoDeflate, ParaComOErroEDeixaOArquivoAnterior) {
  EntradaTeste e = Arquivo("d.bin", DanoDeflate::Conteudo());
  e.dados = GetParam().dados;
  EXPECT_EQ(Falha({e}), GetParam().erro);
  EXPECT_FALSE(fs::exists("d.bin"));
  Escrever("d.bin", "anterior");
  EXPECT_EQ(Falha({e}), GetParam().erro);
  EXPECT_EQ(Ler("d.bin"), "anterior");
  EXPECT_EQ(Temporarios(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Descompactar, DanoDeflate,
    ::testing::Values(
        // A block of the reserved type 3 after all the content.
        LinhaDano{"BlocoInvalido", BlocosGuardados(DanoDeflate::Conteudo()) + "\x07",
                  "EZipError: Zlib error: data error"},
        // Cut inside the second block: the stream never ends, and the CRC-32 tells.
        LinhaDano{"Cortado", BlocosGuardados(DanoDeflate::Conteudo()).substr(0, 100000),
                  "EZipError: Invalid CRC checksum while unzipping d.bin."}),
    NomeDaLinha());

// Deflated entries up to this size, raw and inflated, are inflated whole (libdeflate), the
// larger ones streamed (zlib); both ways must give the same bytes, reports and errors.
constexpr std::size_t kInteira = 16 << 20;

struct LinhaCaminho {
  const char* nome;
  EntradaTeste (*entrada)();  // made only when the row runs
  std::string erro;
};

class DoisCaminhos : public Descompactar, public ::testing::WithParamInterface<LinhaCaminho> {};

EntradaTeste Deflacionada(std::string conteudo, std::string dados) {
  EntradaTeste e = Arquivo("d.bin", std::move(conteudo));
  e.dados = std::move(dados);
  return e;
}

// Bytes past the end of the raw data make it too large to be read whole, without changing what
// the stream holds; the other layout puts them in a stored entry after it, so that both archives
// have the same size and so the same progress steps.
TEST_P(DoisCaminhos, MesmosBytesRelatoriosEErros) {
  const EntradaTeste e = GetParam().entrada();
  const std::string enchimento(kInteira + 1, '\0');
  std::vector<double> series[2];
  for (int aosPoucos = 0; aosPoucos < 2; ++aosPoucos) {
    EntradaTeste d = e;
    if (aosPoucos) *d.dados += enchimento;
    Serie.clear();
    fs::remove("d.bin");
    EXPECT_EQ(Falha({d, Arquivo("z.bin", aosPoucos ? "" : enchimento, 0)}), GetParam().erro)
        << aosPoucos;
    if (GetParam().erro.empty()) {
      EXPECT_EQ(Ler("d.bin"), e.conteudo) << aosPoucos;
      EXPECT_EQ(Serie, SerieEsperada(fs::file_size("a.zip"), {e.conteudo.size()})) << aosPoucos;
    }
    series[aosPoucos] = Serie;
  }
  EXPECT_EQ(series[0], series[1]);
  EXPECT_GT(series[0].size(), 1u);  // reports came before the end or the damage
}

INSTANTIATE_TEST_SUITE_P(
    Descompactar, DoisCaminhos,
    ::testing::Values(
        LinhaCaminho{"Sao", [] { return Deflacionada(Texto(600000), Deflate(Texto(600000))); }, ""},
        LinhaCaminho{"NoLimite",
                     [] {
                       const std::string zeros(kInteira, '\0');
                       return Deflacionada(zeros, Deflate(zeros));
                     },
                     ""},
        LinhaCaminho{"AcimaDoLimite",
                     [] {
                       const std::string zeros(kInteira + 1, '\0');
                       return Deflacionada(zeros, Deflate(zeros));
                     },
                     ""},
        LinhaCaminho{"BlocoInvalidoNoMeio",
                     [] {
                       return Deflacionada(Texto(900000), BlocosGuardados(Texto(600000)) + "\x07" +
                                                              BlocosGuardados(Texto(300000)));
                     },
                     "EZipError: Zlib error: data error"},
        // Damage inside Huffman-coded text: it decodes on into garbage past the declared size.
        LinhaCaminho{"LixoNoMeio",
                     [] {
                       std::string dados = Deflate(Texto(600000));
                       dados.replace(dados.size() / 2, 16, 16, '\xff');
                       return Deflacionada(Texto(600000), dados);
                     },
                     "EZipError: Entry d.bin holds more than the 600000 bytes it declares."},
        LinhaCaminho{"MaisQueODeclarado",
                     [] { return Deflacionada(Texto(500000), Deflate(Texto(600000))); },
                     "EZipError: Entry d.bin holds more than the 500000 bytes it declares."},
        LinhaCaminho{"MenosQueODeclarado",
                     [] { return Deflacionada(Texto(600000), Deflate(Texto(500000))); },
                     "EZipError: Invalid CRC checksum while unzipping d.bin."},
        // The CRC-32 of what the stream holds, only the size telling.
        LinhaCaminho{"MenosComOCrcDoQueHa",
                     [] {
                       EntradaTeste e = Deflacionada(Texto(600000), Deflate(Texto(500000)));
                       e.crc = Crc32Teste(Texto(500000));
                       return e;
                     },
                     "EZipError: Zip archive inconsistent"}),
    NomeDaLinha());

// Entries larger than one read of either kind: the CRC-32 runs on across the reads.
TEST_F(Descompactar, EntradasGrandesConferemOCrcAtravesDasLeituras) {
  Executar({Arquivo("guardado.bin", Aleatorio(700000, 8), 0), Arquivo("texto.txt", Texto(2000000)),
            Arquivo("ruido.bin", Aleatorio(1500000, 9))});
  EXPECT_EQ(Ler("guardado.bin"), Aleatorio(700000, 8));
  EXPECT_EQ(Ler("texto.txt"), Texto(2000000));
  EXPECT_EQ(Ler("ruido.bin"), Aleatorio(1500000, 9));
}

TEST_F(Descompactar, ArquivoCortadoOuVazioEhCorrompidoAntesDeQualquerEntrada) {
  const std::string zip = MontarZip({Arquivo("a.txt", "a"), Arquivo("b.txt", "b")});
  for (const std::string& bytes :
       {zip.substr(0, zip.size() - 10), zip.substr(0, 30), std::string()}) {
    Escrever("a.zip", bytes);
    try {
      DescompactarZip(".\\a.zip", ".", nullptr);
      ADD_FAILURE() << "unpacked " << bytes.size() << " bytes";
    } catch (const EZipError& e) {
      EXPECT_EQ(e.Message(), "Corrupt ZIP file .\\a.zip.");
    }
    EXPECT_FALSE(fs::exists("a.txt"));
  }
}

TEST_F(Descompactar, ArquivoAusenteDaErroDeAbertura) {
  EXPECT_THROW(
      {
        try {
          DescompactarZip(".\\nao_existe.zip", ".", nullptr);
        } catch (const EFOpenError& e) {
          EXPECT_EQ(e.Message(), "Unable to open file \".\\nao_existe.zip\": " +
                                     TextoDoSistema(TFalhaSistema::ArquivoAusente));
          throw;
        }
      },
      EFOpenError);
}

TEST_F(Descompactar, ArquivoSomenteLeituraNaoEhSubstituido) {
  Escrever("b.txt", "antigo");
  fs::permissions("b.txt", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(Falha({Arquivo("a.txt", "a.txt"), Arquivo("b.txt", "novo"), Arquivo("c.txt", "c")}),
            "EFCreateError: Unable to create file \".\\b.txt\": Permission denied");
  EXPECT_EQ(Ler("a.txt"), "a.txt");
  EXPECT_EQ(Ler("b.txt"), "antigo");
  EXPECT_FALSE(fs::exists("c.txt"));
}

// The names are checked with the folders held open, but not all at once: with few descriptors
// left, the entry at the end, a hard link to the archive, is still found before anything is
// written.
TEST_F(Descompactar, ConferenciaDeMuitasPastasNaoEsgotaOsDescritores) {
  KV_SO_LINUX(TSoLinux::LimiteDeRecursos);
#if !defined(_WIN32)
  std::vector<EntradaTeste> entradas;
  for (int i = 0; i < 100; ++i) {
    entradas.push_back(Arquivo("p" + std::to_string(i) + "/a.txt", "a"));
    fs::create_directories("dest/p" + std::to_string(i));
  }
  entradas.push_back(Arquivo("p99/copia.zip", "trocado"));
  Escrever("a.zip", MontarZip(entradas));
  fs::create_hard_link("a.zip", "dest/p99/copia.zip");
  rlimit anterior{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &anterior), 0);
  rlimit pouco = anterior;
  pouco.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &pouco), 0);
  std::string erro;
  try {
    DescompactarZip(".\\a.zip", ".\\dest", nullptr);
  } catch (const Exception& e) {
    erro = e.Message();
  }
  setrlimit(RLIMIT_NOFILE, &anterior);
  EXPECT_EQ(erro, "Entry p99/copia.zip has a name this system cannot create.");
  EXPECT_FALSE(fs::exists("dest/p0/a.txt"));
#endif
}

// Only a link or a hard link reads as leading outside; anything else in the way is the
// system's refusal, and the temporary file goes.
TEST_F(Descompactar, PastaNoNomeDeUmArquivoEhFalhaDoSistema) {
  fs::create_directory("x.txt");
  EXPECT_EQ(Falha({Arquivo("x.txt", "x")}),
            "EFCreateError: Unable to create file \".\\x.txt\": not a regular file");
  EXPECT_TRUE(fs::is_directory("x.txt"));
  EXPECT_EQ(Temporarios(), std::vector<std::string>{});
}

struct LinhaAtributos {
  const char* nome;
  std::uint8_t sistema;
  std::uint32_t atributos;
  bool somenteLeitura;
};

class AtributosEntrada : public Descompactar,
                         public ::testing::WithParamInterface<LinhaAtributos> {};

TEST_P(AtributosEntrada, SomenteLeituraQuandoAEntradaPede) {
  EntradaTeste e = Arquivo("arq.txt", "x");
  e.sistema = GetParam().sistema;
  e.atributos = GetParam().atributos;
  Executar({e});
  EXPECT_EQ(Ler("arq.txt"), "x");
  EXPECT_EQ(SomenteLeitura("arq.txt"), GetParam().somenteLeitura);
}

INSTANTIATE_TEST_SUITE_P(
    Descompactar, AtributosEntrada,
    ::testing::Values(LinhaAtributos{"UnixSemEscritaDoDono", 3, 0100444u << 16, true},
                      LinhaAtributos{"UnixSoODonoEscreve", 3, 0100200u << 16, false},
                      LinhaAtributos{"UnixSemModo", 3, 0x01, false},
                      LinhaAtributos{"NtfsSomenteLeitura", 10, 0x21, true},
                      LinhaAtributos{"NtfsArquivamento", 10, 0x20, false},
                      LinhaAtributos{"MsdosSomenteLeitura", 0, 0x01, true},
                      LinhaAtributos{"VfatSomenteLeitura", 14, 0x01, true},
                      LinhaAtributos{"MacintoshIgnorado", 7, 0x01, false}),
    NomeDaLinha());

struct LinhaFora {
  const char* nome;
  const char* entrada;  // "" for the test folder's own absolute path
};

class NomeForaDoDestino : public Descompactar, public ::testing::WithParamInterface<LinhaFora> {};

TEST_P(NomeForaDoDestino, EhRecusadoSemEscreverNada) {
  std::string nome = GetParam().entrada;
  if (nome.empty()) nome = (Pasta / "fora.txt").string();
  EXPECT_EQ(Falha({Arquivo("ok.txt", "ok"), Arquivo(nome, "fora")}, ".\\dest"),
            "EZipError: Entry " + nome + " leads outside the destination folder.");
  // Every name is checked before the first is written, the destination's own included.
  EXPECT_FALSE(fs::exists("dest"));
  EXPECT_FALSE(fs::exists("fora.txt"));
  EXPECT_FALSE(fs::exists("../fora.txt"));
  EXPECT_FALSE(fs::exists("dest/fora.txt"));
}

INSTANTIATE_TEST_SUITE_P(Descompactar, NomeForaDoDestino,
                         ::testing::Values(LinhaFora{"Pai", "../fora.txt"},
                                           LinhaFora{"PaiDepoisDePasta", "sub/../../fora.txt"},
                                           LinhaFora{"PaiBarraInvertida", "..\\fora.txt"},
                                           LinhaFora{"TresPontos", ".../fora.txt"},
                                           LinhaFora{"PontosEBranco", "sub/.. /fora.txt"},
                                           LinhaFora{"Absoluto", ""},
                                           LinhaFora{"RaizWindows", "\\fora.txt"},
                                           LinhaFora{"UnidadeRelativa", "C:fora.txt"},
                                           LinhaFora{"Unidade", "C:\\fora.txt"}),
                         NomeDaLinha());

// The declared size bounds what is written, not only what is checked at the end: nothing of a
// bomb reaches the disk, so not even the first block's progress is reported.
TEST_F(Descompactar, BombaParaAntesDoPrimeiroBloco) {
  EntradaTeste bomba = Arquivo("bomba.bin", std::string(20000, '\0'));
  bomba.dados = Deflate(std::string(5000000, '\0'));
  EXPECT_EQ(Falha({bomba}),
            "EZipError: Entry bomba.bin holds more than the 20000 bytes it declares.");
  EXPECT_EQ(Serie, std::vector<double>{0});
  EXPECT_FALSE(fs::exists("bomba.bin"));
}

class ArquivoHostil;

// An archive made to write where it must not, to destroy what it replaces or to fill the disk.
// The test folder holds the destination "dest" and beside it "fora", with a file of another
// user's.
struct LinhaHostil {
  const char* nome;
  std::vector<EntradaTeste> entradas;
  std::string erro;  // "{livre}" stands for the free bytes on the destination's volume
  void (*preparar)(ArquivoHostil&) = nullptr;  // what the archive meets, planted after it is made
  std::vector<std::pair<std::string, std::string>> depois;  // files and what they hold after
  std::vector<const char*> ausentes;
  const char* arquivo = "a.zip";
  void (*aoProgredir)() = nullptr;                 // once, at the first progress report
  std::vector<EntradaTeste> (*gerar)() = nullptr;  // large entries, made only when the row runs
};

class ArquivoHostil : public Descompactar, public ::testing::WithParamInterface<LinhaHostil> {
 public:
  void TearDown() override {
#if !defined(_WIN32)
    if (Montado) umount2((Pasta / "dest").c_str(), MNT_DETACH);
#endif
    Descompactar::TearDown();
  }
  bool Montado = false;
  using PastaTeste::Escrever;
  using PastaTeste::Ler;
};

// Names and contents below `pasta`, links shown as links: what an unpacking must not change.
std::map<std::string, std::string> Conteudo(const fs::path& pasta) {
  std::map<std::string, std::string> conteudo;
  for (const auto& e : fs::recursive_directory_iterator(pasta)) {
    const std::string nome = e.path().lexically_relative(pasta).string();
    conteudo[nome] = e.is_symlink()        ? "-> " + fs::read_symlink(e.path()).string()
                     : e.is_regular_file() ? ArquivoHostil::Ler(e.path().string())
                                           : "(pasta)";
  }
  return conteudo;
}

TEST_P(ArquivoHostil, RecusadoSemEscreverForaNemPerderOAnterior) {
  const LinhaHostil& c = GetParam();
  fs::create_directories("dest");
  fs::create_directories("fora");
  Escrever("fora/alvo.txt", "de outro usuario");
  const std::string zip = MontarZip(c.gerar ? c.gerar() : c.entradas);
  Escrever(c.arquivo, zip);
  if (c.preparar) c.preparar(*this);
  if (IsSkipped()) return;
  std::string erro = c.erro;
  if (const auto livre = erro.find("{livre}"); livre != std::string::npos) {
    erro.replace(livre, 7, std::to_string(fs::space("dest").available));
  }
  const auto fora = Conteudo("fora");
  std::string arquivo = std::string(".\\") + c.arquivo;
  std::replace(arquivo.begin(), arquivo.end(), '/', '\\');
  bool avisado = false;
  try {
    DescompactarZip(arquivo, ".\\dest", [&](double) {
      if (c.aoProgredir && !std::exchange(avisado, true)) c.aoProgredir();
      return false;
    });
    ADD_FAILURE() << "unpacked";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.ClassName()) + ": " + e.Message(), erro);
  }
  EXPECT_EQ(Ler(c.arquivo), zip);
  EXPECT_EQ(Conteudo("fora"), fora);
  for (const auto& [nome, conteudo] : c.depois) EXPECT_EQ(Ler(nome), conteudo) << nome;
  for (const char* nome : c.ausentes) EXPECT_FALSE(fs::exists(fs::symlink_status(nome))) << nome;
  EXPECT_EQ(Temporarios(), std::vector<std::string>{});
}

std::string Fora(const std::string& nome) {
  return "EZipError: Entry " + nome + " leads outside the destination folder.";
}
std::string Impossivel(const std::string& nome) {
  return "EZipError: Entry " + nome + " has a name this system cannot create.";
}

EntradaTeste NoLocalDe(EntradaTeste e, std::uint32_t posicao) {
  e.posicaoLocal = posicao;
  return e;
}

// The local record of b.txt hidden inside the stored data of a.txt, and the central directory
// naming both: each entry reads well on its own.
std::vector<EntradaTeste> DadosCruzados() {
  const EntradaTeste b = Arquivo("b.txt", "bbbb", 0);
  const std::string localB = MontarZip({b}).substr(0, 30 + 5 + 4);
  return {Arquivo("a.txt", "pre" + localB, 0), NoLocalDe(b, 30 + 5 + 3)};
}

std::vector<EntradaTeste> Bomba() {
  EntradaTeste e = Arquivo("bomba.bin", "0123456789");
  e.dados = Deflate(std::string(50000000, '\0'));
  return {e};
}

std::vector<EntradaTeste> BombaGuardada() {
  EntradaTeste e = Arquivo("bomba.bin", "0123456789", 0);
  e.dados = std::string(3000000, 'x');
  return {e};
}

std::vector<EntradaTeste> Grande() {
  return {Arquivo("grande.bin", std::string(3000000, '\0'))};
}

void PlantarAnteriorDaBomba(ArquivoHostil&) {
  ArquivoHostil::Escrever("dest/bomba.bin", "anterior");
}

void MontarVolumePequeno(ArquivoHostil& teste) {
  KV_SO_LINUX(TSoLinux::Tmpfs);
#if !defined(_WIN32)
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  if (mount("tmpfs", "dest", "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
#endif
  teste.Montado = true;
  ArquivoHostil::Escrever("dest/anterior.txt", "anterior");
}

// The link comes only during the unpacking: where none can be made, the row is skipped first.
void ComVinculosSimbolicos(ArquivoHostil&) {
  KV_SO_LINUX(TSoLinux::VinculoSimbolico);
}

void TrocarPastaPorVinculo() {
  fs::rename("dest/sub", "dest/sub-antiga");
  CriarVinculoSimbolico(fs::absolute("fora"), "dest/sub", true);
}

std::string Partes(int quantas, std::size_t tamanho) {
  std::string nome;
  for (int i = 0; i < quantas; ++i) nome += (i ? "/" : "") + std::string(tamanho, 'p');
  return nome;
}

const EntradaTeste kOk = Arquivo("ok.txt", "ok");
// A name stored as given, with content to deflate.
EntradaTeste NomeBruto(std::string nome, std::uint16_t flags, std::string extra = {}) {
  EntradaTeste e = ComNome(std::move(nome), flags, std::move(extra));
  e.conteudo = "x";
  return e;
}

// GCC 12 warns about the fields a designated row leaves to their defaults; later ones do not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
INSTANTIATE_TEST_SUITE_P(
    Descompactar, ArquivoHostil,
    ::testing::Values(
        // Links and hard links at the name of an output, found when it is written.
        LinhaHostil{.nome = "VinculoNoNome",
                    .entradas = {kOk, Arquivo("alvo.txt", "trocado")},
                    .erro = Fora("alvo.txt"),
                    .preparar =
                        [](ArquivoHostil&) {
                          CriarVinculoSimbolico(fs::absolute("fora/alvo.txt"), "dest/alvo.txt");
                        },
                    .depois = {{"dest/ok.txt", "ok"}}},
        LinhaHostil{.nome = "VinculoParaArquivoQueFalta",
                    .entradas = {Arquivo("novo.txt", "x")},
                    .erro = Fora("novo.txt"),
                    .preparar =
                        [](ArquivoHostil&) {
                          CriarVinculoSimbolico(fs::absolute("fora/novo.txt"), "dest/novo.txt");
                        },
                    .ausentes = {"fora/novo.txt"}},
        LinhaHostil{.nome = "VinculoParaDentro",
                    .entradas = {Arquivo("b.txt", "x")},
                    .erro = Fora("b.txt"),
                    .preparar =
                        [](ArquivoHostil&) {
                          ArquivoHostil::Escrever("dest/a.txt", "a");
                          CriarVinculoSimbolico("a.txt", "dest/b.txt");
                        },
                    .depois = {{"dest/a.txt", "a"}}},
        LinhaHostil{
            .nome = "VinculoFisicoNoNome",
            .entradas = {Arquivo("alvo.txt", "trocado")},
            .erro = Fora("alvo.txt"),
            .preparar =
                [](ArquivoHostil&) { fs::create_hard_link("fora/alvo.txt", "dest/alvo.txt"); },
            .depois = {{"dest/alvo.txt", "de outro usuario"}}},
        // Links among the folders of an output, every one of them refused.
        LinhaHostil{.nome = "PastaVinculoParaFora",
                    .entradas = {Arquivo("ligacao/y.txt", "y")},
                    .erro = Fora("ligacao/y.txt"),
                    .preparar =
                        [](ArquivoHostil&) {
                          CriarVinculoSimbolico(fs::absolute("fora"), "dest/ligacao", true);
                        },
                    .ausentes = {"fora/y.txt"}},
        LinhaHostil{.nome = "PastaVinculoParaDentro",
                    .entradas = {Arquivo("interna/x.txt", "x")},
                    .erro = Fora("interna/x.txt"),
                    .preparar =
                        [](ArquivoHostil&) {
                          fs::create_directory("dest/sub");
                          CriarVinculoSimbolico("sub", "dest/interna", true);
                        },
                    .ausentes = {"dest/sub/x.txt"}},
        LinhaHostil{.nome = "PastaVinculoNoMeio",
                    .entradas = {Arquivo("a/b/c/x.txt", "x")},
                    .erro = Fora("a/b/c/x.txt"),
                    .preparar =
                        [](ArquivoHostil&) {
                          fs::create_directory("dest/a");
                          CriarVinculoSimbolico(fs::absolute("fora"), "dest/a/b", true);
                        },
                    .ausentes = {"fora/c"}},
        // The first file goes on into the folder it was begun in; the next one meets the link.
        LinhaHostil{.nome = "PastaTrocadaDurante",
                    .entradas = {Arquivo("sub/a.txt", Texto(300000)), Arquivo("sub/b.txt", "b")},
                    .erro = Fora("sub/b.txt"),
                    .preparar = ComVinculosSimbolicos,
                    .depois = {{"dest/sub-antiga/a.txt", Texto(300000)}},
                    .ausentes = {"fora/a.txt", "fora/b.txt"},
                    .aoProgredir = TrocarPastaPorVinculo},
        // Entries that share bytes, refused before anything is written.
        LinhaHostil{.nome = "MesmoRegistroLocal",
                    .entradas = {Arquivo("a.txt", "aaaa"), NoLocalDe(Arquivo("b.txt", "aaaa"), 0)},
                    .erro = "EZipError: Entry b.txt overlaps entry a.txt in .\\a.zip.",
                    .ausentes = {"dest/a.txt", "dest/b.txt"}},
        LinhaHostil{.nome = "DadosCruzados",
                    .erro = "EZipError: Entry b.txt overlaps entry a.txt in .\\a.zip.",
                    .ausentes = {"dest/a.txt", "dest/b.txt"},
                    .gerar = DadosCruzados},
        // More data than declared: the former file stays.
        LinhaHostil{.nome = "Bomba",
                    .erro = "EZipError: Entry bomba.bin holds more than the 10 bytes it declares.",
                    .preparar = PlantarAnteriorDaBomba,
                    .depois = {{"dest/bomba.bin", "anterior"}},
                    .gerar = Bomba},
        LinhaHostil{.nome = "BombaGuardada",
                    .erro = "EZipError: Entry bomba.bin holds more than the 10 bytes it declares.",
                    .preparar = PlantarAnteriorDaBomba,
                    .depois = {{"dest/bomba.bin", "anterior"}},
                    .gerar = BombaGuardada},
        LinhaHostil{.nome = "SemEspaco",
                    .erro = "EZipError: Not enough free space to unpack .\\a.zip: 3000000 bytes "
                            "needed, {livre} available.",
                    .preparar = MontarVolumePequeno,
                    .depois = {{"dest/anterior.txt", "anterior"}},
                    .ausentes = {"dest/grande.bin"},
                    .gerar = Grande},
        // Names checked for the whole archive before the first file is written.
        LinhaHostil{.nome = "NomeDoProprioArquivo",
                    .entradas = {kOk, Arquivo("pacote.zip", "trocado")},
                    .erro = Impossivel("pacote.zip"),
                    .ausentes = {"dest/ok.txt"},
                    .arquivo = "dest/pacote.zip"},
        LinhaHostil{
            .nome = "VinculoFisicoAoProprioArquivo",
            .entradas = {kOk, Arquivo("copia.zip", "trocado")},
            .erro = Impossivel("copia.zip"),
            .preparar = [](ArquivoHostil&) { fs::create_hard_link("a.zip", "dest/copia.zip"); },
            .ausentes = {"dest/ok.txt"}},
        LinhaHostil{.nome = "Dispositivo",
                    .entradas = {kOk, Arquivo("CON", "x")},
                    .erro = Impossivel("CON"),
                    .ausentes = {"dest/ok.txt", "dest/CON"}},
        LinhaHostil{.nome = "DispositivoComExtensaoEmPasta",
                    .entradas = {kOk, Arquivo("logs/com1.txt", "x")},
                    .erro = Impossivel("logs/com1.txt"),
                    .ausentes = {"dest/ok.txt", "dest/logs"}},
        LinhaHostil{.nome = "DispositivoComoPasta",
                    .entradas = {kOk, Arquivo("Lpt9/x.txt", "x")},
                    .erro = Impossivel("Lpt9/x.txt"),
                    .ausentes = {"dest/ok.txt", "dest/Lpt9"}},
        LinhaHostil{.nome = "DispositivoComBrancoAntesDaExtensao",
                    .entradas = {kOk, Arquivo("aux .log", "x")},
                    .erro = Impossivel("aux .log"),
                    .ausentes = {"dest/ok.txt"}},
        LinhaHostil{.nome = "ArquivoEPastaComOMesmoNome",
                    .entradas = {kOk, Arquivo("x.txt", "x"), Arquivo("X.TXT/y.txt", "y")},
                    .erro = Impossivel("x.txt"),
                    .ausentes = {"dest/ok.txt", "dest/x.txt", "dest/X.TXT"}},
        LinhaHostil{.nome = "PontoNoFim",
                    .entradas = {kOk, Arquivo("leia.txt.", "x")},
                    .erro = Impossivel("leia.txt."),
                    .ausentes = {"dest/ok.txt", "dest/leia.txt."}},
        LinhaHostil{.nome = "BrancoNoFimDePasta",
                    .entradas = {kOk, Arquivo("pasta /x.txt", "x")},
                    .erro = Impossivel("pasta /x.txt"),
                    .ausentes = {"dest/ok.txt", "dest/pasta "}},
        LinhaHostil{.nome = "ParteLonga",
                    .entradas = {kOk, Arquivo(std::string(256, 'a'), "x")},
                    .erro = Impossivel(std::string(256, 'a')),
                    .ausentes = {"dest/ok.txt"}},
        // 243 bytes fit, but not with the temporary file's suffix.
        LinhaHostil{.nome = "ParteLongaParaOTemporario",
                    .entradas = {kOk, Arquivo(std::string(243, 'a'), "x")},
                    .erro = Impossivel(std::string(243, 'a')),
                    .ausentes = {"dest/ok.txt"}},
        LinhaHostil{.nome = "CaminhoLongo",
                    .entradas = {kOk, Arquivo(Partes(21, 200), "x")},
                    .erro = Impossivel(Partes(21, 200)),
                    .ausentes = {"dest/ok.txt"}},
        // Flagged as UTF-8 but not: libzip takes most such archives for corrupt ones; an
        // overlong form or a surrogate it lets through is refused by name.
        LinhaHostil{.nome = "Utf8InvalidoPeloFlag",
                    .entradas = {kOk, NomeBruto("rel\x80"
                                                "at\xf3"
                                                "rio.txt",
                                                0x0800)},
                    .erro = "EZipError: Corrupt ZIP file .\\a.zip.",
                    .ausentes = {"dest/ok.txt"}},
        LinhaHostil{.nome = "Utf8BarraLonga",
                    .entradas = {kOk, NomeBruto("a\xc0\xaf"
                                                "b.txt",
                                                0x0800)},
                    .erro = Impossivel("a\xc0\xaf"
                                       "b.txt"),
                    .ausentes = {"dest/ok.txt"}},
        LinhaHostil{.nome = "Utf8CortadoNoFim",
                    .entradas = {kOk, NomeBruto("a.tx\xe2\x82", 0x0800)},
                    .erro = "EZipError: Corrupt ZIP file .\\a.zip.",
                    .ausentes = {"dest/ok.txt"}},
        LinhaHostil{.nome = "Utf8ComSubstituto",
                    .entradas = {kOk, NomeBruto("a\xed\xa0\x80.txt", 0x0800)},
                    .erro = Impossivel("a\xed\xa0\x80.txt"),
                    .ausentes = {"dest/ok.txt"}},
        // The Unicode Path field is read by us alone.
        LinhaHostil{.nome = "Utf8NoCampoUnicode",
                    .entradas = {kOk, NomeBruto("velho.txt", 0,
                                                CampoCaminhoUnicode("velho.txt", "a\xff.txt"))},
                    .erro = Impossivel("a\xff.txt"),
                    .ausentes = {"dest/ok.txt", "dest/velho.txt"}},
        // The running program is the installer: replaced half-way through an archive on
        // Windows it refuses, elsewhere it would change under its own feet.
        LinhaHostil{.nome = "ProgramaEmExecucao",
                    .entradas = {kOk, Arquivo("Instalador", "trocado")},
                    .erro = Impossivel("Instalador"),
                    .preparar = [](ArquivoHostil&) { VincularProgramaDeTeste("dest/Instalador"); },
                    .ausentes = {"dest/ok.txt"}}),
    NomeDaLinha());
#pragma GCC diagnostic pop
}  // namespace
