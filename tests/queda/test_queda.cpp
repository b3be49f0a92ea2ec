// A kill at every point of an install run, and a power cut after it: the real program in a
// process of its own, killed with SIGKILL at the N-th file-system call that changes something,
// for every N of a first install with every item and of an update of the running product.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "Execucao.h"
#include "PastaTeste.h"
#include "TServidorFalso.h"

namespace {

namespace fs = std::filesystem;
using queda::TChamada;
using queda::TRetrato;

// Written by the product and the program as they go, and by appending: not part of a run's
// files. "Logs and times aside".
const std::set<std::string> kLogs = {"Mercanta.log", "log_API.log", "Log_Erros.txt",
                                     "Log_Erros.1.txt"};
// Downloaded whole, then unpacked and removed.
const std::set<std::string> kArquivos = {"Schemas.zip", "FB301.zip", "FB301_rede.zip"};

fs::path ProdutoDemo(int versao) {
  return PastaBuild() / "tools" / "produto" / ("produto_demo_v" + std::to_string(versao));
}

std::string Base(const std::string& nome) {
  const auto barra = nome.rfind('/');
  return barra == std::string::npos ? nome : nome.substr(barra + 1);
}

// "<name>.<8 lower-case hex digits>.tmp": what the program writes a file's new content to.
std::optional<std::string> AlvoDoTemporario(const std::string& nome) {
  if (nome.size() < 14 || !nome.ends_with(".tmp") || nome[nome.size() - 13] != '.') {
    return std::nullopt;
  }
  for (std::size_t i = nome.size() - 12; i < nome.size() - 4; ++i) {
    const char c = nome[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return nome.substr(0, nome.size() - 13);
}

struct TCenario {
  std::string Nome;
  fs::path Inicial;    // the folder before the run
  fs::path Publicado;  // what the server publishes
  bool ProdutoEmExecucao = false;
};

class Queda : public PastaTeste {
 protected:
  void SetUp() override {
    PastaTeste::SetUp();
    queda::HerdarOrfaos();
    fs::create_directories("conteudo/schemas/sql/vendas");
    fs::create_directories("conteudo/fb/intl");
    Escrever("conteudo/schemas/sql/vendas/criação.sql", "CREATE TABLE VENDAS (ID INTEGER);\n");
    Escrever("conteudo/schemas/sql/itens.sql", "CREATE TABLE ITENS (ID INTEGER);\n");
    Escrever("conteudo/schemas/leia.txt", std::string(70000, 's'));
    Escrever("conteudo/fb/fbembed.dll", std::string(300000, 'f'));
    Escrever("conteudo/fb/intl/fbintl.conf", "intl\n");
    Escrever("conteudo/fb/firebird.conf", "conf\n");
    for (const char* p : {"publicado1", "publicado2"}) {
      fs::create_directory(p);
      ASSERT_EQ(std::system(("cd conteudo/schemas && zip -q -r ../../" + std::string(p) +
                             "/Schemas.zip . && cd ../fb && zip -q -r ../../" + p + "/FB301.zip .")
                                .c_str()),
                0);
    }
    fs::copy_file(ProdutoDemo(1), "publicado1/Mercanta.exe");
    fs::copy_file(ProdutoDemo(2), "publicado2/Mercanta.exe");
    Servidor.GravarCA(Pasta / "ca.pem");
    fs::create_directory("vazia");
    fs::create_directory("execucao");
    fs::permissions("execucao", fs::perms::owner_all);
  }
  void TearDown() override {
    Servidor.Parar();
    PastaTeste::TearDown();
  }

  queda::TOpcoesExecucao Opcoes(long matarEm = -1, const fs::path& registro = {}) const {
    return {Servidor.UrlBase(), Pasta / "ca.pem", matarEm, registro, Pasta / "execucao"};
  }

  // A fresh copy of the scenario's folder, with the product running from it when asked.
  fs::path Preparar(const TCenario& c, const std::string& nome) {
    const fs::path pasta = Pasta / nome;
    fs::remove_all(pasta);
    fs::copy(c.Inicial, pasta, fs::copy_options::recursive);
    if (c.ProdutoEmExecucao) queda::Iniciar(pasta / "Mercanta.exe", pasta);
    return pasta;
  }

  // What an uninterrupted run leaves, with its calls.
  struct TReferencia {
    TRetrato Final;
    std::vector<TChamada> Chamadas;
  };
  TReferencia Referencia(const TCenario& c) {
    Servidor.Publicar(Pasta / c.Publicado, "12/12/2026 10:00:00");
    const fs::path pasta = Preparar(c, "ref-" + c.Nome);
    const fs::path registro = Pasta / ("ref-" + c.Nome + ".registro");
    const int estado = queda::Executar(pasta, Opcoes(0, registro));
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "status " << estado;
    queda::EncerrarNaPasta(pasta);
    return {Retratar(pasta), queda::LerRegistro(registro)};
  }

  static TRetrato Retratar(const fs::path& pasta) { return queda::Retratar(pasta); }

  // Everything wrong with the folder `pasta` after a run died: `chamadas` are the calls it made.
  std::vector<std::string> ConferirMorto(const fs::path& pasta, const TRetrato& antes,
                                         const TRetrato& depois,
                                         const std::vector<TChamada>& chamadas,
                                         const TCenario& c) const {
    std::vector<std::string> falhas;
    const std::string prefixo = pasta.string() + "/";
    for (const TChamada& ch : chamadas) {
      // A folder that exists already (Qt's XDG_RUNTIME_DIR): nothing written.
      if (ch.Resultado < 0) continue;
      for (const std::string* p : {&ch.Caminho, &ch.Destino}) {
        if (!p->empty() && *p != pasta.string() && !p->starts_with(prefixo)) {
          falhas.push_back(ch.Nome + " outside the folder: " + *p);
        }
      }
    }
    const TRetrato agora = Retratar(pasta);
    for (const auto& [nome, bytes] : agora) {
      const auto esperado = [&](const TRetrato& r) {
        const auto i = r.find(nome);
        return i != r.end() && i->second == bytes;
      };
      if (kLogs.count(nome)) continue;
      if (const auto alvo = AlvoDoTemporario(nome)) {
        const std::string base = Base(*alvo);
        const bool conhecido = antes.count(*alvo) || depois.count(*alvo) ||
                               kArquivos.count(*alvo) || kLogs.count(*alvo);
        if (!conhecido) falhas.push_back("unknown temporary " + nome);
        continue;
      }
      if (kArquivos.count(nome)) {
        const auto publicado = Retratar(Pasta / c.Publicado);
        if (publicado.at(nome) != bytes) falhas.push_back("archive " + nome + " not whole");
        continue;
      }
      if (!esperado(antes) && !esperado(depois)) {
        const bool conhecido = antes.count(nome) || depois.count(nome);
        falhas.push_back(conhecido ? nome + " holds neither its former nor its new content (" +
                                         std::to_string(bytes ? bytes->size() : 0) + " bytes)"
                                   : "unknown name " + nome);
      }
    }
    const bool produtoExistia =
        antes.count("Mercanta.exe") ||
        std::any_of(chamadas.begin(), chamadas.end(), [&](const TChamada& ch) {
          return ch.Nome == "rename" && ch.Resultado == 0 && ch.Destino == prefixo + "Mercanta.exe";
        });
    if (produtoExistia && !agora.count("Mercanta.exe")) falhas.push_back("Mercanta.exe missing");
    return falhas;
  }

  // Everything that differs from the uninterrupted run's folder, logs aside.
  static std::vector<std::string> ConferirRetomado(const fs::path& pasta, const TRetrato& depois) {
    std::vector<std::string> falhas;
    const TRetrato agora = Retratar(pasta);
    for (const auto& [nome, bytes] : agora) {
      if (kLogs.count(nome)) continue;
      const auto i = depois.find(nome);
      if (i == depois.end()) {
        falhas.push_back("left after the rerun: " + nome);
      } else if (i->second != bytes) {
        falhas.push_back("differs after the rerun: " + nome);
      }
    }
    for (const auto& [nome, bytes] : depois) {
      if (!kLogs.count(nome) && !agora.count(nome))
        falhas.push_back("missing after the rerun: " + nome);
    }
    return falhas;
  }

  // Kills a run of `c` at each of its points, checks the folder, runs again, checks again.
  void Varrer(const TCenario& c) {
    const auto inicio = std::chrono::steady_clock::now();
    const TReferencia ref = Referencia(c);
    const TRetrato antes = Retratar(c.Inicial);
    const long pontos = static_cast<long>(ref.Chamadas.size());
    ASSERT_GT(pontos, 0);
    for (const auto& f :
         ConferirMorto(Pasta / ("ref-" + c.Nome), antes, ref.Final, ref.Chamadas, c)) {
      ADD_FAILURE() << "uninterrupted run: " << f;
    }

    std::atomic<long> proximo{1};
    std::atomic<long> mantidos{0};
    std::mutex trava;
    std::vector<std::string> falhas;
    const auto trabalhar = [&] {
      for (long n; (n = proximo++) <= pontos;) {
        const std::string nome = c.Nome + "-" + std::to_string(n);
        const fs::path pasta = Preparar(c, nome);
        const fs::path registro = Pasta / (nome + ".registro");
        const int estado = queda::Executar(pasta, Opcoes(n, registro));
        std::vector<std::string> daqui;
        if (!WIFSIGNALED(estado) || WTERMSIG(estado) != SIGKILL) {
          daqui.push_back("the run did not reach its point (status " + std::to_string(estado) +
                          ")");
        }
        for (auto& f : ConferirMorto(pasta, antes, ref.Final, queda::LerRegistro(registro), c)) {
          daqui.push_back("after the kill: " + f);
        }
        queda::EncerrarNaPasta(pasta);
        const int retomada = queda::Executar(pasta, Opcoes());
        if (!WIFEXITED(retomada) || WEXITSTATUS(retomada) != 0) {
          daqui.push_back("the rerun failed (status " + std::to_string(retomada) + ")");
        }
        queda::EncerrarNaPasta(pasta);
        for (auto& f : ConferirRetomado(pasta, ref.Final)) daqui.push_back(f);
        if (daqui.empty()) {
          ++mantidos;
          std::error_code erro;
          fs::remove_all(pasta, erro);
          fs::remove(registro, erro);
        }
        std::lock_guard guarda(trava);
        for (auto& f : daqui)
          falhas.push_back(c.Nome + " killed at point " + std::to_string(n) + ": " + f);
      }
    };
    // An exception of either side becomes a failure of the test, never a terminate.
    const auto protegido = [&] {
      try {
        trabalhar();
      } catch (const std::exception& e) {
        std::lock_guard guarda(trava);
        falhas.push_back(c.Nome + ": " + e.what());
      }
    };
    {
      std::jthread outro(protegido);
      protegido();
    }
    const double segundos =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    std::printf("[ queda ] %s: %ld kill points, %ld held (%.0f s)\n", c.Nome.c_str(), pontos,
                mantidos.load(), segundos);
    std::fflush(stdout);
    EXPECT_EQ(mantidos.load(), pontos);
    for (std::size_t i = 0; i < falhas.size() && i < 400; ++i) ADD_FAILURE() << falhas[i];
  }

  TServidorFalso Servidor;
};

TEST_F(Queda, PrimeiraInstalacaoEAtualizacaoMortasEmCadaPonto) {
  const TCenario primeira{"primeira", Pasta / "vazia", "publicado1", false};
  Varrer(primeira);
  if (HasFailure()) return;
  // The update starts from what the first install left, its product running.
  fs::copy(Pasta / "ref-primeira", Pasta / "instalada", fs::copy_options::recursive);
  fs::remove(Pasta / "instalada" / "Mercanta.log");
  Varrer({"atualizacao", Pasta / "instalada", "publicado2", true});
}

// A power cut keeps what was flushed: every file the run keeps is flushed before it is renamed
// into place, and its folder after, before the run ends; a folder made for it is flushed in
// the folder above. The unpacked entries are flushed in batches: a few folder flushes for
// hundreds of files.
TEST_F(Queda, CadaArquivoGuardadoDescarregadoAntesEPastaDepoisDoNome) {
  fs::create_directories("muitos/sql/a");
  fs::create_directories("muitos/sql/b");
  for (int i = 0; i < 300; ++i) {
    Escrever("muitos/sql/" + std::string(i % 2 ? "a/" : "b/") + std::to_string(i) + ".sql",
             std::string(100 + i, 'x'));
  }
  fs::create_directory("publicado3");
  ASSERT_EQ(std::system("cd muitos && zip -q -r ../publicado3/Schemas.zip ."), 0);
  fs::copy_file("publicado1/FB301.zip", "publicado3/FB301.zip");
  fs::copy_file("publicado1/Mercanta.exe", "publicado3/Mercanta.exe");

  for (const TCenario& c : {TCenario{"primeira", Pasta / "vazia", "publicado3", false},
                            TCenario{"atualizacao", Pasta / "ref-primeira", "publicado2", true}}) {
    SCOPED_TRACE(c.Nome);
    if (c.ProdutoEmExecucao) fs::remove(c.Inicial / "Mercanta.log");
    const TReferencia ref = Referencia(c);
    const std::string pasta = (Pasta / ("ref-" + c.Nome)).string();
    const auto& ch = ref.Chamadas;
    // A flush of `alvo` itself, or of its whole file system (all of it is on one here).
    const auto descarga = [&](const TChamada& chamada, const std::string& alvo) {
      return chamada.Resultado == 0 &&
             ((chamada.Nome == "fsync" && chamada.Caminho == alvo) || chamada.Nome == "syncfs");
    };
    const auto depois = [&](std::size_t de, const std::string& alvo) {
      for (std::size_t j = de + 1; j < ch.size(); ++j) {
        if (descarga(ch[j], alvo)) return true;
      }
      return false;
    };
    int guardados = 0, pastasDescarregadas = 0;
    for (std::size_t i = 0; i < ch.size(); ++i) {
      if (ch[i].Nome == "syncfs" || (ch[i].Nome == "fsync" && fs::is_directory(ch[i].Caminho))) {
        ++pastasDescarregadas;
      }
      const std::string destino = ch[i].Nome == "mkdir" ? ch[i].Caminho : ch[i].Destino;
      if (ch[i].Resultado != 0 || destino.empty()) continue;
      const std::string nome = destino.substr(pasta.size() + 1);
      const std::string mae = fs::path(destino).parent_path().string();
      if (ch[i].Nome == "mkdir") {
        EXPECT_TRUE(depois(i, mae)) << "folder made, its name never flushed: " << nome;
        continue;
      }
      if (ch[i].Nome != "rename" || !ref.Final.count(nome) || kLogs.count(nome)) continue;
      ++guardados;
      // The temporary's last change before the rename, then its flush, both before it.
      std::size_t ultimaMudanca = 0, descarregado = 0;
      for (std::size_t j = 0; j < i; ++j) {
        if (descarga(ch[j], ch[i].Caminho)) {
          descarregado = j + 1;
        } else if (ch[j].Caminho == ch[i].Caminho) {
          ultimaMudanca = j + 1;
        }
      }
      EXPECT_GT(descarregado, ultimaMudanca) << "renamed unflushed: " << nome;
      EXPECT_TRUE(depois(i, mae)) << "folder not flushed after the rename: " << nome;
    }
    std::printf("[ queda ] %s: %d files kept, %d folder or file-system flushes\n", c.Nome.c_str(),
                guardados, pastasDescarregadas);
    if (c.Nome == "primeira") {
      EXPECT_GT(guardados, 300);
      EXPECT_LT(pastasDescarregadas, 40);
    }
  }
}

}  // namespace
