/*
 * Zipar builds a test archive from folders. On Windows it walks each named path itself, turning
 * files and folders into entries for MontarZip. Elsewhere it runs zip once per part, each run
 * adding to the same archive. The walk is depth first: a folder's entry comes before its contents,
 * which are sorted by name.
 */
#include "ZiparPasta.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include "ZipTeste.h"
#endif

namespace fs = std::filesystem;

#if defined(_WIN32)

namespace {

// Folders first as "dir/", then what they hold, names in order.
void Acrescentar(const fs::path& pasta, const fs::path& relativo, bool guardar,
                 std::vector<EntradaTeste>& entradas) {
  // "." stands for the folder itself, so its contents are named from the root with no "./" in
  // front.
  const fs::path caminho = relativo == "." ? pasta : pasta / relativo;
  const auto u8 = relativo.generic_u8string();
  std::string nome(u8.begin(), u8.end());
  EntradaTeste e;
  e.metodo = guardar ? 0 : 8;
  // Info-ZIP marks a name that is not ASCII as UTF-8.
  if (std::any_of(nome.begin(), nome.end(), [](char c) { return c & 0x80; })) e.flags = 0x0800;
  if (fs::is_directory(caminho)) {
    if (relativo != ".") {
      e.nome = nome + "/";
      // Folders are always stored, with directory mode 755 whatever guardar says.
      e.metodo = 0;
      e.atributos = 040755u << 16;
      entradas.push_back(e);
    }
    std::vector<fs::path> filhos;
    for (const auto& f : fs::directory_iterator(caminho)) filhos.push_back(f.path().filename());
    std::sort(filhos.begin(), filhos.end());
    for (const auto& f : filhos)
      Acrescentar(pasta, relativo == "." ? f : relativo / f, guardar, entradas);
    return;
  }
  e.nome = nome;
  std::ifstream arquivo(caminho, std::ios::binary);
  std::ostringstream conteudo;
  conteudo << arquivo.rdbuf();
  e.conteudo = conteudo.str();
  entradas.push_back(e);
}

}  // namespace

bool Zipar(const fs::path& zip, const std::vector<PartesDoZip>& partes, bool guardar) {
  std::vector<EntradaTeste> entradas;
  for (const auto& parte : partes) {
    for (const auto& nome : parte.nomes) {
      // A missing name stops before the archive file is opened, so nothing is written.
      if (!fs::exists(parte.pasta / nome)) return false;
      Acrescentar(parte.pasta, nome, guardar, entradas);
    }
  }
  std::ofstream saida(zip, std::ios::binary | std::ios::trunc);
  saida << MontarZip(entradas);
  saida.close();
  // Checked after close, so a failed final flush also gives false.
  return static_cast<bool>(saida);
}

#else

bool Zipar(const fs::path& zip, const std::vector<PartesDoZip>& partes, bool guardar) {
  std::error_code erro;
  // Removed first because zip -r adds to an archive that exists; the error is ignored when there
  // is none.
  fs::remove(zip, erro);
  for (const auto& parte : partes) {
    std::string comando = "cd '" + parte.pasta.string() + "' && zip -q -r" +
                          (guardar ? " -0" : "") + " '" + fs::absolute(zip).string() + "'";
    for (const auto& nome : parte.nomes) comando += " '" + nome + "'";
    if (std::system(comando.c_str()) != 0) return false;
  }
  return true;
}

#endif
