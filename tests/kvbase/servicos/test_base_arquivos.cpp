// The files the base services object writes and reads by name, in a folder where another user
// may plant a link, a hard link or a FIFO under those names, or where the disk fills up.
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "CaixasGravadas.h"
#include "Erros.h"
#include "NomeDaLinha.h"
#include "PastaTeste.h"
#include "SoLinux.h"
#include "TKVAplicacao.h"
#include "TKVBase.h"
#include "TListaRecursos.h"
#include "TTradutorPO.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <psapi.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

enum class Plantio { Vinculo, VinculoParaNada, VinculoFisico, Fifo };

// Everything the object does with the name is refused or done in our own file; the file
// outside is left as it was, and nothing is created there.
class ArquivosDaBase : public PastaTeste {
 protected:
  void SetUp() override {
    PastaTeste::SetUp();
    FFora = Pasta.string() + "-fora";
    fs::create_directory(FFora);
    Escrever((FFora / "vitima").string(), "de outro usuario");
  }
  void TearDown() override {
    FObjeto.reset();
    PastaTeste::TearDown();
    std::error_code erro;
    fs::remove_all(FFora, erro);
  }
  // Skips the test where the system cannot make what is asked (the caller returns then).
  void Plantar(Plantio plantio, const std::string& nome) {
    switch (plantio) {
      case Plantio::Vinculo:
        CriarVinculoSimbolico(FFora / "vitima", nome);
        break;
      case Plantio::VinculoParaNada:
        CriarVinculoSimbolico(FFora / "inexistente", nome);
        break;
      case Plantio::VinculoFisico:
        fs::create_hard_link(FFora / "vitima", nome);
        break;
      case Plantio::Fifo:
#if defined(_WIN32)
        KV_SO_LINUX(TSoLinux::Fifo);
#else
        ASSERT_EQ(mkfifo(nome.c_str(), 0666), 0);
#endif
        break;
    }
  }
  void ForaIntacto() const {
    EXPECT_EQ(Ler((FFora / "vitima").string()), "de outro usuario");
    EXPECT_FALSE(fs::exists(FFora / "inexistente"));
  }
  std::vector<std::string> Temporarios() const {
    std::vector<std::string> restos;
    for (const auto& e : fs::directory_iterator(Pasta)) {
      if (e.path().extension() == ".tmp") restos.push_back(e.path().filename().string());
    }
    return restos;
  }
  // The class and text of what `acao` throws, "" when nothing.
  template <class Acao>
  static std::string Erro(Acao&& acao) {
    try {
      acao();
    } catch (const Exception& e) {
      return std::string(e.ClassName()) + ": " + e.what();
    }
    return "";
  }

  CaixasGravadas<> FCaixas;  // the boxes an error raises, closed unseen
  fs::path FFora;
  std::unique_ptr<TKVBase> FObjeto;
};

// ---- Names written: the support files, "Temp.txt", "Log_Erros.txt", the API log ----

void Iniciar(TKVBase&) {}
void TratarUmErro(TKVBase& base) {
  base.TratarErro(nullptr, EFileNotFoundException("File not found"));
}
void RegistrarNoLog(TKVBase& base) {
  base.GravarLog(".\\log_API.log", "Erro: x");
}

struct LinhaPlantada {
  const char* nome;
  const char* arquivo;
  Plantio plantio;
  void (*agir)(TKVBase&);  // after the start, which writes the support files
  const char* erro;        // "" where the work goes on in a file of our own
};

class NomePlantado : public ArquivosDaBase, public testing::WithParamInterface<LinhaPlantada> {};

TEST_P(NomePlantado, NadaForaETocadoNemEsperado) {
  const LinhaPlantada& linha = GetParam();
  Plantar(linha.plantio, linha.arquivo);
  if (IsSkipped()) return;
  const fs::file_type plantado = fs::symlink_status(linha.arquivo).type();
  EXPECT_EQ(Erro([&] {
              FObjeto = std::make_unique<TKVBase>();
              linha.agir(*FObjeto);
            }),
            linha.erro);
  ForaIntacto();
  EXPECT_TRUE(Temporarios().empty());
  if (std::string(linha.arquivo) == "Temp.txt") {
    // Removed unopened, ours written, read back and removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status("Temp.txt")));
    EXPECT_NE(Ler("Log_Erros.txt").find("EFileNotFoundException >> File not found"),
              std::string::npos);
  } else {
    EXPECT_EQ(fs::symlink_status(linha.arquivo).type(), plantado);
  }
}

constexpr const char* kNaoRegularLog =
    "EFCreateError: Unable to create file \".\\log_API.log\": "
    "not a regular file";
constexpr const char* kNaoRegularErros =
    "EFCreateError: Unable to create file \"Log_Erros.txt\": "
    "not a regular file";
constexpr const char* kNaoRegularSuporte =
    "EFCreateError: Unable to create file \".\\gbak.exe\": "
    "not a regular file";

INSTANTIATE_TEST_SUITE_P(
    Linhas, NomePlantado,
    testing::Values(
        LinhaPlantada{"TempVinculo", "Temp.txt", Plantio::Vinculo, TratarUmErro, ""},
        LinhaPlantada{"TempVinculoParaNada", "Temp.txt", Plantio::VinculoParaNada, TratarUmErro,
                      ""},
        LinhaPlantada{"TempVinculoFisico", "Temp.txt", Plantio::VinculoFisico, TratarUmErro, ""},
        LinhaPlantada{"TempFifo", "Temp.txt", Plantio::Fifo, TratarUmErro, ""},
        LinhaPlantada{"ErrosVinculo", "Log_Erros.txt", Plantio::Vinculo, TratarUmErro,
                      kNaoRegularErros},
        LinhaPlantada{"ErrosVinculoParaNada", "Log_Erros.txt", Plantio::VinculoParaNada,
                      TratarUmErro, kNaoRegularErros},
        LinhaPlantada{"ErrosVinculoFisico", "Log_Erros.txt", Plantio::VinculoFisico, TratarUmErro,
                      "EFCreateError: Unable to create file \"Log_Erros.txt\": the file has other "
                      "hard links"},
        LinhaPlantada{"ErrosFifo", "Log_Erros.txt", Plantio::Fifo, TratarUmErro, kNaoRegularErros},
        LinhaPlantada{"LogVinculo", "log_API.log", Plantio::Vinculo, RegistrarNoLog,
                      kNaoRegularLog},
        LinhaPlantada{"LogVinculoParaNada", "log_API.log", Plantio::VinculoParaNada, RegistrarNoLog,
                      kNaoRegularLog},
        LinhaPlantada{"LogVinculoFisico", "log_API.log", Plantio::VinculoFisico, RegistrarNoLog,
                      "EFCreateError: Unable to create file \".\\log_API.log\": the file has other "
                      "hard links"},
        LinhaPlantada{"LogFifo", "log_API.log", Plantio::Fifo, RegistrarNoLog, kNaoRegularLog},
        // A support file present, even through a link, is never rewritten.
        LinhaPlantada{"SuporteVinculo", "gbak.exe", Plantio::Vinculo, Iniciar, ""},
        LinhaPlantada{"SuporteVinculoParaNada", "gbak.exe", Plantio::VinculoParaNada, Iniciar,
                      kNaoRegularSuporte},
        LinhaPlantada{"SuporteVinculoFisico", "gbak.exe", Plantio::VinculoFisico, Iniciar, ""},
        LinhaPlantada{"SuporteFifo", "gbak.exe", Plantio::Fifo, Iniciar, kNaoRegularSuporte}),
    NomeDaLinha());

// ---- Names read: the catalogue and the product whose hash decides an update ----

struct LinhaLida {
  const char* nome;
  Plantio plantio;
};

class LeituraPlantada : public ArquivosDaBase, public testing::WithParamInterface<LinhaLida> {};

TEST_P(LeituraPlantada, RecusadaSemEsperar) {
  FObjeto = std::make_unique<TKVBase>();
  fs::remove("pt-BR.dll");
  Plantar(GetParam().plantio, "pt-BR.dll");
  Plantar(GetParam().plantio, "Mercanta.exe");
  if (IsSkipped()) return;
  EXPECT_EQ(Erro([] { TTradutorPO(".\\pt-BR.dll"); }),
            "EFOpenError: Unable to open file \".\\pt-BR.dll\": not a regular file");
  EXPECT_EQ(Erro([&] { FObjeto->HashArquivo(".\\Mercanta.exe"); }),
            "EFileNotFoundException: File not found");
  ForaIntacto();
}

INSTANTIATE_TEST_SUITE_P(Linhas, LeituraPlantada,
                         testing::Values(LinhaLida{"Vinculo", Plantio::Vinculo},
                                         LinhaLida{"VinculoParaNada", Plantio::VinculoParaNada},
                                         LinhaLida{"Fifo", Plantio::Fifo}),
                         NomeDaLinha());

// ---- A disk that fills up half-way through a file ----

#if !defined(_WIN32)
// Files of this process may grow to `limite` bytes; a write past it fails with EFBIG instead of
// the signal that would end the process.
class LimiteTamanho {
 public:
  explicit LimiteTamanho(rlim_t limite) : FSinal(signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &FAnterior);
    rlimit novo = FAnterior;
    novo.rlim_cur = limite;
    FAtivo = setrlimit(RLIMIT_FSIZE, &novo) == 0;
  }
  ~LimiteTamanho() {
    setrlimit(RLIMIT_FSIZE, &FAnterior);
    signal(SIGXFSZ, FSinal);
  }
  bool Ativo() const { return FAtivo; }

 private:
  rlimit FAnterior{};
  void (*FSinal)(int);
  bool FAtivo = false;
};
#endif

TEST_F(ArquivosDaBase, ArquivoDeSuporteCortadoNaoFicaEEGravadoNoProximoInicio) {
  KV_SO_LINUX(TSoLinux::LimiteDeRecursos);
#if !defined(_WIN32)
  const TRecurso* logo = TListaRecursos::Instancia().Encontrar("logo300x300");
  ASSERT_NE(logo, nullptr);
  ASSERT_GT(logo->Valor.size(), 2u);
  std::string erro;
  {
    LimiteTamanho limite(logo->Valor.size() / 2);
    ASSERT_TRUE(limite.Ativo());
    erro = Erro([] { TKVBase base; });
  }
  EXPECT_EQ(erro, "EWriteError: Unable to write file \".\\logo300x300.bmp\": File too large");
  // The first file in the list: nothing at all under its name, nor beside it.
  EXPECT_TRUE(fs::is_empty(Pasta));
  FObjeto = std::make_unique<TKVBase>();
  EXPECT_EQ(Ler("logo300x300.bmp"), std::string(logo->Valor));
#endif
}

struct LinhaLogCortado {
  const char* nome;
  std::string anterior;
  bool intacto;  // replaced whole, or else appended to: its start stays either way
};

class LogDeErrosCortado : public ArquivosDaBase,
                          public testing::WithParamInterface<LinhaLogCortado> {};

TEST_P(LogDeErrosCortado, MantemAsEntradasAnteriores) {
  KV_SO_LINUX(TSoLinux::LimiteDeRecursos);
#if !defined(_WIN32)
  FObjeto = std::make_unique<TKVBase>();
  // Longer than "Temp.txt" ever is (64 frames at most), so that only the log's write fails.
  const std::string& anterior = GetParam().anterior;
  Escrever("Log_Erros.txt", anterior);
  std::string erro;
  {
    LimiteTamanho limite(anterior.size() + 8);
    ASSERT_TRUE(limite.Ativo());
    erro = Erro([&] { TratarUmErro(*FObjeto); });
  }
  EXPECT_EQ(erro, "EWriteError: Unable to write file \"Log_Erros.txt\": File too large");
  const std::string log = Ler("Log_Erros.txt");
  if (GetParam().intacto) {
    EXPECT_EQ(log, anterior);
  } else {
    EXPECT_EQ(log.substr(0, anterior.size()), anterior);
  }
  EXPECT_TRUE(Temporarios().empty());
  EXPECT_FALSE(fs::exists("Temp.txt"));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Linhas, LogDeErrosCortado,
    testing::Values(
        // Its line ends are rewritten: the new log replaces the old one whole or not at all.
        LinhaLogCortado{"Reescrito", "old entry " + std::string(4000, '=') + "\n", true},
        // Ending with CR LF, it is appended to: what a full disk cuts is part of the new entry.
        LinhaLogCortado{"Acrescentado", "old entry " + std::string(4000, '=') + "\r\n", false}),
    NomeDaLinha());

// ---- The error log's bound ----

constexpr std::size_t kQuatroMiB = std::size_t{4} << 20;

// The entry TratarUmErro adds, alone.
bool SoAEntrada(const std::string& texto) {
  static const QRegularExpression entrada(QRegularExpression::anchoredPattern(
      "\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d >> EFileNotFoundException >> File not "
      "found\r\n\r\n={64}\r\n"));
  return entrada.match(QString::fromStdString(texto)).hasMatch();
}

struct LinhaLogErros {
  const char* nome;
  std::optional<std::string> anterior;  // the log before the error; none: no log at all
  std::string antes;                    // what precedes the new entry afterwards
  bool noLugar;                         // the same file appended to, not replaced
  bool separado;                        // the former log became Log_Erros.1.txt
};

class LogDeErros : public ArquivosDaBase, public testing::WithParamInterface<LinhaLogErros> {};

TEST_P(LogDeErros, EntradaAcrescentadaSemLerOLogInteiro) {
  const LinhaLogErros& linha = GetParam();
  if (linha.anterior) Escrever("Log_Erros.txt", *linha.anterior);
  const std::string antes = IdentidadeDoArquivo("Log_Erros.txt");
  FObjeto = std::make_unique<TKVBase>();
  TratarUmErro(*FObjeto);
  const std::string log = Ler("Log_Erros.txt");
  ASSERT_GE(log.size(), linha.antes.size());
  EXPECT_TRUE(log.compare(0, linha.antes.size(), linha.antes) == 0);
  EXPECT_TRUE(SoAEntrada(log.substr(linha.antes.size()))) << log.substr(linha.antes.size());
  if (linha.anterior) {
    EXPECT_EQ(IdentidadeDoArquivo("Log_Erros.txt") == antes, linha.noLugar);
  }
  if (linha.separado) {
    EXPECT_TRUE(Ler("Log_Erros.1.txt") == *linha.anterior);
  } else {
    EXPECT_FALSE(fs::exists("Log_Erros.1.txt"));
  }
  EXPECT_TRUE(Temporarios().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Linhas, LogDeErros,
    testing::Values(LinhaLogErros{"SemLog", std::nullopt, "", false, false},
                    LinhaLogErros{"Vazio", "", "", true, false},
                    // A line end inside is left as it is: only the end decides.
                    LinhaLogErros{"TerminaEmCrLf", "a\nb\r\n", "a\nb\r\n", true, false},
                    LinhaLogErros{"TerminaEmLf", "a\r\nb\n", "a\r\nb\r\n", false, false},
                    LinhaLogErros{"TerminaSemQuebra", "a\r\nb", "a\r\nb\r\n", false, false},
                    LinhaLogErros{"TerminaEmCr", "a\rb\r", "a\r\nb\r\n", false, false},
                    LinhaLogErros{"SoUmLf", "\n", "\r\n", false, false},
                    LinhaLogErros{"QuatroMiBReescrito", std::string(kQuatroMiB - 1, 'x') + "\n",
                                  std::string(kQuatroMiB - 1, 'x') + "\r\n", false, false},
                    LinhaLogErros{"QuatroMiBAcrescentado",
                                  std::string(kQuatroMiB - 2, 'x') + "\r\n",
                                  std::string(kQuatroMiB - 2, 'x') + "\r\n", true, false},
                    LinhaLogErros{"AcimaDeQuatroMiBSeparado", std::string(kQuatroMiB, 'x') + "\n",
                                  "", false, true}),
    NomeDaLinha());

// The older set-aside log gives way by a rename: a link another user put under its name is
// replaced itself, and what it leads to stays as it was.
struct LinhaAnterior {
  const char* nome;
  void (*plantar)(const fs::path& fora);
};

class LogSeparado : public ArquivosDaBase, public testing::WithParamInterface<LinhaAnterior> {};

TEST_P(LogSeparado, SubstituiOSeparadoAntes) {
  GetParam().plantar(FFora);
  if (IsSkipped()) return;
  const std::string grande = std::string(kQuatroMiB, 'g') + "\r\n";
  Escrever("Log_Erros.txt", grande);
  FObjeto = std::make_unique<TKVBase>();
  TratarUmErro(*FObjeto);
  EXPECT_FALSE(fs::is_symlink("Log_Erros.1.txt"));
  EXPECT_TRUE(Ler("Log_Erros.1.txt") == grande);
  EXPECT_TRUE(SoAEntrada(Ler("Log_Erros.txt")));
  ForaIntacto();
  EXPECT_TRUE(Temporarios().empty());
}

INSTANTIATE_TEST_SUITE_P(Linhas, LogSeparado,
                         testing::Values(LinhaAnterior{"Comum",
                                                       [](const fs::path&) {
                                                         std::ofstream("Log_Erros.1.txt")
                                                             << "mais antigo";
                                                       }},
                                         LinhaAnterior{"Vinculo",
                                                       [](const fs::path& fora) {
                                                         CriarVinculoSimbolico(fora / "vitima",
                                                                               "Log_Erros.1.txt");
                                                       }}),
                         NomeDaLinha());

// Resident and peak memory of this process, in bytes; the peak starts over from here when the
// system lets it.
struct TMemoria {
  std::uint64_t Residente = 0;
  std::uint64_t Pico = 0;
};
TMemoria Memoria() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS contadores{};
  GetProcessMemoryInfo(GetCurrentProcess(), &contadores, sizeof contadores);
  return {contadores.WorkingSetSize, contadores.PeakWorkingSetSize};
#else
  std::ifstream status("/proc/self/status");
  TMemoria m;
  for (std::string linha; std::getline(status, linha);) {
    if (linha.rfind("VmRSS:", 0) == 0) m.Residente = std::stoull(linha.substr(6)) * 1024;
    if (linha.rfind("VmHWM:", 0) == 0) m.Pico = std::stoull(linha.substr(6)) * 1024;
  }
  return m;
#endif
}

// The peak starts over from the resident size; Windows keeps the whole run's.
void RecomecarPico() {
#if !defined(_WIN32)
  std::ofstream("/proc/self/clear_refs") << "5";
#endif
}

// The room a file takes on its disk, holes left out.
std::uint64_t EspacoOcupado(const fs::path& arquivo) {
#if defined(_WIN32)
  const HANDLE h = CreateFileW(arquivo.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILE_STANDARD_INFO info{};
  const bool lida = GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) != 0;
  CloseHandle(h);
  return lida ? static_cast<std::uint64_t>(info.AllocationSize.QuadPart) : 0;
#else
  struct stat info {};
  if (stat(arquivo.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_blocks) * 512;
#endif
}

// A log another user swelled to 2 GiB (sparse, so cheap to make): one error neither reads it nor
// copies it. It is set aside by its name alone, the new log holds the entry, and nothing of the
// old one is lost.
TEST_F(ArquivosDaBase, LogEsparsoDeDoisGiBSeparadoSemSerLido) {
  constexpr std::uint64_t kDoisGiB = std::uint64_t{2} << 30;
  const std::string fim = "ultima entrada\r\n";
  std::ofstream("Log_Erros.txt", std::ios::binary).close();
  fs::resize_file("Log_Erros.txt", kDoisGiB - fim.size());
  std::ofstream("Log_Erros.txt", std::ios::binary | std::ios::app) << fim;
  ASSERT_EQ(fs::file_size("Log_Erros.txt"), kDoisGiB);
  FObjeto = std::make_unique<TKVBase>();
  RecomecarPico();
  const TMemoria antes = Memoria();
  TratarUmErro(*FObjeto);
  const TMemoria depois = Memoria();

  EXPECT_LT(depois.Pico, std::max(antes.Pico, antes.Residente) + (std::uint64_t{64} << 20));
  EXPECT_TRUE(SoAEntrada(Ler("Log_Erros.txt")));
  EXPECT_EQ(fs::file_size("Log_Erros.1.txt"), kDoisGiB);
  std::ifstream separado("Log_Erros.1.txt", std::ios::binary);
  separado.seekg(-static_cast<std::streamoff>(fim.size()), std::ios::end);
  std::string lido(fim.size(), '\0');
  separado.read(lido.data(), static_cast<std::streamsize>(lido.size()));
  EXPECT_EQ(lido, fim);
  // Moved, not copied: still as sparse as it was made.
  EXPECT_LT(EspacoOcupado("Log_Erros.1.txt"), std::uint64_t{1} << 20);
  EXPECT_TRUE(Temporarios().empty());
}

}  // namespace
