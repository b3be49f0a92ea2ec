#include "TKVAPI.h"

#include <QProgressBar>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "ArquivoSeguro.h"
#include "Caminho.h"
#include "Caracteres.h"
#include "ConfiancaEmbutida.h"
#include "Erros.h"
#include "InfoArquivo.h"
#include "RespostaJSON.h"
#include "TArquivoLeitura.h"
#include "TClienteHTTP.h"
#include "TKVBase.h"
#include "TResumoSha1.h"
#include "TextoJSON.h"

static_assert(LDBL_MANT_DIG == 64, "the progress position needs an 80-bit long double");

namespace {

namespace fs = std::filesystem;

constexpr const char* kLog = ".\\log_API.log";
constexpr const char* kServico = "php/api.php";
constexpr const char* kUsuario = "kelvaro_api";
constexpr const char* kSenha = "@Bxe4093fad";
constexpr std::size_t kBlocoProgresso = 4096;
// The body arrives a TLS record (16 KiB at most) at a time; the page cache takes a large write
// in large pieces, at a fraction of the cost of as many small ones.
constexpr std::size_t kBlocoEscrita = 256 * 1024;

std::string Base64(const std::string& texto) {
  static constexpr char kAlfabeto[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string saida;
  for (std::size_t i = 0; i < texto.size(); i += 3) {
    const std::size_t resta = std::min<std::size_t>(3, texto.size() - i);
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      n = (n << 8) | (j < resta ? static_cast<unsigned char>(texto[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      saida += j <= resta ? kAlfabeto[(n >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return saida;
}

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

std::string MensagemDe(std::exception_ptr erro) {
  try {
    std::rethrow_exception(erro);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void RegistrarErro(const std::string& mensagem) {
  if (ObjBase) ObjBase->GravarLog(kLog, "Erro: " + mensagem);
}

bool Cancelamento(std::exception_ptr erro) {
  try {
    std::rethrow_exception(erro);
  } catch (const ECancelado&) {
    return true;
  } catch (...) {
    return false;
  }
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

// The unpacking's bar and cancellation, lent to ObjBase for its length and taken back on every
// way out.
class TEmprestimoBase {
 public:
  TEmprestimoBase(QProgressBar* barra, std::function<bool()> cancelado) {
    ObjBase->Progresso = barra;
    ObjBase->Cancelado = std::move(cancelado);
  }
  ~TEmprestimoBase() {
    ObjBase->Progresso = nullptr;
    ObjBase->Cancelado = nullptr;
  }
  TEmprestimoBase(const TEmprestimoBase&) = delete;
  TEmprestimoBase& operator=(const TEmprestimoBase&) = delete;
};

// The bar's position for `recebidos` of `declarado` bytes, before it is made an int.
long double PosicaoDownload(std::int64_t declarado, std::int64_t recebidos) {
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
  const long double atual = PosicaoDownload(declarado, recebidos);
  std::int64_t abaixo = recebidos;
  std::int64_t acima = recebidos;
  for (std::int64_t passo = std::max<std::int64_t>(1, declarado / 256);; passo *= 2) {
    acima = passo >= kMaximo - abaixo ? kMaximo : abaixo + passo;
    if (PosicaoDownload(declarado, acima) != atual) break;
    if (acima == kMaximo) return kMaximo;
    abaixo = acima;
    if (passo > kMaximo / 2) passo = kMaximo / 2;
  }
  while (acima - abaixo > 1) {
    const std::int64_t meio = abaixo + (acima - abaixo) / 2;
    (PosicaoDownload(declarado, meio) != atual ? acima : abaixo) = meio;
  }
  return acima;
}

}  // namespace

TKVAPI::TKVAPI() : TKVAPI(KV_URL_BASE, kConfiancaEmbutida) {}

TKVAPI::TKVAPI(std::string urlBase, std::string pemConfianca,
               std::chrono::milliseconds limiteSilencio, std::chrono::milliseconds limiteConsulta,
               std::size_t limiteResposta, TLimitesDownload limites)
    : FUrlBase(std::move(urlBase)),
      FPemConfianca(std::move(pemConfianca)),
      FLimiteSilencio(limiteSilencio),
      FLimiteConsulta(limiteConsulta),
      FLimiteResposta(limiteResposta),
      FLimites(std::move(limites)) {}

std::string TKVAPI::ConsultarHash(const std::string& caminho) {
  return Consultar(8, "hash", caminho);
}

std::string TKVAPI::ConsultarData(const std::string& caminho) {
  return Consultar(9, "data", caminho);
}

std::string TKVAPI::Consultar(int opcao, const char* membro, const std::string& caminho) {
  std::string resultado;
  std::exception_ptr falha;
  try {
    nlohmann::ordered_json argumento = nlohmann::ordered_json::object();
    argumento["local"] = caminho;
    nlohmann::ordered_json documento = nlohmann::ordered_json::object();
    documento["opc"] = opcao;
    documento["dados"] = nlohmann::ordered_json::array({argumento});

    TClienteHTTP::TConfiguracao configuracao = Configuracao();
    configuracao.LimiteTotal = FLimiteConsulta;
    configuracao.LimiteCorpo = FLimiteResposta;
    TClienteHTTP cliente(std::move(configuracao));
    std::string resposta;
    cliente.AoReceberDados = [&resposta](const char* dados, std::size_t n) {
      resposta.append(dados, n);
    };
    const int status =
        cliente.Executar({"POST",
                          FUrlBase + kServico,
                          {"Authorization: Basic " + Base64(std::string(kUsuario) + ":" + kSenha)},
                          TextoJSON(documento)});
    resultado = TextoMembro(nlohmann::json::parse(resposta), membro);
    if (status != 200 && ObjBase) ObjBase->Mensagem(resposta);
  } catch (...) {
    falha = std::current_exception();
  }
  if (falha) {
    RegistrarErro(MensagemDe(falha));
    return "";
  }
  return resultado;
}

TClienteHTTP::TConfiguracao TKVAPI::Configuracao() {
  if (!FAncoras && !FPemConfianca.empty()) FAncoras = TAncorasTLS::Ler(FPemConfianca);
  TClienteHTTP::TConfiguracao configuracao{FPemConfianca, std::chrono::milliseconds(3000),
                                           FLimiteSilencio};
  configuracao.Ancoras = FAncoras;
  return configuracao;
}

bool TKVAPI::BaixarArquivo(const std::string& caminho, const std::string& arquivoLocal,
                           bool descompactar, const std::string& hashEsperado) {
  bool armazenado = false;
  std::exception_ptr falha;
  try {
    const std::string pasta = PastaDe(arquivoLocal);
    const auto pastaNativa = plataforma::CaminhoNativo(pasta.empty() ? "." : pasta);
    if (!pasta.empty()) {
      // A failure here shows up when the file cannot be created.
      std::error_code ignorado;
      if (!fs::is_directory(pastaNativa, ignorado)) fs::create_directory(pastaNativa, ignorado);
    }

    // The body goes into a new file beside the local one, which it replaces only once complete
    // (and checked), so a failure leaves the former file, the product's own executable among
    // others, as it was.
    std::optional<plataforma::TArquivoNovo> novo;
    TResumoSha1 resumo;
    {
      TClienteHTTP::TConfiguracao configuracao = Configuracao();
      configuracao.LimiteCorpo = FLimites.TamanhoMaximo;
      configuracao.TaxaMinima =
          TClienteHTTP::TConfiguracao::TTaxaMinima{FLimites.JanelaTaxa, FLimites.TaxaMinima};
      // A server that falls silent or drips still leaves the window its rounds of events, and
      // the person at it a way out.
      if (Barra) configuracao.AoAguardar = [this] { Informar(); };
      TClienteHTTP cliente(std::move(configuracao));
      std::int64_t declarado = -1;
      std::int64_t recebidos = 0;
      // The count at whose block the bar's position next changes; the first block always sets it.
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
          ConferirEspaco(FLimites, pastaNativa, arquivoLocal,
                         static_cast<std::uint64_t>(declarado));
        }
        novo.emplace(arquivoLocal);
        pendente.reserve(kBlocoEscrita);
      };
      cliente.AoReceberDados = [&](const char* dados, std::size_t n) {
        if (pendente.size() + n > kBlocoEscrita) descarregar();
        pendente.append(dados, n);
        if (!hashEsperado.empty()) resumo.Acrescentar(dados, n);
        const std::int64_t antes = recebidos;
        recebidos += static_cast<std::int64_t>(n);
        if (!Barra) return;
        // The bar shows, block by block of kBlocoProgresso, the position of the block's end; it
        // is worked out only for the blocks where it changes.
        while (declarado > 0 && proximaMudanca <= recebidos) {
          const std::int64_t bloco = static_cast<std::int64_t>(kBlocoProgresso);
          const std::int64_t fim =
              std::min(recebidos, antes + (proximaMudanca - antes + bloco - 1) / bloco * bloco);
          ProgressoDownload(nullptr, declarado, fim);
          proximaMudanca = ProximaMudanca(declarado, fim);
        }
        // Between changes, and without a declared size, the window still gets its rounds of
        // events.
        Informar();
      };
      cliente.Executar({"GET", FUrlBase + caminho, {}, ""});
      if (novo) descarregar();
    }
    if (!novo) novo.emplace(arquivoLocal);

    if (!hashEsperado.empty()) {
      const std::string recebido = resumo.Hexadecimal();
      if (!IguaisSemCaixa(recebido, hashEsperado)) {
        throw EKVErro("O arquivo recebido para " + arquivoLocal + " tem o hash " + recebido +
                      ", diferente do publicado " + hashEsperado +
                      "; o arquivo anterior foi mantido");
      }
    }
    const std::uint64_t escritos = novo->Escritos();
    // What is unpacked is what was written here, read through the file's own descriptor:
    // another user may put another archive under its name once it is there.
    std::unique_ptr<plataforma::TArquivoLeitura> leitura;
    if (descompactar) leitura = novo->Leitura();
    // A file that stays (not one unpacked and deleted) must survive a power cut whole.
    novo->Substituir(!descompactar);
    // Looked at where it was put, without following a link another user may have put there.
    const auto guardado = novo->Guardado();
    if (!guardado || guardado->Tipo != plataforma::TTipoArquivo::Regular) {
      throw ErroAbrirArquivo(arquivoLocal, "not a regular file");
    }
    armazenado = guardado->Tamanho == escritos;

    if (armazenado && descompactar && ObjBase) {
      if (AntesDeDescompactar) AntesDeDescompactar(arquivoLocal);
      {
        const TEmprestimoBase emprestimo(Barra, Barra ? Cancelado : nullptr);
        ObjBase->Descompactar(*leitura, arquivoLocal, pasta);
      }
      // Only the archive unpacked goes, not one put in its place; on Windows its name can go
      // only once nothing holds it open.
      const auto lido = leitura->Info();
      leitura.reset();
      const auto agora = novo->Guardado();
      if (lido && agora && agora->MesmoArquivo(*lido)) plataforma::RemoverArquivo(arquivoLocal);
    }
  } catch (...) {
    falha = std::current_exception();
  }
  if (falha) {
    RegistrarErro(MensagemDe(falha));
    if (Cancelamento(falha)) std::rethrow_exception(falha);
  }
  return armazenado;
}

void TKVAPI::Informar() {
  if (!Barra) return;
  FRitmo.Mostrar(*Barra, Barra->value());
  if (Cancelado && Cancelado()) throw ECancelado();
}

void TKVAPI::ProgressoDownload(QObject*, std::int64_t tamanhoDeclarado, std::int64_t recebidos) {
  if (!Barra || tamanhoDeclarado <= 0) return;
  FRitmo.Mostrar(*Barra, static_cast<int>(PosicaoDownload(tamanhoDeclarado, recebidos)));
}
