// The files the base services object writes and reads by name, in a folder where another user
// may plant a link, a hard link or a FIFO under those names, or where the disk fills up.
#include <filesystem>
#include <memory>

#include "CaixasGravadas.h"
#include "Erros.h"
#include "NomeDaLinha.h"
#include "PastaTeste.h"
#include "SoLinux.h"
#include "TKVAplicacao.h"
#include "TKVBase.h"
#include "TListaRecursos.h"
#include "TTradutorPO.h"

#if !defined(_WIN32)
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
                      "EFOpenError: Unable to open file \"Log_Erros.txt\": not a regular file"},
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

TEST_F(ArquivosDaBase, LogDeErrosCortadoMantemAsEntradasAnteriores) {
  KV_SO_LINUX(TSoLinux::LimiteDeRecursos);
#if !defined(_WIN32)
  FObjeto = std::make_unique<TKVBase>();
  // Longer than "Temp.txt" ever is (64 frames at most), so that only the log's rewrite fails.
  const std::string anterior = "old entry " + std::string(4000, '=') + "\r\n";
  Escrever("Log_Erros.txt", anterior);
  std::string erro;
  {
    LimiteTamanho limite(anterior.size() + 8);
    ASSERT_TRUE(limite.Ativo());
    erro = Erro([&] { TratarUmErro(*FObjeto); });
  }
  EXPECT_EQ(erro, "EWriteError: Unable to write file \"Log_Erros.txt\": File too large");
  EXPECT_EQ(Ler("Log_Erros.txt"), anterior);
  EXPECT_TRUE(Temporarios().empty());
  EXPECT_FALSE(fs::exists("Temp.txt"));
#endif
}

}  // namespace
