// The platform functions the unpacking relies on: file dates, the read-only mark, names in the
// default code page, what stands under a name, free space and the limits of names. No Qt, so that
// they also run as a Windows build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Caminho.h"
#include "Erros.h"
#include "InfoArquivo.h"
#include "NomeDaLinha.h"
#include "TArquivoLeitura.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using plataforma::DataHoraLocal;

namespace {

class PlataformaArquivos : public testing::Test {
 protected:
  void SetUp() override {
    // A random suffix gives each test its own folder under the temporary directory, so leftovers
    // from another run do not collide with it.
    FPasta = fs::temp_directory_path() / ("kvplataforma-" + std::to_string(std::random_device{}()));
    fs::create_directories(FPasta);
  }
  void TearDown() override {
    std::error_code erro;
    // Owner permissions are added back to every entry before removal so that files a test marked
    // read-only can still be deleted; errors go to the error_code, so teardown never throws.
    for (const auto& e : fs::directory_iterator(FPasta, erro)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, erro);
    }
    fs::remove_all(FPasta, erro);
  }
  fs::path Arquivo(const std::string& nome) {
    const fs::path caminho = FPasta / nome;
    // The content is the name itself, so "a.txt" holds exactly 5 bytes, the size checked later
    // through InfoNaPasta.
    std::ofstream(caminho) << nome;
    return caminho;
  }
  fs::path FPasta;
};

TEST_F(PlataformaArquivos, DataLocalDefinidaComPrecisaoDeSegundos) {
  const fs::path a = Arquivo("a.txt"), b = Arquivo("b.txt");
  // The two dates are one day and two seconds apart, so the expected difference is 86400 + 2 =
  // 86402 seconds, which also shows seconds are kept exactly.
  ASSERT_TRUE(plataforma::DefinirDataModificacao(a, {2023, 5, 17, 14, 0, 0}));
  ASSERT_TRUE(plataforma::DefinirDataModificacao(b, {2023, 5, 18, 14, 0, 2}));
  // The zone's offset cancels out between two dates of the same season.
  EXPECT_EQ(fs::last_write_time(b) - fs::last_write_time(a), std::chrono::seconds(86402));
}

TEST_F(PlataformaArquivos, DataInvalidaNaoMudaNada) {
  const fs::path a = Arquivo("a.txt");
  ASSERT_TRUE(plataforma::DefinirDataModificacao(a, {2021, 3, 1, 8, 30, 0}));
  const auto antes = fs::last_write_time(a);
  // Each date is rejected for a different field: 29 February in the non-leap year 2021, a zero
  // month and day, month 13 and hour 24.
  for (const DataHoraLocal& d : {DataHoraLocal{2021, 2, 29, 8, 0, 0}, DataHoraLocal{1980, 0, 0},
                                 DataHoraLocal{2021, 13, 1}, DataHoraLocal{2021, 1, 1, 24}}) {
    EXPECT_FALSE(plataforma::DefinirDataModificacao(a, d)) << d.ano << "-" << d.mes << "-" << d.dia;
  }
  // The rejected calls must leave the time that was set before them untouched.
  EXPECT_EQ(fs::last_write_time(a), antes);
  EXPECT_FALSE(plataforma::DefinirDataModificacao(FPasta / "nao_existe.txt", {2021, 3, 1}));
}

TEST_F(PlataformaArquivos, MarcaSomenteLeitura) {
  const fs::path a = Arquivo("a.txt");
  EXPECT_FALSE(plataforma::SomenteLeitura(a));
  // The archive attribute alone must not count as read-only; only the read-only bit does.
  ASSERT_TRUE(plataforma::DefinirAtributos(a, plataforma::kAtributoArquivamento));
  EXPECT_FALSE(plataforma::SomenteLeitura(a));
  ASSERT_TRUE(plataforma::DefinirAtributos(
      a, plataforma::kAtributoSomenteLeitura | plataforma::kAtributoArquivamento));
  EXPECT_TRUE(plataforma::SomenteLeitura(a));
  EXPECT_FALSE(plataforma::SomenteLeitura(FPasta / "nao_existe.txt"));
  // A missing file and a folder both report false rather than failing.
  EXPECT_FALSE(plataforma::SomenteLeitura(FPasta));
}

TEST_F(PlataformaArquivos, LeituraEmQualquerPosicao) {
  std::string conteudo;
  // The bytes vary and include zero and values above 127, so the reader is checked as binary and
  // not as text.
  for (int i = 0; i < 100000; ++i) conteudo += static_cast<char>(i * 7);
  std::ofstream(FPasta / "dados.bin", std::ios::binary) << conteudo;
  const fs::path anterior = fs::current_path();
  // Moving into the test folder lets the backslash-separated relative name below resolve on every
  // platform.
  fs::current_path(FPasta);
  {
    plataforma::TArquivoLeitura arquivo(".\\dados.bin");
    EXPECT_EQ(arquivo.Tamanho(), conteudo.size());
    std::string bloco(300, '\0');
    // Only 100000 - 99900 = 100 bytes remain, so a 300-byte request returns a short count of 100.
    EXPECT_EQ(arquivo.Ler(99900, bloco.data(), 300), 100);
    EXPECT_EQ(bloco.substr(0, 100), conteudo.substr(99900));
    EXPECT_EQ(arquivo.Ler(5, bloco.data(), 300), 300);
    EXPECT_EQ(bloco, conteudo.substr(5, 300));
    // A position past the end returns 0 rather than failing.
    EXPECT_EQ(arquivo.Ler(200000, bloco.data(), 10), 0);
#if defined(_WIN32)
    // Nobody writes the file while it is being read.
    EXPECT_FALSE(std::ofstream(FPasta / "dados.bin", std::ios::app).is_open());
#endif
  }
  // Once the reader has gone out of scope, the file can be opened for appending again.
  EXPECT_TRUE(std::ofstream(FPasta / "dados.bin", std::ios::app).is_open());
  // Opening a missing file must throw EFOpenError; reaching the next line means nothing was
  // thrown.
  try {
    plataforma::TArquivoLeitura ausente(".\\ausente.zip");
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    // rfind from position 0 checks only that the message starts with the quoted name and a colon;
    // the rest of the message may vary.
    EXPECT_EQ(e.Message().rfind("Unable to open file \".\\ausente.zip\": ", 0), 0u) << e.Message();
  }
  fs::current_path(anterior);
}

// A file or folder held open, as the unpacking holds its folders and files.
class Aberto {
 public:
  // Opens read-only with all sharing allowed; on Windows FILE_FLAG_BACKUP_SEMANTICS is what lets a
  // folder, not just a file, be opened this way. On failure the identifier stays -1.
  explicit Aberto(const fs::path& caminho) {
#if defined(_WIN32)
    const HANDLE h = CreateFileW(caminho.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FIdentificador = h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
#else
    FIdentificador = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  }
  ~Aberto() {
#if defined(_WIN32)
    if (FIdentificador != -1) CloseHandle(reinterpret_cast<HANDLE>(FIdentificador));
#else
    if (FIdentificador != -1) close(static_cast<int>(FIdentificador));
#endif
  }
  // Copying is deleted so that each handle is closed exactly once, by the destructor.
  Aberto(const Aberto&) = delete;
  Aberto& operator=(const Aberto&) = delete;
  std::intptr_t Identificador() const {
    return FIdentificador;
  }

 private:
  std::intptr_t FIdentificador = -1;
};

TEST_F(PlataformaArquivos, InfoNaPastaVeONomeSemSeguirEIdentificaOArquivo) {
  Arquivo("a.txt");
  // The hard link gives "a.txt" two links, and "b.txt" names the same file under another name.
  fs::create_hard_link(FPasta / "a.txt", FPasta / "b.txt");
  fs::create_directory(FPasta / "sub");
  const Aberto pasta(FPasta);
  ASSERT_NE(pasta.Identificador(), -1);

  const auto a = plataforma::InfoNaPasta(pasta.Identificador(), "a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Tipo, plataforma::TTipoArquivo::Regular);
  EXPECT_EQ(a->Vinculos, 2u);
  EXPECT_EQ(a->Tamanho, 5u);
  const auto b = plataforma::InfoArquivo(plataforma::TextoCaminho(FPasta / "b.txt"));
  ASSERT_TRUE(b);
  // The identity comparison must match across the two names and the two lookups, one relative to
  // the open folder and one by full path.
  EXPECT_TRUE(a->MesmoArquivo(*b));
  Arquivo("c.txt");
  EXPECT_FALSE(a->MesmoArquivo(*plataforma::InfoNaPasta(pasta.Identificador(), "c.txt")));

  EXPECT_EQ(plataforma::InfoNaPasta(pasta.Identificador(), "sub")->Tipo,
            plataforma::TTipoArquivo::Pasta);
  EXPECT_FALSE(plataforma::InfoNaPasta(pasta.Identificador(), "nao_existe.txt"));
  EXPECT_FALSE(plataforma::InfoArquivo(plataforma::TextoCaminho(FPasta / "nao_existe.txt")));
#if !defined(_WIN32)
  // InfoNaPasta must report the symbolic link itself as Vinculo instead of the file it points to.
  fs::create_symlink(FPasta / "a.txt", FPasta / "ligacao");
  EXPECT_EQ(plataforma::InfoNaPasta(pasta.Identificador(), "ligacao")->Tipo,
            plataforma::TTipoArquivo::Vinculo);
  // Opening follows the link, and so does the identity of what a name opens.
  EXPECT_TRUE(
      plataforma::InfoArquivo(plataforma::TextoCaminho(FPasta / "ligacao"))->MesmoArquivo(*a));
#endif
}

TEST_F(PlataformaArquivos, DataDefinidaPeloIdentificadorDeArquivoEPasta) {
  const fs::path a = Arquivo("a.txt");
  fs::create_directory(FPasta / "sub");
  {
    // Both the file and the folder are set through open handles, and the folder gets a date 86402
    // seconds later.
    const Aberto arquivo(a), pasta(FPasta / "sub");
    ASSERT_TRUE(plataforma::DefinirDataAberto(arquivo.Identificador(), {2023, 5, 17, 14, 0, 0}));
    ASSERT_TRUE(plataforma::DefinirDataAberto(pasta.Identificador(), {2023, 5, 18, 14, 0, 2}));
    // 29 February 2023 does not exist, so the call fails even on a valid handle.
    EXPECT_FALSE(plataforma::DefinirDataAberto(arquivo.Identificador(), {2023, 2, 29, 0, 0, 0}));
  }
  // Times are compared only after the handles close, checking that the dates set through them
  // persisted.
  EXPECT_EQ(fs::last_write_time(FPasta / "sub") - fs::last_write_time(a),
            std::chrono::seconds(86402));
}

TEST_F(PlataformaArquivos, EspacoLivreDaPastaOuNadaSemEla) {
  const auto livre = plataforma::EspacoLivre(FPasta);
  ASSERT_TRUE(livre);
  EXPECT_GT(*livre, 0u);
  // The reported free space must lie within the volume's total capacity.
  EXPECT_LE(*livre, fs::space(FPasta).capacity);
  EXPECT_FALSE(plataforma::EspacoLivre(FPasta / "nao_existe"));
}

// Each row gives the name parts below the base, whether the last part is a file, and acrescimo,
// the extra length appended to the last part, as in 242 + 13 = 255 passing and 243 + 13 = 256
// failing.
struct LinhaNomeCriavel {
  const char* nome;
  std::vector<std::string> partes;
  bool arquivo;
  std::size_t acrescimo;
  bool aqui;     // 255 bytes a part, PATH_MAX in all
  bool windows;  // 255 UTF-16 units a part, MAX_PATH in all (12 less for a folder)
};

class NomeCriavel : public testing::TestWithParam<LinhaNomeCriavel> {};

// Below a folder whose absolute name takes two characters, "/b" or "C:".
TEST_P(NomeCriavel, DentroDosLimitesDoSistema) {
#if defined(_WIN32)
  const fs::path base = L"C:";
  // With base "C:", "C:\" plus a 245-character folder reaches 248, which fails against the folder
  // limit, while 244 stays below it.
  const bool esperado = GetParam().windows;
#else
  const fs::path base = "/b";
  // The path rows work out as "/b" plus 20 parts of 1 + 200 plus 1 + 72, which is 4095 and passes;
  // 73 makes 4096, which fails.
  const bool esperado = GetParam().aqui;
#endif
  EXPECT_EQ(
      plataforma::NomeCriavel(base, GetParam().partes, GetParam().arquivo, GetParam().acrescimo),
      esperado);
}

// Builds `partes` folders of `tamanho` 'p' characters, followed by a last part of `ultima` 'u'
// characters.
std::vector<std::string> Caminho(int partes, std::size_t tamanho, std::size_t ultima) {
  std::vector<std::string> caminho(static_cast<std::size_t>(partes), std::string(tamanho, 'p'));
  caminho.push_back(std::string(ultima, 'u'));
  return caminho;
}

// Used to build names from a multibyte character, such as 255 'ç' characters, which take 510 bytes
// in UTF-8 but 255 UTF-16 units.
std::string Repetido(const std::string& texto, int vezes) {
  std::string repetido;
  for (int i = 0; i < vezes; ++i) repetido += texto;
  return repetido;
}

INSTANTIATE_TEST_SUITE_P(
    Plataforma, NomeCriavel,
    testing::Values(
        LinhaNomeCriavel{"ArquivoDe255", {std::string(255, 'a')}, true, 0, true, true},
        LinhaNomeCriavel{"ArquivoDe256", {std::string(256, 'a')}, true, 0, false, false},
        LinhaNomeCriavel{"ArquivoDe242ESufixo", {std::string(242, 'a')}, true, 13, true, true},
        LinhaNomeCriavel{"ArquivoDe243ESufixo", {std::string(243, 'a')}, true, 13, false, false},
        LinhaNomeCriavel{"PastaDe244", {std::string(244, 'a')}, false, 0, true, true},
        LinhaNomeCriavel{"PastaDe245", {std::string(245, 'a')}, false, 0, true, false},
        LinhaNomeCriavel{"AcentosContamBytesAqui", {Repetido("ç", 255)}, true, 0, false, true},
        LinhaNomeCriavel{"CaminhoDe4095", Caminho(20, 200, 72), true, 0, true, false},
        LinhaNomeCriavel{"CaminhoDe4096", Caminho(20, 200, 73), true, 0, false, false},
        LinhaNomeCriavel{"Interrogacao", {"a?b"}, true, 0, true, false},
        LinhaNomeCriavel{"MenorQue", {"pasta", "a<b"}, true, 0, true, false},
        LinhaNomeCriavel{"Controle",
                         {"a\x01"
                          "b"},
                         true,
                         0,
                         true,
                         false}),
    NomeDaLinha());

TEST(PaginaPadrao, NomesSemUtf8) {
#if defined(_WIN32)
  // The expected texts below assume code page 1252, so any other code page skips the test.
  if (GetACP() != 1252) GTEST_SKIP() << "code page " << GetACP();
#else
  EXPECT_EQ(plataforma::TextoPaginaPadrao("Relatório"), "Relatório");  // already UTF-8
#endif
  // Bytes that are not valid UTF-8 are read as the default code page, as the expected text shows,
  // on every platform.
  EXPECT_EQ(plataforma::TextoPaginaPadrao("Relat\xf3rio \x80 \xe7\xe3o"), "Relatório € ção");
  EXPECT_EQ(plataforma::TextoPaginaPadrao("simples.txt"), "simples.txt");
  // Plain ASCII and the empty string pass through unchanged.
  EXPECT_EQ(plataforma::TextoPaginaPadrao(""), "");
}

}  // namespace
