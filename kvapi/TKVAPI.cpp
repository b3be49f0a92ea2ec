#include "TKVAPI.h"

#include <QProgressBar>
#include <nlohmann/json.hpp>

#include "ArquivoSeguro.h"
#include "ConfiancaEmbutida.h"
#include "Erros.h"
#include "InfoArquivo.h"
#include "RespostaJSON.h"
#include "TArquivoLeitura.h"
#include "TBaixador.h"
#include "TClienteHTTP.h"
#include "TKVBase.h"
#include "TextoJSON.h"

namespace {

constexpr const char* kLog = ".\\log_API.log";
constexpr const char* kServico = "php/api.php";
// The service account is part of the vendor's interface: a build constant like the base
// address, the same in every copy of the program, not a credential of any one installation.
constexpr const char* kUsuario = "kelvaro_api";
constexpr const char* kSenha = "@Bxe4093fad";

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
    TBaixador baixador(Configuracao(), FLimites);
    // Reports only to a bar, which the window's events then paint.
    if (Barra) {
      baixador.AoAndar = [this](const TAndamentoDownload& andamento) {
        return Informar(andamento);
      };
    }
    TArquivoBaixado baixado =
        baixador.Baixar(FUrlBase + caminho, arquivoLocal, hashEsperado, descompactar);
    armazenado = baixado.Completo;

    if (armazenado && descompactar && ObjBase) {
      if (AntesDeDescompactar) AntesDeDescompactar(arquivoLocal);
      {
        const TEmprestimoBase emprestimo(Barra, Barra ? Cancelado : nullptr);
        ObjBase->Descompactar(*baixado.Leitura, arquivoLocal, baixado.Pasta);
      }
      // Only the archive unpacked goes, not one put in its place; on Windows its name can go
      // only once nothing holds it open.
      const auto lido = baixado.Leitura->Info();
      baixado.Leitura.reset();
      const auto agora = baixado.Arquivo->Guardado();
      if (lido && agora && agora->MesmoArquivo(*lido)) plataforma::RemoverArquivo(arquivoLocal);
    }
  } catch (...) {
    falha = std::current_exception();
  }
  if (falha) {
    RegistrarErro(MensagemDe(falha));
    if (Cancelamento(falha)) std::rethrow_exception(falha);
  }
  // A stop asked as the download ended or failed, after its last report, still holds: the run
  // must not go on to its next step (stopping the product among them).
  if (Barra && Cancelado && Cancelado()) {
    const ECancelado cancelado;
    RegistrarErro(cancelado.what());
    throw cancelado;
  }
  return armazenado;
}

bool TKVAPI::Informar(const TAndamentoDownload& andamento) {
  if (!Barra) return false;
  // A new position: the bar's own handler sets it (the core reports positions only for a
  // declared length, and the same rounding).
  if (andamento.Posicao) {
    ProgressoDownload(nullptr, andamento.Declarado, andamento.Recebidos);
    return false;
  }
  FRitmo.Mostrar(*Barra, Barra->value());
  return Cancelado && Cancelado();
}

void TKVAPI::ProgressoDownload(QObject*, std::int64_t tamanhoDeclarado, std::int64_t recebidos) {
  if (!Barra || tamanhoDeclarado <= 0) return;
  FRitmo.Mostrar(*Barra, PosicaoDownload(tamanhoDeclarado, recebidos));
}
