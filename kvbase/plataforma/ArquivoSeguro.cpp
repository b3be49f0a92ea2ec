#include "ArquivoSeguro.h"

#include "Interno.h"

namespace plataforma {

std::vector<std::string> PartesCaminho(std::string_view nome) {
  std::vector<std::string> partes;
  std::size_t inicio = 0;
  while (inicio <= nome.size()) {
    std::size_t fim = nome.find_first_of("\\/", inicio);
    if (fim == std::string_view::npos) fim = nome.size();
    const std::string_view parte = nome.substr(inicio, fim - inicio);
    if (!parte.empty() && parte != ".") partes.emplace_back(parte);
    inicio = fim + 1;
  }
  return partes;
}

std::pair<std::string, std::string> SepararPasta(const std::string& nome) {
  const auto barra = nome.find_last_of("\\/");
  if (barra == std::string::npos) return {"", nome};
  return {nome.substr(0, barra + 1), nome.substr(barra + 1)};
}

bool NomeTemporarioDe(std::string_view nomeNaPasta, std::string_view alvo) {
  // "<alvo>.<8 lower-case hex digits>.tmp"
  if (nomeNaPasta.size() != alvo.size() + 13 || nomeNaPasta.substr(0, alvo.size()) != alvo) {
    return false;
  }
  const std::string_view resto = nomeNaPasta.substr(alvo.size());
  if (resto[0] != '.' || resto.substr(9) != ".tmp") return false;
  for (const char c : resto.substr(1, 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TArquivoNovo::TArquivoNovo(const std::string& nome) : FNome(nome) {
  auto [pasta, arquivo] = SepararPasta(nome);
  if (arquivo.empty()) throw ErroCriarArquivo(nome, "not a file name");
  FPastaPropria = std::make_unique<TPasta>(pasta, false, nome);
  FPasta = FPastaPropria.get();
  FNomeNaPasta = std::move(arquivo);
  Criar();
}

TArquivoNovo::TArquivoNovo(const TPasta& pasta, std::string nomeNaPasta, std::string nome)
    : FPasta(&pasta), FNomeNaPasta(std::move(nomeNaPasta)), FNome(std::move(nome)) {
  Criar();
}

}  // namespace plataforma
