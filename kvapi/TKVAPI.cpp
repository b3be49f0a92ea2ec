#include "TKVAPI.h"

#include <QProgressBar>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "ArquivoSeguro.h"
#include "ConfiancaEmbutida.h"
#include "Erros.h"
#include "FormatoDocumento.h"
#include "Plataforma.h"
#include "RespostaJSON.h"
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

}  // namespace

TKVAPI::TKVAPI() : TKVAPI(KV_URL_BASE, kConfiancaEmbutida) {}

TKVAPI::TKVAPI(std::string urlBase, std::string pemConfianca,
               std::chrono::milliseconds limiteSilencio, std::chrono::milliseconds limiteConsulta,
               std::size_t limiteResposta)
    : FUrlBase(std::move(urlBase)),
      FPemConfianca(std::move(pemConfianca)),
      FLimiteSilencio(limiteSilencio),
      FLimiteConsulta(limiteConsulta),
      FLimiteResposta(limiteResposta) {}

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
    if (!pasta.empty()) {
      // A failure here shows up when the file cannot be created.
      std::error_code ignorado;
      const auto nativa = plataforma::CaminhoNativo(pasta);
      if (!fs::is_directory(nativa, ignorado)) fs::create_directory(nativa, ignorado);
    }

    // The body goes into a new file beside the local one, which it replaces only once complete
    // (and checked), so a failure leaves the former file, the product's own executable among
    // others, as it was.
    std::optional<plataforma::TArquivoNovo> novo;
    TResumoSha1 resumo;
    {
      TClienteHTTP cliente(Configuracao());
      std::int64_t declarado = -1;
      std::int64_t recebidos = 0;
      cliente.AoReceberCabecalho = [&](int status, std::int64_t tamanho) {
        if (status != 200) {
          throw EHTTPClient("Unexpected response status code: " + std::to_string(status));
        }
        declarado = tamanho;
        novo.emplace(arquivoLocal);
      };
      cliente.AoReceberDados = [&](const char* dados, std::size_t n) {
        novo->Escrever(dados, n);
        if (!hashEsperado.empty()) resumo.Acrescentar(dados, n);
        while (n > 0) {
          const std::size_t bloco = std::min(n, kBlocoProgresso);
          recebidos += static_cast<std::int64_t>(bloco);
          ProgressoDownload(nullptr, declarado, recebidos);
          n -= bloco;
        }
      };
      cliente.Executar({"GET", FUrlBase + caminho, {}, ""});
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
    // A file that stays (not one unpacked and deleted) must survive a power cut whole.
    novo->Substituir(!descompactar);
    // Looked at where it was put, without following a link another user may have put there.
    const auto guardado = novo->Guardado();
    if (!guardado || guardado->Tipo != plataforma::TTipoArquivo::Regular) {
      throw ErroAbrirArquivo(arquivoLocal, "not a regular file");
    }
    armazenado = guardado->Tamanho == escritos;

    if (armazenado && descompactar && ObjBase) {
      ObjBase->Progresso = Barra;
      try {
        ObjBase->Descompactar(arquivoLocal, pasta);
      } catch (...) {
        ObjBase->Progresso = nullptr;
        throw;
      }
      ObjBase->Progresso = nullptr;
      plataforma::RemoverArquivo(arquivoLocal);
    }
  } catch (...) {
    falha = std::current_exception();
  }
  if (falha) RegistrarErro(MensagemDe(falha));
  return armazenado;
}

void TKVAPI::ProgressoDownload(QObject*, std::int64_t tamanhoDeclarado, std::int64_t recebidos) {
  if (!Barra || tamanhoDeclarado <= 0) return;
  const long double posicao =
      static_cast<long double>(recebidos) / static_cast<long double>(tamanhoDeclarado) * 100.0L;
  // The default rounding mode takes halves to the even neighbour.
  FRitmo.Mostrar(*Barra, static_cast<int>(std::nearbyintl(posicao)));
}
