#include "TBaixador.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <system_error>

#include "Caminho.h"
#include "Caracteres.h"
#include "Erros.h"
#include "TResumoSha1.h"

static_assert(LDBL_MANT_DIG == 64, "the progress position needs an 80-bit long double");

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlocoProgresso = 4096;
// The body arrives a TLS record (16 KiB at most) at a time; the page cache takes a large write
// in large pieces, at a fraction of the cost of as many small ones.
constexpr std::size_t kBlocoEscrita = 256 * 1024;

// Folder part of a file name as written, without the trailing separator ("" for none).
std::string PastaDe(const std::string& arquivo) {
  const auto barra = arquivo.find_last_of("\\/");
  if (barra == std::string::npos) return "";
  if (barra == 0 || arquivo[barra - 1] == ':') return arquivo.substr(0, barra + 1);
  return arquivo.substr(0, barra);
}

void Descarregar(plataforma::TArquivoNovo& arquivo, std::string& pendente) {
  if (pendente.empty()) return;
  arquivo.Escrever(pendente.data(), pendente.size());
  pendente.clear();
}

bool IguaisSemCaixa(const std::string& a, const std::string& b) {
  return formato::MaiusculasAscii(a) == formato::MaiusculasAscii(b);
}

// Refuses to write `aGravar` more bytes of `arquivo` into `pasta` when they would leave less
// than the reserve free on its disk; a disk that does not say is taken at its word.
void ConferirEspaco(const TLimitesDownload& limites, const fs::path& pasta,
                    const std::string& arquivo, std::uint64_t aGravar) {
  const auto livre = limites.EspacoLivre ? limites.EspacoLivre(pasta) : std::nullopt;
  if (!livre || (aGravar <= *livre && *livre - aGravar >= limites.ReservaDisco)) return;
  throw EKVErro("Espaço livre insuficiente para " + arquivo + ": " + std::to_string(aGravar) +
                " bytes a gravar, " + std::to_string(*livre) + " disponíveis, " +
                std::to_string(limites.ReservaDisco) + " devem sobrar");
}

// The position before it is made an int.
long double PosicaoExata(std::int64_t declarado, std::int64_t recebidos) {
  const long double posicao =
      static_cast<long double>(recebidos) / static_cast<long double>(declarado) * 100.0L;
  // The default rounding mode takes halves to the even neighbour.
  return std::nearbyintl(posicao);
}

// The first count above `recebidos` whose position differs: the position only ever grows with
// the count, so a doubling search and a bisection find it in a few dozen steps, where working it
// out for every block would cost a division and a rounding each.
std::int64_t ProximaMudanca(std::int64_t declarado, std::int64_t recebidos) {
  constexpr std::int64_t kMaximo = std::numeric_limits<std::int64_t>::max();
  const long double atual = PosicaoExata(declarado, recebidos);
  std::int64_t abaixo = recebidos;
  std::int64_t acima = recebidos;
  for (std::int64_t passo = std::max<std::int64_t>(1, declarado / 256);; passo *= 2) {
    acima = passo >= kMaximo - abaixo ? kMaximo : abaixo + passo;
    if (PosicaoExata(declarado, acima) != atual) break;
    if (acima == kMaximo) return kMaximo;
    abaixo = acima;
    if (passo > kMaximo / 2) passo = kMaximo / 2;
  }
  while (acima - abaixo > 1) {
    const std::int64_t meio = abaixo + (acima - abaixo) / 2;
    (PosicaoExata(declarado, meio) != atual ? acima : abaixo) = meio;
  }
  return acima;
}

}  // namespace

int PosicaoDownload(std::int64_t declarado, std::int64_t recebidos) {
  return static_cast<int>(PosicaoExata(declarado, recebidos));
}

TBaixador::TBaixador(TClienteHTTP::TConfiguracao configuracao, TLimitesDownload limites)
    : FConfiguracao(std::move(configuracao)), FLimites(std::move(limites)) {}

void TBaixador::Relatar(const TAndamentoDownload& andamento) const {
  if (AoAndar(andamento)) throw ECancelado();
}

TArquivoBaixado TBaixador::Baixar(const std::string& url, const std::string& arquivoLocal,
                                  const std::string& hashEsperado, bool provisorio) {
  TArquivoBaixado baixado;
  baixado.Pasta = PastaDe(arquivoLocal);
  const auto pastaNativa = plataforma::CaminhoNativo(baixado.Pasta.empty() ? "." : baixado.Pasta);
  if (!baixado.Pasta.empty()) {
    // A failure here shows up when the file cannot be created.
    std::error_code ignorado;
    if (!fs::is_directory(pastaNativa, ignorado)) fs::create_directory(pastaNativa, ignorado);
  }

  // The body goes into a new file beside the local one, which it replaces only once complete
  // (and checked), so a failure leaves the former file, the product's own executable among
  // others, as it was.
  std::unique_ptr<plataforma::TArquivoNovo>& novo = baixado.Arquivo;
  TResumoSha1 resumo;
  {
    TClienteHTTP::TConfiguracao configuracao = FConfiguracao;
    configuracao.LimiteCorpo = FLimites.TamanhoMaximo;
    configuracao.TaxaMinima =
        TClienteHTTP::TConfiguracao::TTaxaMinima{FLimites.JanelaTaxa, FLimites.TaxaMinima};
    // A server that falls silent or drips still leaves the caller its reports, and with them a
    // way out.
    std::int64_t declarado = -1;
    std::int64_t recebidos = 0;
    if (AoAndar) {
      configuracao.AoAguardar = [&] { Relatar({recebidos, declarado, std::nullopt}); };
    }
    TClienteHTTP cliente(std::move(configuracao));
    // The count at whose block the position next changes; the first block always reports.
    std::int64_t proximaMudanca = 1;
    std::string pendente;  // received, not yet written
    const auto descarregar = [&] {
      // A size declared was weighed against the disk at once; any other, as it grows.
      if (declarado < 0 && !pendente.empty()) {
        ConferirEspaco(FLimites, pastaNativa, arquivoLocal, pendente.size());
      }
      Descarregar(*novo, pendente);
    };
    cliente.AoReceberCabecalho = [&](int status, std::int64_t tamanho) {
      if (status != 200) {
        throw EHTTPClient("Unexpected response status code: " + std::to_string(status));
      }
      declarado = tamanho;
      if (declarado >= 0) {
        ConferirEspaco(FLimites, pastaNativa, arquivoLocal, static_cast<std::uint64_t>(declarado));
      }
      novo = std::make_unique<plataforma::TArquivoNovo>(arquivoLocal);
      pendente.reserve(kBlocoEscrita);
    };
    cliente.AoReceberDados = [&](const char* dados, std::size_t n) {
      if (pendente.size() + n > kBlocoEscrita) descarregar();
      pendente.append(dados, n);
      if (!hashEsperado.empty()) resumo.Acrescentar(dados, n);
      const std::int64_t antes = recebidos;
      recebidos += static_cast<std::int64_t>(n);
      if (!AoAndar) return;
      // Block by block of kBlocoProgresso, the position of the block's end; worked out only
      // for the blocks where it changes.
      while (declarado > 0 && proximaMudanca <= recebidos) {
        const std::int64_t bloco = static_cast<std::int64_t>(kBlocoProgresso);
        const std::int64_t fim =
            std::min(recebidos, antes + (proximaMudanca - antes + bloco - 1) / bloco * bloco);
        Relatar({fim, declarado, PosicaoDownload(declarado, fim)});
        proximaMudanca = ProximaMudanca(declarado, fim);
      }
      // Between changes, and without a declared size, the caller still hears of every piece.
      Relatar({recebidos, declarado, std::nullopt});
    };
    cliente.Executar({"GET", url, {}, ""});
    if (novo) descarregar();
  }
  if (!novo) novo = std::make_unique<plataforma::TArquivoNovo>(arquivoLocal);

  if (!hashEsperado.empty()) {
    const std::string recebido = resumo.Hexadecimal();
    if (!IguaisSemCaixa(recebido, hashEsperado)) {
      throw EKVErro("O arquivo recebido para " + arquivoLocal + " tem o hash " + recebido +
                    ", diferente do publicado " + hashEsperado +
                    "; o arquivo anterior foi mantido");
    }
  }
  const std::uint64_t escritos = novo->Escritos();
  // What is read afterwards is what was written here, read through the file's own descriptor:
  // another user may put another file under its name once it is there.
  if (provisorio) baixado.Leitura = novo->Leitura();
  // A file that stays (not one read and deleted) must survive a power cut whole.
  novo->Substituir(!provisorio);
  // Looked at where it was put, without following a link another user may have put there.
  const auto guardado = novo->Guardado();
  if (!guardado || guardado->Tipo != plataforma::TTipoArquivo::Regular) {
    throw ErroAbrirArquivo(arquivoLocal, "not a regular file");
  }
  baixado.Completo = guardado->Tamanho == escritos;
  return baixado;
}
