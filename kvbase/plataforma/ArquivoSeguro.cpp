/*
 * Holds the platform-neutral half of the safe-file layer: name splitting and checks, the
 * temporary-name scheme, and the by-name helpers. Each by-name helper first builds a
 * TArquivoEmPasta, which walks and holds open the folder and keeps the last part. The
 * descriptor-level work (CriarExclusivo, GravarTudo, Descartar, LeituraDe and the rest) is done by
 * the platform routines. TArquivoNovo creates its temporary file in its constructor, and its
 * destructor removes it unless Substituir has run.
 */
#include "ArquivoSeguro.h"

#include <cstdio>

#include "Interno.h"

namespace plataforma {

// Splits on both separators, dropping empty and "." parts but keeping ".." for the walk to refuse.
// The loop runs while inicio <= size so that a trailing part is seen: "./a//b/" gives {"a", "b"},
// and "" gives no parts.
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

// The folder keeps its trailing separator, so folder + file rebuilds the name: "d/a.txt" gives
// {"d/", "a.txt"}, "a.txt" gives {"", "a.txt"} and "d/" gives {"d/", ""}.
std::pair<std::string, std::string> SepararPasta(const std::string& nome) {
  const auto barra = nome.find_last_of("\\/");
  if (barra == std::string::npos) return {"", nome};
  return {nome.substr(0, barra + 1), nome.substr(barra + 1)};
}

TArquivoEmPasta::TArquivoEmPasta(const std::string& nome) {
  auto [pasta, arquivo] = SepararPasta(nome);
  // A name ending in a separator has no last part; it is refused before any folder is opened.
  if (arquivo.empty()) throw ErroCriarArquivo(nome, "not a file name");
  Pasta = std::make_unique<TPasta>(pasta, false, nome);
  NomeNaPasta = std::move(arquivo);
}

// Accepts only one part that names an entry of the folder itself, never the folder or its parent.
bool NomeSimples(std::string_view nome) {
  if (nome.empty() || nome == "." || nome == ".." || nome.find_first_of("\\/") != nome.npos) {
    return false;
  }
#ifdef _WIN32
  // "name:stream" would reach a stream of another file.
  if (nome.find(':') != nome.npos) return false;
#endif
  return true;
}

// The length check comes first so that resto below always has 13 characters. For alvo "a.txt" only
// an 18-character name such as "a.txt.0000abcd.tmp" can match, and upper-case digits are refused,
// as Criar writes them with %08x.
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
  TArquivoEmPasta alvo(nome);
  // The folder is owned here so that FPasta stays valid for the object's life; the other
  // constructor borrows the caller's folder, which must outlive the object.
  FPastaPropria = std::move(alvo.Pasta);
  FPasta = FPastaPropria.get();
  FNomeNaPasta = std::move(alvo.NomeNaPasta);
  Criar();
}

TArquivoNovo::TArquivoNovo(const TPasta& pasta, std::string nomeNaPasta, std::string nome)
    : FPasta(&pasta), FNomeNaPasta(std::move(nomeNaPasta)), FNome(std::move(nome)) {
  Criar();
}

std::optional<TInfoArquivo> TArquivoNovo::Guardado() const {
  return InfoNaPasta(FPasta->Identificador(), FNomeNaPasta);
}

void TArquivoNovo::Criar() {
  if (!NomeSimples(FNomeNaPasta)) throw ErroCriarArquivo(FNome, "not a file name");
  std::string motivo;
  // Up to 16 random suffixes, retried only when the name is already taken; any other failure stops
  // at once. After the last try, motivo holds the last reason.
  for (int tentativa = 0; tentativa < 16; ++tentativa) {
    char sufixo[16];
    std::snprintf(sufixo, sizeof sufixo, ".%08x.tmp", static_cast<unsigned>(NumeroAleatorio()));
    FNomeTemporario = FNomeNaPasta + sufixo;
    bool existe = false;
    FIdentificador = CriarExclusivo(*FPasta, FNomeTemporario, motivo, existe);
    if (FIdentificador) return;
    if (!existe) break;
  }
  // Cleared so the destructor never removes a file this object did not create, such as one that
  // already had the last name tried.
  FNomeTemporario.clear();
  throw ErroCriarArquivo(FNome, motivo);
}

TArquivoNovo::~TArquivoNovo() {
  // Once Substituir ran, the temporary name no longer exists: the content lives under the target's
  // name and must stay.
  if (!FSubstituido && !FNomeTemporario.empty())
    Descartar(*FPasta, FNomeTemporario, FIdentificador);
}

std::unique_ptr<TArquivoLeitura> TArquivoNovo::Leitura() const {
  return LeituraDe(FIdentificador.Identificador(), FNome);
}

// FEscritos adds up across calls and also counts the bytes a failing call wrote before its error.
void TArquivoNovo::Escrever(const void* dados, std::size_t tamanho) {
  GravarTudo(FIdentificador.Identificador(), dados, tamanho, FNome, FEscritos);
}

TArquivoLido::TArquivoLido(const std::string& nome, bool seExistir) : FNome(nome) {
  std::unique_ptr<TArquivoEmPasta> alvo;
  try {
    alvo = std::make_unique<TArquivoEmPasta>(nome);
  } catch (const EFCreateError& e) {
    // The folder's reason, in the wording of an open.
    const std::string texto = e.what();
    // The folder walk throws a create error; the text after its first `": ` is the reason, reused
    // in an open error. For example, "Unable to create directory "d": not a folder" becomes an
    // open error of nome with reason "not a folder". Without that marker the whole text is used.
    const auto fim = texto.find("\": ");
    throw ErroAbrirArquivo(nome, fim == std::string::npos ? texto : texto.substr(fim + 3));
  }
  // With seExistir, a missing file leaves FIdentificador empty: Existe() is false, Leitura returns
  // null and Ler returns 0.
  FIdentificador = AbrirParaLer(*alvo->Pasta, alvo->NomeNaPasta, nome, seExistir);
}

std::unique_ptr<TArquivoLeitura> TArquivoLido::Leitura() const {
  if (!FIdentificador) return nullptr;
  return LeituraDe(FIdentificador.Identificador(), FNome);
}

namespace {

std::string Conteudo(TArquivoLido& arquivo) {
  std::string conteudo;
  // Reads 64 KiB blocks until Ler returns 0; the buffer is on the stack.
  char bloco[1 << 16];
  while (const std::size_t n = arquivo.Ler(bloco, sizeof bloco)) conteudo.append(bloco, n);
  return conteudo;
}

}  // namespace

std::optional<std::string> LerArquivoSeExistir(const std::string& nome) {
  TArquivoLido arquivo(nome, true);
  if (!arquivo.Existe()) return std::nullopt;
  return Conteudo(arquivo);
}

std::string LerArquivo(const std::string& nome) {
  TArquivoLido arquivo(nome);
  return Conteudo(arquivo);
}

TArquivoAcrescimo::TArquivoAcrescimo(const std::string& nome) : FNome(nome) {
  const TArquivoEmPasta alvo(nome);
  FIdentificador = AbrirParaAcrescentar(*alvo.Pasta, alvo.NomeNaPasta, nome);
}

std::unique_ptr<TArquivoLeitura> TArquivoAcrescimo::Leitura() const {
  return LeituraDe(FIdentificador.Identificador(), FNome);
}

void TArquivoAcrescimo::Acrescentar(std::string_view dados) {
  // GravarTudo requires a count, but it is not kept here.
  std::uint64_t escritos = 0;
  GravarTudo(FIdentificador.Identificador(), dados.data(), dados.size(), FNome, escritos);
}

void AcrescentarArquivo(const std::string& nome, std::string_view dados) {
  // The temporary object lives until the end of the statement, so the file is closed on return.
  TArquivoAcrescimo(nome).Acrescentar(dados);
}

void RenomearArquivo(const std::string& nome, const std::string& novoNome) {
  const TArquivoEmPasta alvo(nome);
  // Used only in the error message: for "d/a.txt" and "b.txt" it is "d/b.txt".
  const std::string novo = SepararPasta(nome).first + novoNome;
  // Both names are checked before anything is touched, so ".", ".." or a name with a separator
  // never reaches the rename.
  if (!NomeSimples(alvo.NomeNaPasta)) throw ErroCriarArquivo(nome, "not a file name");
  if (!NomeSimples(novoNome)) throw ErroCriarArquivo(novo, "not a file name");
  RenomearNaPasta(*alvo.Pasta, alvo.NomeNaPasta, novoNome, nome, novo);
}

void CriarArquivoExclusivo(const std::string& nome, std::string_view dados) {
  const TArquivoEmPasta alvo(nome);
  if (!NomeSimples(alvo.NomeNaPasta)) throw ErroCriarArquivo(nome, "not a file name");
  std::string motivo;
  bool existe = false;
  // No temporary file here: the exclusive create fails when anything already has the name, and a
  // link is never followed.
  TDescritor arquivo = CriarExclusivo(*alvo.Pasta, alvo.NomeNaPasta, motivo, existe);
  if (!arquivo) throw ErroCriarArquivo(nome, motivo);
  std::uint64_t escritos = 0;
  try {
    GravarTudo(arquivo.Identificador(), dados.data(), dados.size(), nome, escritos);
  } catch (...) {
    Descartar(*alvo.Pasta, alvo.NomeNaPasta, arquivo);
    throw;
  }
}

bool RemoverArquivo(const std::string& nome) {
  try {
    const TArquivoEmPasta alvo(nome);
    // NomeSimples short-circuits, so "." or ".." is reported as nothing removed without any system
    // call.
    return NomeSimples(alvo.NomeNaPasta) && RemoverDaPasta(*alvo.Pasta, alvo.NomeNaPasta);
  } catch (const std::exception&) {
    // A folder we cannot walk safely holds nothing of ours to remove.
    return false;
  }
}

}  // namespace plataforma
