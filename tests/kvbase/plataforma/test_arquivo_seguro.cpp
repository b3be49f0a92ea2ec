// Writing a file whole or not at all, in a folder where others may have planted links. No Qt,
// so that it also runs as a Windows build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ArquivoSeguro.h"
#include "Erros.h"
#include "NomeDaLinha.h"

#if defined(_WIN32)
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using plataforma::TArquivoNovo;
using plataforma::TPasta;

namespace {

// Each test runs inside a fresh folder named with a random number under the temp directory.
// "pasta" is the current directory and the only place the code under test should write. "fora"
// stands outside it and is where planted links point.
class ArquivoSeguro : public testing::Test {
 protected:
  void SetUp() override {
    FAnterior = fs::current_path();
    const auto raiz =
        fs::temp_directory_path() / ("kvseguro-" + std::to_string(std::random_device{}()));
    FPasta = raiz / "pasta";
    FFora = raiz / "fora";
    fs::create_directories(FPasta);
    fs::create_directories(FFora);
    // With the current directory moved here, the ".\\name" paths given to the code under test
    // resolve inside "pasta".
    fs::current_path(FPasta);
  }
  void TearDown() override {
    // The old directory is restored first, because Windows will not remove a folder that is still
    // a process's current directory. remove_all takes an error_code so that cleanup never throws.
    fs::current_path(FAnterior);
    std::error_code erro;
    fs::remove_all(FPasta.parent_path(), erro);
  }
  static std::string Ler(const fs::path& caminho) {
    std::ifstream entrada(caminho, std::ios::binary);
    std::ostringstream texto;
    texto << entrada.rdbuf();
    return texto.str();
  }
  // Writes directly through std streams, so prior contents and victims are set up without the code
  // under test.
  static void Escrever(const fs::path& caminho, const std::string& texto) {
    std::ofstream(caminho, std::ios::binary) << texto;
  }
  // The whole cycle in one call: a new file, its content, then Substituir putting it under the
  // name.
  static void Gravar(const std::string& nome, const std::string& texto) {
    TArquivoNovo novo(nome);
    novo.Escrever(texto.data(), texto.size());
    novo.Substituir(true);
  }
  // Names in the folder besides the given ones: a temporary file left behind shows here.
  std::vector<std::string> Sobras(std::initializer_list<std::string> esperados) const {
    std::vector<std::string> sobras;
    for (const auto& e : fs::directory_iterator(FPasta)) {
      const std::string nome = e.path().filename().string();
      if (std::find(esperados.begin(), esperados.end(), nome) == esperados.end()) {
        sobras.push_back(nome);
      }
    }
    return sobras;
  }
  template <class Erro>
  static std::string Mensagem(const std::function<void()>& acao) {
    try {
      acao();
    } catch (const Erro& e) {
      return e.what();
    }
    return "(nothing thrown)";
  }

  // FAnterior is the directory to return to. FPasta and FFora are the inside and outside folders
  // made in SetUp.
  fs::path FAnterior, FPasta, FFora;
};

// Writing "curto" over the longer content must leave exactly "curto", with no trailing bytes of
// the old text. No temporary file may remain.
TEST_F(ArquivoSeguro, SubstituiInteiroECriaQuandoFalta) {
  Gravar(".\\novo.txt", "primeiro");
  Escrever("velho.txt", "conteudo anterior, mais longo");
  Gravar(".\\velho.txt", "curto");
  EXPECT_EQ(Ler("novo.txt"), "primeiro");
  EXPECT_EQ(Ler("velho.txt"), "curto");
  EXPECT_TRUE(Sobras({"novo.txt", "velho.txt"}).empty());
}

// Destroying a TArquivoNovo without Substituir must leave the target as it was and remove its
// temporary.
TEST_F(ArquivoSeguro, SemSubstituirOAnteriorFicaENadaSobra) {
  Escrever("alvo.dll", "anterior");
  {
    TArquivoNovo novo(".\\alvo.dll");
    novo.Escrever("metade", 6);
    // Dropped before Substituir, as when a write or a check fails half-way.
  }
  EXPECT_EQ(Ler("alvo.dll"), "anterior");
  EXPECT_TRUE(Sobras({"alvo.dll"}).empty());
}

// Only the prefix is compared, using rfind at 0 as a starts-with test, because the rest of the
// message comes from the system. The missing folder must not be created.
TEST_F(ArquivoSeguro, PastaFaltandoNaoECriadaPeloArquivo) {
  // The reason is the system's own wording.
  EXPECT_EQ(Mensagem<EFCreateError>([] {
              Gravar(".\\sub\\a.txt", "x");
            }).rfind("Unable to create file \".\\sub\\a.txt\": ", 0),
            0u);
  EXPECT_FALSE(fs::exists("sub"));
}

// `base` itself is not created. `funda` creates a, b and c in turn, accepting both separators, and
// its last argument is the name used in messages. A ".." that leads out of `base` is refused and
// reported under the name "fora".
TEST_F(ArquivoSeguro, PastasCriadasParteAParte) {
  const TPasta base(".\\", false);
  const TPasta funda(base, "a\\b/c", true, ".\\a\\b\\c");
  TArquivoNovo novo(funda, "d.txt", ".\\a\\b\\c\\d.txt");
  novo.Escrever("fundo", 5);
  novo.Substituir();
  EXPECT_EQ(Ler("a/b/c/d.txt"), "fundo");
  EXPECT_EQ(Mensagem<EFCreateError>([&] { TPasta(base, "a\\..\\..", true, "fora"); }),
            "Unable to create directory \"fora\": a part of the path leads out of it");
}

// Many files flushed first, then renamed, then their folder flushed once: each new content in
// place whole, no temporary left, and the folder's flush answered.
TEST_F(ArquivoSeguro, DescarregadosEmLoteDepoisRenomeadosEAPastaDescarregada) {
  // Each file's flush is started as soon as it is written. One is then waited on alone and the
  // other four together, before every rename and the final folder flushes. File i holds 1000*(i+1)
  // copies of 'a'+i; for example, 2.txt is 3000 'c's.
  fs::create_directory("lote");
  Escrever("lote/1.txt", "anterior");
  const TPasta pasta(".\\lote", false);
  std::vector<std::unique_ptr<TArquivoNovo>> novos;
  for (int i = 0; i < 5; ++i) {
    novos.push_back(std::make_unique<TArquivoNovo>(pasta, std::to_string(i) + ".txt",
                                                   ".\\lote\\" + std::to_string(i) + ".txt"));
    const std::string texto(1000 * (i + 1), static_cast<char>('a' + i));
    novos.back()->Escrever(texto.data(), texto.size());
    novos.back()->IniciarDescarga();
  }
  // One of them alone, the others together.
  novos.front()->Descarregar();
  std::vector<TArquivoNovo*> juntos;
  for (std::size_t i = 1; i < novos.size(); ++i) juntos.push_back(novos[i].get());
  TArquivoNovo::Descarregar(juntos);
  for (auto& novo : novos) novo->Substituir();
  EXPECT_TRUE(plataforma::DescarregarPasta(pasta));
  const TPasta atual(".", false);
  EXPECT_TRUE(plataforma::DescarregarPastas({&pasta, &atual}));
  // The objects are destroyed before the folder is listed, so any temporary their destructors left
  // would show up as an extra name.
  novos.clear();
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator("lote"))
    nomes.push_back(e.path().filename().string());
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(nomes, (std::vector<std::string>{"0.txt", "1.txt", "2.txt", "3.txt", "4.txt"}));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Ler("lote/" + std::to_string(i) + ".txt"),
              std::string(1000 * (i + 1), static_cast<char>('a' + i)));
  }
}

// Only "<target>.<eight hex digits>.tmp" in the target's folder counts, and the call returns how
// many it removed: 2 here. On POSIX the upper-case copy is not removed, so it stays among the
// leftovers. A folder that does not exist gives 0 rather than an error.
TEST_F(ArquivoSeguro, RemoveSoOsTemporariosDoAlvo) {
  std::vector<std::string> nomes = {"Mercanta.exe.0a1b2c3d.tmp", "Mercanta.exe.ffffffff.tmp",
                                    // Not ours: other target, short, other ending, no dot.
                                    "Schemas.zip.0a1b2c3d.tmp", "Mercanta.exe.0a1b2c3.tmp",
                                    "Mercanta.exe.0a1b2c3d.tmpx", "Mercanta.exe0a1b2c3d.tmp",
                                    "Mercanta.exe"};
#if !defined(_WIN32)
  // Upper case too; on Windows it would name the first file again.
  nomes.push_back("Mercanta.exe.0A1B2C3D.tmp");
#endif
  for (const auto& nome : nomes) Escrever(nome, nome);
  EXPECT_EQ(plataforma::RemoverTemporarios(".\\Mercanta.exe"), 2);
  EXPECT_FALSE(fs::exists("Mercanta.exe.0a1b2c3d.tmp"));
  EXPECT_FALSE(fs::exists("Mercanta.exe.ffffffff.tmp"));
  EXPECT_EQ(Sobras({}).size(), nomes.size() - 2);
  EXPECT_EQ(plataforma::RemoverTemporarios(".\\naoexiste\\Mercanta.exe"), 0);
}

#if defined(_WIN32)

// A junction, as an unprivileged user makes one: no symbolic-link privilege needed. False when
// the system makes none (Wine does not).
bool CriarJuncao(const fs::path& juncao, const fs::path& destino) {
  // The folder must exist before it can be opened as a reparse point. A write handle plus
  // FILE_FLAG_OPEN_REPARSE_POINT lets FSCTL_SET_REPARSE_POINT turn it into a junction.
  fs::create_directory(juncao);
  const HANDLE h = CreateFileW(juncao.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring alvo = L"\\??\\" + fs::absolute(destino).wstring();
  const auto bytes = static_cast<WORD>(alvo.size() * sizeof(wchar_t));
  // The mount-point form of REPARSE_DATA_BUFFER: substitute name, then an empty print name.
  std::vector<std::uint8_t> dados(16 + bytes + 2 * sizeof(wchar_t), 0);
  const WORD campos[6] = {0, bytes, static_cast<WORD>(bytes + sizeof(wchar_t)), 0};
  const DWORD marca = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD resto = static_cast<WORD>(dados.size() - 8);
  std::memcpy(dados.data(), &marca, 4);
  std::memcpy(dados.data() + 4, &resto, 2);
  std::memcpy(dados.data() + 8, campos, 8);
  std::memcpy(dados.data() + 16, alvo.data(), bytes);
  DWORD devolvidos = 0;
  const BOOL feito =
      DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, dados.data(), static_cast<DWORD>(dados.size()),
                      nullptr, 0, &devolvidos, nullptr);
  CloseHandle(h);
  // The attributes are read back so that success is reported only when the folder really became a
  // reparse point.
  const DWORD atributos = GetFileAttributesW(juncao.c_str());
  return feito && atributos != INVALID_FILE_ATTRIBUTES &&
         (atributos & FILE_ATTRIBUTE_REPARSE_POINT);
}

#endif

// Something other than a plain file planted under the target's name. `plantar` skips the test
// when the system cannot make it.
struct LinhaAlvoPlantado {
  // `plantar` runs in SetUp after the victim file exists in "fora". It puts its object under the
  // name "alvo" in the working folder.
  const char* nome;
  void (*plantar)(const fs::path& fora);
  const char* motivo;  // of a write
  bool legivel;        // a hard link is still a regular file to read
  bool removivel;      // a folder stays
};

// A second name for the victim: the same file, now with two links, reachable as "alvo".
void PlantarVinculoFisico(const fs::path& fora) {
  fs::create_hard_link(fora / "vitima", "alvo");
}
void PlantarPasta(const fs::path&) {
  fs::create_directory("alvo");
}
#if defined(_WIN32)
void PlantarJuncao(const fs::path& fora) {
  // GTEST_SKIP only ends this helper. The tests therefore check IsSkipped() themselves and return.
  if (!CriarJuncao("alvo", fora)) GTEST_SKIP() << "this system makes no junctions";
}
#else
void PlantarVinculoSimbolico(const fs::path& fora) {
  fs::create_symlink(fora / "vitima", "alvo");
}
// A link to a missing file: a write that followed it would create "inexistente" in "fora", which
// ForaIntacto checks for.
void PlantarVinculoParaNada(const fs::path& fora) {
  fs::create_symlink(fora / "inexistente", "alvo");
}
void PlantarFifo(const fs::path&) {
  // Opening a FIFO for writing with no reader would block.
  ASSERT_EQ(mkfifo("alvo", 0666), 0);
}
#endif

class AlvoPlantado : public ArquivoSeguro, public testing::WithParamInterface<LinhaAlvoPlantado> {
 protected:
  void SetUp() override {
    ArquivoSeguro::SetUp();
    Escrever(FFora / "vitima", "de outro usuario");
    GetParam().plantar(FFora);
  }
  // Nothing outside was written, truncated or created, and nothing of ours was left behind.
  void ForaIntacto() {
    EXPECT_EQ(Ler(FFora / "vitima"), "de outro usuario");
    EXPECT_FALSE(fs::exists(FFora / "inexistente"));
    EXPECT_TRUE(Sobras({"alvo"}).empty());
  }
};

// The write must fail with the row's exact reason. Nothing in "fora" changes and no temporary is
// left.
TEST_P(AlvoPlantado, RecusadoSemTocarNoQueEstaFora) {
  if (IsSkipped()) return;
  EXPECT_EQ(Mensagem<EFCreateError>([] { Gravar(".\\alvo", "do instalador"); }),
            std::string("Unable to create file \".\\alvo\": ") + GetParam().motivo);
  ForaIntacto();
}

// Appending is refused, and exclusive creation is refused because the name is taken. Reading
// succeeds only for the hard link, which yields the victim's content. For the others
// LerArquivoSeExistir throws instead of returning nullopt, since the name does exist. Removal
// deletes the name only, and fails for a folder.
TEST_P(AlvoPlantado, AcrescentarLerCriarERemoverPeloNome) {
  if (IsSkipped()) return;
  EXPECT_EQ(
      Mensagem<EFCreateError>([] { plataforma::AcrescentarArquivo(".\\alvo", "do instalador"); }),
      std::string("Unable to create file \".\\alvo\": ") + GetParam().motivo);
  if (GetParam().legivel) {
    EXPECT_EQ(plataforma::LerArquivo(".\\alvo"), "de outro usuario");
  } else {
    EXPECT_EQ(Mensagem<EFOpenError>([] { plataforma::LerArquivo(".\\alvo"); }),
              "Unable to open file \".\\alvo\": not a regular file");
    EXPECT_THROW(plataforma::LerArquivoSeExistir(".\\alvo"), EFOpenError);
  }
  EXPECT_THROW(plataforma::CriarArquivoExclusivo(".\\alvo", "do instalador"), EFCreateError);
  ForaIntacto();
  // The name goes, never what it leads to.
  EXPECT_EQ(plataforma::RemoverArquivo(".\\alvo"), GetParam().removivel);
  // symlink_status looks at the name itself, so a link to a missing target still counts as
  // existing.
  EXPECT_EQ(fs::exists(fs::symlink_status("alvo")), !GetParam().removivel);
  ForaIntacto();
}

const LinhaAlvoPlantado kLinhasPlantadas[] = {
#if defined(_WIN32)
    {"Juncao", PlantarJuncao, "not a regular file", false, true},
#else
    {"VinculoSimbolico", PlantarVinculoSimbolico, "not a regular file", false, true},
    {"VinculoParaNada", PlantarVinculoParaNada, "not a regular file", false, true},
    {"Fifo", PlantarFifo, "not a regular file", false, true},
#endif
    {"VinculoFisico", PlantarVinculoFisico, "the file has other hard links", true, true},
    {"Pasta", PlantarPasta, "not a regular file", false, false},
};

INSTANTIATE_TEST_SUITE_P(Linhas, AlvoPlantado, testing::ValuesIn(kLinhasPlantadas), NomeDaLinha());

// The first append creates the file and the second adds to its end. For a missing file,
// LerArquivoSeExistir gives nullopt while LerArquivo throws, and neither creates it.
TEST_F(ArquivoSeguro, AcrescentaSemReescreverECriaQuandoFalta) {
  plataforma::AcrescentarArquivo(".\\log.txt", "um\r\n");
  plataforma::AcrescentarArquivo(".\\log.txt", "dois\r\n");
  EXPECT_EQ(Ler("log.txt"), "um\r\ndois\r\n");
  EXPECT_EQ(plataforma::LerArquivo(".\\log.txt"), "um\r\ndois\r\n");
  EXPECT_EQ(plataforma::LerArquivoSeExistir(".\\nada.txt"), std::nullopt);
  EXPECT_EQ(Mensagem<EFOpenError>([] {
              plataforma::LerArquivo(".\\nada.txt");
            }).rfind("Unable to open file \".\\nada.txt\": ", 0),
            0u);
  EXPECT_FALSE(fs::exists("nada.txt"));
}

// A second exclusive creation fails and keeps "novo". RemoverArquivo returns true once, then false
// when nothing is left.
TEST_F(ArquivoSeguro, CriadoExclusivamente) {
  plataforma::CriarArquivoExclusivo(".\\Temp.txt", "novo");
  EXPECT_EQ(Ler("Temp.txt"), "novo");
  EXPECT_EQ(Mensagem<EFCreateError>([] {
              plataforma::CriarArquivoExclusivo(".\\Temp.txt", "x");
            }).rfind("Unable to create file \".\\Temp.txt\": ", 0),
            0u);
  EXPECT_EQ(Ler("Temp.txt"), "novo");
  EXPECT_TRUE(plataforma::RemoverArquivo(".\\Temp.txt"));
  EXPECT_FALSE(plataforma::RemoverArquivo(".\\Temp.txt"));
  EXPECT_TRUE(Sobras({}).empty());
}

// A ".." in the path is refused when reading. When removing it gives false instead of an
// exception, and the file stays.
TEST_F(ArquivoSeguro, LeituraERemocaoNaoSobemNoCaminho) {
  fs::create_directory("real");
  Escrever("real/a.txt", "dentro");
  EXPECT_EQ(plataforma::LerArquivo(".\\real\\a.txt"), "dentro");
  EXPECT_EQ(Mensagem<EFOpenError>([] { plataforma::LerArquivo(".\\real\\..\\a.txt"); }),
            "Unable to open file \".\\real\\..\\a.txt\": a part of the path leads out of it");
  EXPECT_FALSE(plataforma::RemoverArquivo(".\\real\\..\\real\\a.txt"));
  EXPECT_EQ(Ler("real/a.txt"), "dentro");
}

// The bytes a new file was given, read back through its own handle whatever its name holds by
// then: what an unpacking reads is what the download wrote.
TEST_F(ArquivoSeguro, LeituraPeloIdentificadorNaoPeloNome) {
  // The reader is taken before Substituir and outlives `novo`. On POSIX another file can then be
  // renamed over the name, yet the reader still returns the 8 bytes "recebido". MesmoArquivo holds
  // only when that rename failed.
  std::unique_ptr<plataforma::TArquivoLeitura> leitura;
  {
    TArquivoNovo novo(".\\pacote.zip");
    novo.Escrever("recebido", 8);
    leitura = novo.Leitura();
    novo.Substituir();
  }
  const auto recebido = leitura->Info();
  Escrever(FFora / "troca", "de outro usuario");
  std::error_code erro;
  fs::rename(FFora / "troca", "pacote.zip", erro);
#if defined(_WIN32)
  // Held open without leave to delete, the name cannot even be taken meanwhile.
  EXPECT_TRUE(erro);
#else
  EXPECT_FALSE(erro) << erro.message();
#endif
  char bloco[32] = {};
  EXPECT_EQ(leitura->Tamanho(), 8u);
  ASSERT_EQ(leitura->Ler(0, bloco, sizeof bloco), 8);
  EXPECT_EQ(std::string(bloco, 8), "recebido");
  const auto agora = plataforma::InfoArquivo(".\\pacote.zip");
  ASSERT_TRUE(recebido && agora);
  EXPECT_EQ(agora->MesmoArquivo(*recebido), static_cast<bool>(erro));
  EXPECT_TRUE(Sobras({"pacote.zip"}).empty());
}

// The size is 4 before the append and 10 after. Ler from offset 4 into a 16-byte block returns 6,
// the count of bytes actually read.
TEST_F(ArquivoSeguro, AcrescimoLeOQueHaviaEAcrescentaNoFim) {
  Escrever("log.txt", "um\r\n");
  plataforma::TArquivoAcrescimo log(".\\log.txt");
  EXPECT_EQ(log.Leitura()->Tamanho(), 4u);
  log.Acrescentar("dois\r\n");
  const auto leitura = log.Leitura();
  EXPECT_EQ(leitura->Tamanho(), 10u);
  char bloco[16] = {};
  ASSERT_EQ(leitura->Ler(4, bloco, sizeof bloco), 6);
  EXPECT_EQ(std::string(bloco, 6), "dois\r\n");
  EXPECT_EQ(Ler("log.txt"), "um\r\ndois\r\n");
}

// The new name is a bare name in the source's own folder, and an existing file under it is
// replaced. That is why "sub\\a.txt" becomes "sub/b.txt".
TEST_F(ArquivoSeguro, RenomeadoNaPastaSubstituindoOAnterior) {
  Escrever("log.txt", "atual");
  Escrever("log.1.txt", "mais antigo");
  plataforma::RenomearArquivo(".\\log.txt", "log.1.txt");
  EXPECT_EQ(Ler("log.1.txt"), "atual");
  fs::create_directory("sub");
  Escrever("sub/a.txt", "a");
  plataforma::RenomearArquivo(".\\sub\\a.txt", "b.txt");
  EXPECT_EQ(Ler("sub/b.txt"), "a");
  EXPECT_TRUE(Sobras({"log.1.txt", "sub"}).empty());
  EXPECT_FALSE(fs::exists("sub/a.txt"));
}

// A folder as source or as destination is refused. The message names the destination built from
// the source's folder, ".\\log.1.txt". A new name holding ".." is "not a file name". On POSIX a
// link under either name is itself moved or replaced.
TEST_F(ArquivoSeguro, RenomearRecusaPastasENaoSegueVinculos) {
  fs::create_directory("pasta.txt");
  EXPECT_EQ(
      Mensagem<EFCreateError>([] { plataforma::RenomearArquivo(".\\pasta.txt", "outra.txt"); }),
      "Unable to create file \".\\pasta.txt\": not a regular file");
  EXPECT_TRUE(fs::is_directory("pasta.txt"));
  Escrever("log.txt", "atual");
  fs::create_directory("log.1.txt");
  EXPECT_EQ(Mensagem<EFCreateError>([] {
              plataforma::RenomearArquivo(".\\log.txt", "log.1.txt");
            }).rfind("Unable to create file \".\\log.1.txt\": ", 0),
            0u);
  EXPECT_EQ(
      Mensagem<EFCreateError>([] { plataforma::RenomearArquivo(".\\log.txt", "..\\fora.txt"); }),
      "Unable to create file \".\\..\\fora.txt\": not a file name");
  EXPECT_EQ(Ler("log.txt"), "atual");
  EXPECT_TRUE(fs::is_empty("log.1.txt"));
#if !defined(_WIN32)
  // A link under either name is moved or replaced itself; what it leads to stays as it was.
  Escrever(FFora / "vitima", "de outro usuario");
  fs::create_symlink(FFora / "vitima", "log.2.txt");
  plataforma::RenomearArquivo(".\\log.txt", "log.2.txt");
  EXPECT_FALSE(fs::is_symlink("log.2.txt"));
  EXPECT_EQ(Ler("log.2.txt"), "atual");
  fs::create_symlink(FFora / "vitima", "vinculo.txt");
  plataforma::RenomearArquivo(".\\vinculo.txt", "movido.txt");
  EXPECT_TRUE(fs::is_symlink("movido.txt"));
  EXPECT_EQ(Ler(FFora / "vitima"), "de outro usuario");
#endif
}

// A folder link another user can make: a symbolic link, or on Windows a junction. False when
// the system makes none.
bool CriarAtalho(const fs::path& atalho, const fs::path& destino) {
#if defined(_WIN32)
  return CriarJuncao(atalho, destino);
#else
  fs::create_symlink(destino, atalho);
  return true;
#endif
}

// A link at the first level and one deeper both stop writing, appending and reading with "a part
// of the path is a link". Creating a folder through one is refused too, and "fora" stays empty.
TEST_F(ArquivoSeguro, VinculoNoCaminhoNaoESeguido) {
  if (!CriarAtalho("atalho", FFora)) GTEST_SKIP() << "this system makes no junctions";
  fs::create_directory("real");
  ASSERT_TRUE(CriarAtalho("real/atalho", FFora));
  for (const char* nome : {".\\atalho\\a.txt", ".\\real\\atalho\\a.txt"}) {
    EXPECT_EQ(Mensagem<EFCreateError>([&] { Gravar(nome, "x"); }),
              "Unable to create file \"" + std::string(nome) + "\": a part of the path is a link")
        << nome;
    EXPECT_THROW(plataforma::AcrescentarArquivo(nome, "x"), EFCreateError);
    EXPECT_THROW(plataforma::LerArquivo(nome), EFOpenError);
  }
  const TPasta base(".", false);
  EXPECT_THROW(TPasta(base, "real\\atalho\\novo", true, "x"), EFCreateError);
  EXPECT_TRUE(fs::is_empty(FFora));
}

#if defined(_WIN32)

// While `sub` is held, renaming the folder fails. The write through the held folder still lands in
// "sub".
TEST_F(ArquivoSeguro, PastaAbertaNaoETrocada) {
  fs::create_directory("sub");
  const TPasta base(".", false);
  const TPasta sub(base, "sub", false, ".\\sub");
  // Held without FILE_SHARE_DELETE: another user cannot move it away to put a junction there.
  std::error_code erro;
  fs::rename("sub", "sub-antiga", erro);
  EXPECT_TRUE(erro);
  TArquivoNovo novo(sub, "a.txt", ".\\sub\\a.txt");
  novo.Escrever("x", 1);
  novo.Substituir();
  EXPECT_EQ(Ler("sub/a.txt"), "x");
}

// The read-only mark can be requested, and a plain replacement inherits it from the former file.
// The attribute is cleared at the end, before TearDown removes the folder.
TEST_F(ArquivoSeguro, MarcaSomenteLeituraPedidaOuHerdadaDoAnterior) {
  TArquivoNovo novo(".\\prog.exe");
  novo.Escrever("v1", 2);
  novo.DefinirAtributos(plataforma::kAtributoSomenteLeitura);
  novo.Substituir();
  EXPECT_EQ(Ler("prog.exe"), "v1");
  EXPECT_TRUE(GetFileAttributesW(L"prog.exe") & FILE_ATTRIBUTE_READONLY);
  // The former's mark passes on to what replaces it, as POSIX permissions do.
  Gravar(".\\prog.exe", "v2");
  EXPECT_EQ(Ler("prog.exe"), "v2");
  EXPECT_TRUE(GetFileAttributesW(L"prog.exe") & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(Sobras({"prog.exe"}).empty());
  SetFileAttributesW(L"prog.exe", FILE_ATTRIBUTE_NORMAL);
}

// The target held open by someone else (an antivirus, a backup, the product itself) while the
// new content takes its place.
struct LinhaAlvoAberto {
  const char* nome;
  bool aberto;
  DWORD compartilhamento;
};

class AlvoAberto : public ArquivoSeguro, public testing::WithParamInterface<LinhaAlvoAberto> {};

// Another handle with the row's sharing mode is held during the replacement. Either "versao 2"
// lands whole or "versao 1" stays, with no temporary left either way. The handle is closed before
// the content is read back.
TEST_P(AlvoAberto, SubstituidoInteiroOuDeixadoComoEstava) {
  Escrever("Mercanta.exe", "versao 1");
  HANDLE outro = INVALID_HANDLE_VALUE;
  if (GetParam().aberto) {
    outro = CreateFileW(L"Mercanta.exe", GENERIC_READ, GetParam().compartilhamento, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(outro, INVALID_HANDLE_VALUE);
  }
  bool substituido = true;
  try {
    Gravar(".\\Mercanta.exe", "versao 2");
  } catch (const EFCreateError& e) {
    substituido = false;
    EXPECT_EQ(std::string(e.what()).rfind("Unable to create file \".\\Mercanta.exe\": ", 0), 0u)
        << e.what();
  }
  if (outro != INVALID_HANDLE_VALUE) CloseHandle(outro);
  EXPECT_EQ(Ler("Mercanta.exe"), substituido ? "versao 2" : "versao 1");
  EXPECT_TRUE(Sobras({"Mercanta.exe"}).empty());
  // Windows, and Wine, refuse to replace a file that has any handle open, shared for deletion
  // or not.
  EXPECT_EQ(substituido, !GetParam().aberto);
}

const LinhaAlvoAberto kLinhasAbertas[] = {
    {"Fechado", false, 0},
    {"AbertoSemCompartilhar", true, 0},
    {"AbertoSemApagar", true, FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"AbertoCompartilhandoApagar", true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
};

INSTANTIATE_TEST_SUITE_P(Linhas, AlvoAberto, testing::ValuesIn(kLinhasAbertas), NomeDaLinha());

// What the unpacking looks at before it writes over an existing name: a junction is a link,
// a file with a second name has two links.
TEST_F(ArquivoSeguro, JuncaoEVinculoFisicoVistosNaPasta) {
  Escrever(FFora / "vitima", "de outro usuario");
  fs::create_hard_link(FFora / "vitima", "fisico");
  const TPasta pasta(".", false);
  const auto fisico = plataforma::InfoNaPasta(pasta.Identificador(), "fisico");
  ASSERT_TRUE(fisico);
  EXPECT_EQ(fisico->Tipo, plataforma::TTipoArquivo::Regular);
  EXPECT_EQ(fisico->Vinculos, 2u);
  if (!CriarJuncao("juncao", FFora)) GTEST_SKIP() << "this system makes no junctions";
  const auto juncao = plataforma::InfoNaPasta(pasta.Identificador(), "juncao");
  ASSERT_TRUE(juncao);
  EXPECT_EQ(juncao->Tipo, plataforma::TTipoArquivo::Vinculo);
}

#else

// The folder is held, then renamed and replaced by a link to "fora". The write still goes into the
// held folder, now "sub-antiga", and "fora" stays empty.
TEST_F(ArquivoSeguro, PastaTrocadaPorVinculoDepoisDeAbertaNaoDesviaAEscrita) {
  fs::create_directory("sub");
  const TPasta base(".", false);
  const TPasta sub(base, "sub", false, ".\\sub");
  // Another user swaps the folder for a link once we hold it.
  fs::rename("sub", "sub-antiga");
  fs::create_symlink(FFora, "sub");
  TArquivoNovo novo(sub, "a.txt", ".\\sub\\a.txt");
  novo.Escrever("x", 1);
  novo.Substituir();
  EXPECT_TRUE(fs::is_empty(FFora));
  EXPECT_EQ(Ler("sub-antiga/a.txt"), "x");
}

// The mode a new content gets: fixed, never another user's write permission or set-user mark
// taken over from the former file, whatever the process's mask.
struct LinhaModo {
  const char* nome;
  int anterior;  // -1: no former file
  bool somenteLeitura;
  mode_t mascara;
  int esperado;
  // Flushed first, the former file's mode then changed to this (-1: left), before the rename.
  bool descarregado = false;
  int anteriorDepois = -1;
};

class ModoDoSubstituto : public ArquivoSeguro, public testing::WithParamInterface<LinhaModo> {};

// The umask is set for the write only and restored afterwards. Masking with 07777 keeps the
// setuid, setgid and sticky bits in the comparison. Examples: 0666 becomes 0644, 04750 becomes
// 0755, 02610 becomes 0755 (group execute alone counts), and 0755 with read-only requested becomes
// 0555.
TEST_P(ModoDoSubstituto, FixoPeloAnteriorSerExecutavelOuSomenteLeitura) {
  const LinhaModo& l = GetParam();
  if (l.anterior >= 0) {
    Escrever("alvo", "v1");
    ASSERT_EQ(chmod("alvo", static_cast<mode_t>(l.anterior)), 0);
  }
  const mode_t antes = umask(l.mascara);
  {
    TArquivoNovo novo(".\\alvo");
    novo.Escrever("v2", 2);
    if (l.somenteLeitura) novo.DefinirAtributos(plataforma::kAtributoSomenteLeitura);
    if (l.descarregado) novo.Descarregar();
    // A chmod after Descarregar still decides the result: 0644 changed to 0700 gives 0755. So the
    // former mode is read when Substituir runs, not when the object is made.
    if (l.anteriorDepois >= 0) {
      ASSERT_EQ(chmod("alvo", static_cast<mode_t>(l.anteriorDepois)), 0);
    }
    novo.Substituir();
  }
  umask(antes);
  struct stat info {};
  ASSERT_EQ(stat("alvo", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(l.esperado))
      << std::oct << (info.st_mode & 07777);
  EXPECT_EQ(Ler("alvo"), "v2");
}

INSTANTIATE_TEST_SUITE_P(
    Linhas, ModoDoSubstituto,
    testing::Values(
        LinhaModo{"Novo", -1, false, 022, 0644}, LinhaModo{"NovoSemMascara", -1, false, 0, 0644},
        LinhaModo{"NovoSomenteLeitura", -1, true, 022, 0444},
        LinhaModo{"AnteriorGravavelPorTodos", 0666, false, 0, 0644},
        LinhaModo{"AnteriorPrivado", 0600, false, 022, 0644},
        LinhaModo{"AnteriorExecutavelGravavelPorTodos", 0777, false, 0, 0755},
        LinhaModo{"AnteriorSetuid", 04750, false, 022, 0755},
        LinhaModo{"AnteriorSetgidExecutavelSoPeloGrupo", 02610, false, 022, 0755},
        LinhaModo{"AnteriorSomenteLeitura", 0444, false, 022, 0444},
        LinhaModo{"AnteriorExecutavelSomenteLeitura", 0555, false, 022, 0555},
        LinhaModo{"SomenteLeituraPedido", 0755, true, 022, 0555},
        LinhaModo{"DescarregadoAntes", 0755, false, 022, 0755, true},
        LinhaModo{"DescarregadoSomenteLeituraPedido", -1, true, 022, 0444, true},
        LinhaModo{"AnteriorExecutavelDepoisDaDescarga", 0644, false, 022, 0755, true, 0700},
        LinhaModo{"AnteriorSomenteLeituraDepoisDaDescarga", 0755, false, 022, 0555, true, 0555}),
    NomeDaLinha());

#endif

// Local date and time of a file's last change, as the system shows it.
std::tm DataLocal(const char* nome) {
  std::tm local{};
#if defined(_WIN32)
  WIN32_FILE_ATTRIBUTE_DATA dados{};
  SYSTEMTIME utc{}, hora{};
  if (GetFileAttributesExW(fs::path(nome).c_str(), GetFileExInfoStandard, &dados) &&
      FileTimeToSystemTime(&dados.ftLastWriteTime, &utc) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &utc, &hora)) {
    local.tm_year = hora.wYear - 1900;
    local.tm_mday = hora.wDay;
    local.tm_hour = hora.wHour;
    local.tm_min = hora.wMinute;
  }
#else
  struct stat info {};
  if (stat(nome, &info) == 0) localtime_r(&info.st_mtime, &local);
#endif
  return local;
}

// The date is set through the open handle before Substituir. February 30 is refused with false.
// The result is compared with the local time shown, so the requested values are local time.
TEST_F(ArquivoSeguro, DataDefinidaPeloIdentificador) {
  TArquivoNovo novo(".\\datado");
  ASSERT_TRUE(novo.DefinirData({2021, 3, 14, 15, 9, 26}));
  EXPECT_FALSE(novo.DefinirData({2021, 2, 30, 0, 0, 0}));
  novo.Substituir();
  const std::tm local = DataLocal("datado");
  EXPECT_EQ(local.tm_year + 1900, 2021);
  EXPECT_EQ(local.tm_mday, 14);
  EXPECT_EQ(local.tm_hour, 15);
  EXPECT_EQ(local.tm_min, 9);
}

}  // namespace
