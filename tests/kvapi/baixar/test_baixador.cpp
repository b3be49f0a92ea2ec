// The download core on its own, without Qt: what it reports and how a report stops it, and the
// former file kept whole whatever refuses the new one. Runs under Wine too
// (scripts/testes-windows).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Erros.h"
#include "NomeDaLinha.h"
#include "TBaixador.h"
#include "TResumoSha1.h"
#include "TServidorFalso.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCaminho = "/arquivos/Mercanta.exe";
constexpr const char* kLocal = ".\\Mercanta.exe";

std::string Sha1(const std::string& dados) {
  TResumoSha1 resumo;
  resumo.Acrescentar(dados.data(), dados.size());
  return resumo.Hexadecimal();
}

// A fresh folder of its own as the current one, holding the product's former file; and a
// loopback server.
class Baixador : public ::testing::Test {
 protected:
  void SetUp() override {
    FAnterior = fs::current_path();
    std::random_device aleatorio;
    do {
      FPasta = fs::temp_directory_path() / ("kvbaixar-" + std::to_string(aleatorio()));
    } while (!fs::create_directory(FPasta));
    fs::current_path(FPasta);
    Escrever("Mercanta.exe", "anterior");
  }
  void TearDown() override {
    fs::current_path(FAnterior);
    std::error_code erro;
    fs::remove_all(FPasta, erro);
  }

  static std::string Ler(const std::string& nome) {
    std::ifstream entrada(nome, std::ios::binary);
    std::ostringstream s;
    s << entrada.rdbuf();
    return s.str();
  }
  static void Escrever(const std::string& nome, const std::string& conteudo) {
    std::ofstream(nome, std::ios::binary) << conteudo;
  }
  // What a download left beside the files: its temporaries.
  static std::vector<std::string> Restos() {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(".")) {
      if (e.path().extension() == ".tmp") nomes.push_back(e.path().filename().string());
    }
    return nomes;
  }

  TBaixador Novo(TLimitesDownload limites = {}) const {
    return TBaixador(TClienteHTTP::TConfiguracao(Servidor.PemCA()), std::move(limites));
  }
  std::string Url() const { return Servidor.UrlBase() + (kCaminho + 1); }

  TServidorFalso Servidor;

 private:
  fs::path FAnterior;
  fs::path FPasta;
};

TRespostaRoteiro Resposta(std::size_t bytes, TEntrega entrega, std::size_t pedaco = 1000) {
  TRespostaRoteiro r;
  r.Corpo.resize(bytes);
  for (std::size_t i = 0; i < bytes; ++i) r.Corpo[i] = static_cast<char>('a' + i % 26);
  r.Entrega = entrega;
  r.TamanhoPedaco = pedaco;
  return r;
}

std::vector<int> DeAte(int primeira, int ultima, int passo) {
  std::vector<int> v;
  for (int i = primeira; i <= ultima; i += passo) v.push_back(i);
  return v;
}

// ---- What is reported ----

struct LinhaAndamento {
  const char* nome;
  TRespostaRoteiro Resposta;
  std::int64_t Declarado;     // in every report
  std::vector<int> Posicoes;  // the positions reported, in order
};

class Andamento : public Baixador, public ::testing::WithParamInterface<LinhaAndamento> {};

// Positions come only with a declared length, one per block whose end moves it, none skipped
// and none early; every piece is reported too, and the last report has every byte.
TEST_P(Andamento, PosicoesDosBlocosEUmRelatoPorPedaco) {
  const auto& linha = GetParam();
  Servidor.Roteiro(kCaminho, linha.Resposta);
  std::vector<TAndamentoDownload> relatos;
  TBaixador baixador = Novo();
  baixador.AoAndar = [&](const TAndamentoDownload& a) {
    relatos.push_back(a);
    return false;
  };
  const TArquivoBaixado baixado = baixador.Baixar(Url(), kLocal);
  EXPECT_TRUE(baixado.Completo);
  EXPECT_EQ(Ler("Mercanta.exe"), linha.Resposta.Corpo);

  std::vector<int> posicoes;
  std::int64_t ultimo = 0;
  for (const auto& a : relatos) {
    // Before the header only the waits are reported, and no length is known.
    if (a.Recebidos > 0) {
      EXPECT_EQ(a.Declarado, linha.Declarado);
    }
    EXPECT_GE(a.Recebidos, ultimo);
    ultimo = a.Recebidos;
    if (a.Posicao) posicoes.push_back(*a.Posicao);
  }
  EXPECT_EQ(posicoes, linha.Posicoes);
  ASSERT_FALSE(relatos.empty());
  EXPECT_FALSE(relatos.back().Posicao);
  EXPECT_EQ(relatos.back().Recebidos, static_cast<std::int64_t>(linha.Resposta.Corpo.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Andamento,
    ::testing::Values(LinhaAndamento{"DezBlocos", Resposta(40960, TEntrega::Tamanho, 8192), 40960,
                                     DeAte(10, 100, 10)},
                      LinhaAndamento{"MilharesDeBlocos", Resposta(1000000, TEntrega::Tamanho, 7001),
                                     1000000, DeAte(0, 100, 1)},
                      LinhaAndamento{
                          "MenorQueUmBloco", Resposta(100, TEntrega::Tamanho), 100, {100}},
                      LinhaAndamento{"Chunked", Resposta(30000, TEntrega::Chunked, 5000), -1, {}},
                      LinhaAndamento{"AteFechar", Resposta(30000, TEntrega::AteFechar), -1, {}}),
    NomeDaLinha());

// ---- A report that stops it ----

struct LinhaParada {
  const char* nome;
  TRespostaRoteiro Resposta;
  // Whether the report, given those seen before it, answers "stop".
  std::function<bool(const TAndamentoDownload&, const std::vector<TAndamentoDownload>&)> Parar;
};

class Parada : public Baixador, public ::testing::WithParamInterface<LinhaParada> {};

// ECancelado at the report that said so, no report after it, and the former file untouched.
TEST_P(Parada, CanceladoNoRelatoMantemOAnterior) {
  Servidor.Roteiro(kCaminho, GetParam().Resposta);
  std::vector<TAndamentoDownload> relatos;
  int depois = 0;
  bool parou = false;
  TBaixador baixador = Novo();
  baixador.AoAndar = [&](const TAndamentoDownload& a) {
    if (parou) ++depois;
    parou = parou || GetParam().Parar(a, relatos);
    relatos.push_back(a);
    return parou;
  };
  EXPECT_THROW(baixador.Baixar(Url(), kLocal), ECancelado);
  EXPECT_TRUE(parou);
  EXPECT_EQ(depois, 0);
  EXPECT_EQ(Ler("Mercanta.exe"), "anterior");
  EXPECT_TRUE(Restos().empty());
}

bool NaPrimeiraPosicao(const TAndamentoDownload& a, const std::vector<TAndamentoDownload>&) {
  return a.Posicao.has_value();
}
bool SemPosicao(const TAndamentoDownload& a, const std::vector<TAndamentoDownload>&) {
  return !a.Posicao;
}
// The server sent half and fell silent: a second report of the same count is one of the waits.
bool NaEspera(const TAndamentoDownload& a, const std::vector<TAndamentoDownload>& antes) {
  return !antes.empty() && !a.Posicao && a.Recebidos == a.Declarado / 2 &&
         antes.back().Recebidos == a.Recebidos && !antes.back().Posicao;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Parada,
    ::testing::Values(LinhaParada{"NaPrimeiraPosicao", Resposta(300000, TEntrega::Tamanho),
                                  NaPrimeiraPosicao},
                      LinhaParada{"EntrePosicoes", Resposta(300000, TEntrega::Tamanho), SemPosicao},
                      LinhaParada{"SemTamanho", Resposta(300000, TEntrega::Chunked), SemPosicao},
                      LinhaParada{"NaEspera", Resposta(20000, TEntrega::TravarNoCorpo), NaEspera}),
    NomeDaLinha());

// ---- What refuses the new file ----

struct LinhaRecusa {
  const char* nome;
  TRespostaRoteiro Resposta;
  TLimitesDownload Limites;
  std::string Hash;      // the published one; empty: none
  std::string Mensagem;  // how the error's text starts
};

class Recusa : public Baixador, public ::testing::WithParamInterface<LinhaRecusa> {};

// Whatever refuses the body, the former file stays as it was and nothing is left beside it.
TEST_P(Recusa, MantemOAnteriorInteiro) {
  const auto& linha = GetParam();
  Servidor.Roteiro(kCaminho, linha.Resposta);
  TBaixador baixador = Novo(linha.Limites);
  try {
    (void)baixador.Baixar(Url(), kLocal, linha.Hash);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, linha.Mensagem.size()), linha.Mensagem) << e.what();
  }
  EXPECT_EQ(Ler("Mercanta.exe"), "anterior");
  EXPECT_TRUE(Restos().empty());
}

TLimitesDownload ComEspaco(std::uint64_t livre, std::uint64_t reserva) {
  TLimitesDownload limites;
  limites.EspacoLivre = [livre](const fs::path&) { return std::optional<std::uint64_t>(livre); };
  limites.ReservaDisco = reserva;
  return limites;
}
TLimitesDownload ComMaximo(std::uint64_t maximo) {
  TLimitesDownload limites;
  limites.TamanhoMaximo = maximo;
  return limites;
}
TLimitesDownload ComTaxa(std::uint64_t minimo) {
  TLimitesDownload limites;
  limites.JanelaTaxa = 400ms;
  limites.TaxaMinima = minimo;
  return limites;
}
TRespostaRoteiro Gotejado() {
  TRespostaRoteiro r = Resposta(400, TEntrega::Gotejar);
  r.Intervalo = 20ms;
  return r;
}
TRespostaRoteiro ComStatus(int status) {
  TRespostaRoteiro r = Resposta(10, TEntrega::Tamanho);
  r.Status = status;
  return r;
}

const std::string kCorpo5000 = Resposta(5000, TEntrega::Tamanho).Corpo;

INSTANTIATE_TEST_SUITE_P(
    Casos, Recusa,
    ::testing::Values(
        LinhaRecusa{"HashDiferente",
                    Resposta(5000, TEntrega::Tamanho),
                    {},
                    std::string(40, '0'),
                    "O arquivo recebido para .\\Mercanta.exe tem o hash " + Sha1(kCorpo5000) +
                        ", diferente do publicado " + std::string(40, '0') +
                        "; o arquivo anterior foi mantido"},
        LinhaRecusa{
            "CortadoAntesDoDeclarado", Resposta(5000, TEntrega::DerrubarNoCorpo), {}, "", ""},
        LinhaRecusa{"CortadoSemCloseNotify",
                    Resposta(5000, TEntrega::AteDerrubar),
                    {},
                    "",
                    "TLS close_notify not received"},
        LinhaRecusa{"DeclaradoAlemDoMaximo", Resposta(5000, TEntrega::TravarNoCorpo),
                    ComMaximo(1000), "", "Answer larger than 1000 bytes"},
        LinhaRecusa{"ChunkedAlemDoMaximo", Resposta(5000, TEntrega::Chunked), ComMaximo(1000), "",
                    "Answer larger than 1000 bytes"},
        LinhaRecusa{"DeclaradoSemEspaco", Resposta(5000, TEntrega::TravarNoCorpo),
                    ComEspaco(5999, 1000), "",
                    "Espaço livre insuficiente para .\\Mercanta.exe: 5000 bytes a gravar, 5999 "
                    "disponíveis, 1000 devem sobrar"},
        LinhaRecusa{"CrescendoSemEspaco", Resposta(5000, TEntrega::AteFechar),
                    ComEspaco(5999, 1000), "",
                    "Espaço livre insuficiente para .\\Mercanta.exe: 5000 bytes a gravar, 5999 "
                    "disponíveis, 1000 devem sobrar"},
        LinhaRecusa{"AbaixoDaTaxa", Gotejado(), ComTaxa(1024), "", "Operation too slow: "},
        LinhaRecusa{
            "StatusNaoEh200", ComStatus(404), {}, "", "Unexpected response status code: 404"}),
    NomeDaLinha());

// ---- What it keeps ----

struct LinhaAceite {
  const char* nome;
  std::string Hash;
  bool Provisorio;
};

class Aceite : public Baixador, public ::testing::WithParamInterface<LinhaAceite> {};

// The published hash in either case and exactly the room asked for are enough; a provisional
// download is handed back with a reading of the bytes written.
TEST_P(Aceite, SubstituiOAnteriorInteiro) {
  const auto r = Resposta(5000, TEntrega::Tamanho);
  Servidor.Roteiro(kCaminho, r);
  TBaixador baixador = Novo(ComEspaco(6000, 1000));
  TArquivoBaixado baixado = baixador.Baixar(Url(), kLocal, GetParam().Hash, GetParam().Provisorio);
  EXPECT_TRUE(baixado.Completo);
  EXPECT_EQ(baixado.Pasta, ".");
  EXPECT_TRUE(Restos().empty());
  ASSERT_EQ(baixado.Leitura != nullptr, GetParam().Provisorio);
  if (baixado.Leitura) {
    std::string lido(r.Corpo.size() + 1, '\0');
    const std::int64_t n = baixado.Leitura->Ler(0, lido.data(), lido.size());
    ASSERT_GE(n, 0);
    lido.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(lido, r.Corpo);
    // On Windows the reading holds the file to itself.
    baixado.Leitura.reset();
  }
  EXPECT_EQ(Ler("Mercanta.exe"), r.Corpo);
}

std::string Maiusculas(std::string texto) {
  for (char& c : texto) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return texto;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Aceite,
    ::testing::Values(LinhaAceite{"SemHash", "", false},
                      LinhaAceite{"HashMaiusculo",
                                  Maiusculas(Sha1(Resposta(5000, TEntrega::Tamanho).Corpo)), false},
                      LinhaAceite{"Provisorio", Sha1(Resposta(5000, TEntrega::Tamanho).Corpo),
                                  true}),
    NomeDaLinha());

}  // namespace
