#include "TKVBase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "ArquivoSeguro.h"
#include "Caminho.h"
#include "Caracteres.h"
#include "Descompactador.h"
#include "Erros.h"
#include "FormatoDocumento.h"
#include "FormatoNumero.h"
#include "Processo.h"
#include "TArquivoLeitura.h"
#include "TKVAplicacao.h"
#include "TListaRecursos.h"
#include "TResumoSha1.h"
#include "TTradutorPO.h"
#include "TextoLog.h"

TKVBase* ObjBase = nullptr;

namespace {

constexpr const char* kArquivoCatalogo = ".\\pt-BR.dll";
constexpr const char* kLogErros = "Log_Erros.txt";
constexpr const char* kLogErrosAnterior = "Log_Erros.1.txt";
// Past this size the error log is set aside whole, never read: a log another user swelled must
// cost neither memory nor time.
constexpr std::uint64_t kLimiteLogErros = std::uint64_t{4} << 20;
constexpr const char* kTemp = "Temp.txt";

constexpr std::array<const char*, 13> kSuporte = {
    ".\\logo300x300.bmp", ".\\pt-BR.dll",    ".\\libssl-1_1.dll", ".\\libcrypto-1_1.dll",
    ".\\libexslt.dll",    ".\\libiconv.dll", ".\\libxml2.dll",    ".\\libxslt.dll",
    ".\\kvcrypt.dll",     ".\\firebird.msg", ".\\gbak.exe",       ".\\gfix.exe",
    ".\\fbclient.dll"};

bool ArquivoExiste(const std::string& nome) {
  std::error_code erro;
  return std::filesystem::is_regular_file(plataforma::CaminhoNativo(nome), erro);
}

// Resource name of a file: its name part with every occurrence of its extension removed,
// without regard to letter case.
std::string NomeRecurso(const std::string& arquivo) {
  const auto barra = arquivo.find_last_of("\\/");
  std::string nome = barra == std::string::npos ? arquivo : arquivo.substr(barra + 1);
  const auto ponto = nome.rfind('.');
  if (ponto == std::string::npos) return nome;
  const std::string extensao = formato::MaiusculasAscii(nome.substr(ponto));
  std::string resultado;
  for (std::size_t i = 0; i < nome.size();) {
    if (formato::MaiusculasAscii(nome.substr(i, extensao.size())) == extensao) {
      i += extensao.size();
    } else {
      resultado += nome[i++];
    }
  }
  return resultado;
}

// The first character of a Qt format that is not a pattern letter: the locale's separator.
QString Separador(const QString& formato, const QString& padrao) {
  for (QChar c : formato) {
    if (!c.isLetter() && !c.isSpace()) return QString(c);
  }
  return padrao;
}

QString CarimboErro(const QDateTime& agora) {
  const QLocale local;
  const QString d = Separador(local.dateFormat(QLocale::ShortFormat), "/");
  const QString t = Separador(local.timeFormat(QLocale::LongFormat), ":");
  return agora.toString("dd" + d + "MM" + d + "yyyy - HH" + t + "mm" + t + "ss >> ");
}

// The long time format without the zone, as the log shows it.
QString FormatoHoraLonga() {
  QString formato = QLocale().timeFormat(QLocale::LongFormat);
  formato.remove('t');
  return formato.trimmed();
}

// CR, LF and CR LF each end a line; a last line without an end counts too.
std::vector<std::string> Linhas(const std::string& texto) {
  std::vector<std::string> linhas;
  std::string linha;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '\r' || c == '\n') {
      linhas.push_back(linha);
      linha.clear();
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      linha += c;
    }
  }
  if (!linha.empty()) linhas.push_back(linha);
  return linhas;
}

// No link is followed and nothing but a regular file is read, so a FIFO never holds us up.
std::vector<std::string> LerLinhas(const std::string& nome) {
  return Linhas(plataforma::LerArquivo(nome));
}

// Up to `n` bytes from `posicao` on.
std::string LerAte(plataforma::TArquivoLeitura& arquivo, const std::string& nome,
                   std::uint64_t posicao, std::uint64_t n) {
  std::string texto;
  char bloco[1 << 16];
  while (texto.size() < n) {
    const auto pedido =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bloco, n - texto.size()));
    const std::int64_t lidos = arquivo.Ler(posicao + texto.size(), bloco, pedido);
    if (lidos < 0) throw EReadError("Unable to read file \"" + nome + "\"");
    if (lidos == 0) break;
    texto.append(bloco, static_cast<std::size_t>(lidos));
  }
  return texto;
}

// Adds an entry (lines ended by CR LF) to the error log: appended when the log ends with CR LF;
// otherwise its line ends are made CR LF once and the log is replaced whole, so that a failure
// half-way leaves it as it was; a log past the limit is set aside first, by a rename.
void GravarEntradaErros(const std::string& entrada) {
  std::string anterior;
  bool separar = false;
  {
    plataforma::TArquivoAcrescimo log(kLogErros);
    const auto leitura = log.Leitura();
    const std::uint64_t tamanho = leitura->Tamanho();
    separar = tamanho > kLimiteLogErros;
    if (!separar) {
      if (tamanho == 0 || (tamanho >= 2 && LerAte(*leitura, kLogErros, tamanho - 2, 2) == "\r\n")) {
        log.Acrescentar(entrada);
        return;
      }
      // Bounded whatever the file has become since its size was taken.
      anterior = LerAte(*leitura, kLogErros, 0, kLimiteLogErros + 1);
      separar = anterior.size() > kLimiteLogErros;
    }
  }
  // Closed by now: Windows renames or replaces no file held open without leave to.
  if (separar) {
    plataforma::RenomearArquivo(kLogErros, kLogErrosAnterior);
    plataforma::AcrescentarArquivo(kLogErros, entrada);
    return;
  }
  std::string texto;
  for (const auto& linha : Linhas(anterior)) texto += linha + "\r\n";
  texto += entrada;
  plataforma::TArquivoNovo saida(kLogErros);
  saida.Escrever(texto.data(), texto.size());
  saida.Substituir(true);
}

// Location of the error: the first back-trace line ending in "pas", from its 14th character,
// at most 200 characters. Our frame lines never end so, but the rule is kept for the file.
std::string LocalDoErro(const std::vector<std::uintptr_t>& pilha) {
  std::string texto;
  constexpr int digitos = static_cast<int>(2 * sizeof(void*));
  for (auto endereco : pilha) {
    char linha[40];
    std::snprintf(linha, sizeof linha, "  $%0*llX\r\n", digitos,
                  static_cast<unsigned long long>(endereco));
    texto += linha;
  }
  // Whatever had the name goes first, unopened; ours is created anew and always removed.
  struct Remover {
    ~Remover() { plataforma::RemoverArquivo(kTemp); }
  } remover;
  plataforma::RemoverArquivo(kTemp);
  plataforma::CriarArquivoExclusivo(kTemp, texto);
  for (const auto& linha : LerLinhas(kTemp)) {
    if (linha.size() >= 3 && linha.compare(linha.size() - 3, 3, "pas") == 0) {
      return linha.size() > 13 ? linha.substr(13, 200) : std::string();
    }
  }
  return {};
}

formato::SeparadoresNumero SeparadoresLocais() {
  const QLocale local;
  return {local.decimalPoint().toStdString(), local.groupSeparator().toStdString()};
}

}  // namespace

TKVBase::TKVBase() {
  // What a process killed while writing left: the new content of a support file or of the
  // error log, and the error's back-trace file.
  for (const char* alvo : kSuporte) plataforma::RemoverTemporarios(alvo);
  plataforma::RemoverTemporarios(std::string(".\\") + kLogErros);
  plataforma::RemoverArquivo(kTemp);
  for (const char* alvo : kSuporte) {
    if (!ArquivoExiste(alvo)) ExtrairRecurso(alvo);
  }
  if (ArquivoExiste(kArquivoCatalogo)) {
    FTradutor = std::make_unique<TTradutorPO>(kArquivoCatalogo);
    if (QCoreApplication::instance()) QCoreApplication::installTranslator(FTradutor.get());
  }
  Progresso = nullptr;
}

TKVBase::~TKVBase() {
  if (FTradutor && QCoreApplication::instance()) {
    QCoreApplication::removeTranslator(FTradutor.get());
  }
}

void TKVBase::ExtrairRecurso(const std::string& arquivo) {
  const std::string nome = NomeRecurso(arquivo);
  const TRecurso* recurso = TListaRecursos::Instancia().Encontrar(nome);
  if (!recurso) {
    Mensagem("O resource " + nome + " não foi encontrado!");
    return;
  }
  // A folder in the way keeps the reason the system gives for it, as the start has always shown.
  std::error_code erro;
  if (std::filesystem::is_directory(
          std::filesystem::symlink_status(plataforma::CaminhoNativo(arquivo), erro))) {
    throw ErroCriarArquivo(arquivo, std::strerror(EISDIR));
  }
  // Written beside the target and renamed only when whole, so that a write failing half-way
  // (a full disk) leaves no file that the next start would take as present.
  plataforma::TArquivoNovo saida(arquivo);
  saida.Escrever(recurso->Valor.data(), recurso->Valor.size());
  saida.Substituir(true);
}

void TKVBase::TratarErro(QObject*, const std::exception& erro) {
  const std::string texto = NomeClasseErro(erro) + " >> " + erro.what();
  // A folder that cannot be written (read-only, full) must not hide the error itself behind
  // the log's own failure: the error is shown first, then the log's failure escapes.
  std::exception_ptr falhaDoLog;
  try {
    const auto* nosso = dynamic_cast<const Exception*>(&erro);
    const std::string local = LocalDoErro(nosso ? nosso->Pilha() : std::vector<std::uintptr_t>{});
    GravarEntradaErros(CarimboErro(QDateTime::currentDateTime()).toStdString() +
                       formato::EscaparControles(texto) + "\r\n" + local + "\r\n" +
                       std::string(64, '=') + "\r\n");
  } catch (const std::exception&) {
    falhaDoLog = std::current_exception();
  }

  Mensagem(texto);
  if (falhaDoLog) std::rethrow_exception(falhaDoLog);
}

void TKVBase::Mensagem(const std::string& texto) {
  QMessageBox caixa(QMessageBox::Warning, QString::fromUtf8("Atenção"), QString::fromUtf8("Aviso!"),
                    QMessageBox::Ok, QApplication::activeWindow());
  caixa.setTextFormat(Qt::PlainText);
  caixa.setInformativeText(QString::fromStdString(texto));
  // Server text reaches this box in an elevated process: no label may read it as rich text,
  // where a link would be one click away. Qt 6.4's setTextFormat reaches the main label only,
  // not the informative one, so every label of the box is set on its own.
  for (auto* rotulo : caixa.findChildren<QLabel*>()) {
    rotulo->setTextFormat(Qt::PlainText);
    rotulo->setOpenExternalLinks(false);
  }
  if (auto* app = TKVAplicacao::Instancia()) {
    app->ExibirDialogo(caixa);
  } else {
    caixa.exec();
  }
}

bool TKVBase::ExecutarComando(const std::string& comando, bool mostrarJanela, bool aguardar) {
  return plataforma::ExecutarInterpretador(comando, mostrarJanela, aguardar);
}

std::string TKVBase::HashArquivo(const std::string& arquivo) {
  // A folder, link, FIFO or device under the name is no file to hash, and never waited on.
  std::unique_ptr<plataforma::TArquivoLido> entrada;
  try {
    entrada = std::make_unique<plataforma::TArquivoLido>(arquivo);
  } catch (const EStreamError&) {
    throw EFileNotFoundException("File not found");
  }

  TResumoSha1 resumo;
  std::vector<char> bloco(1 << 16);
  try {
    while (const std::size_t lidos = entrada->Ler(bloco.data(), bloco.size())) {
      resumo.Acrescentar(bloco.data(), lidos);
    }
  } catch (const EReadError&) {
    throw EReadError("Stream read error");
  }
  return resumo.Hexadecimal();
}

void TKVBase::GravarLog(const std::string& arquivo, const std::string& texto) {
  const QDateTime agora = QDateTime::currentDateTime();
  QString data = QLocale().toString(agora.date(), QLocale::ShortFormat);
  if (agora.time() != QTime(0, 0, 0)) data += ' ' + agora.time().toString(FormatoHoraLonga());
  std::ostringstream saida;
  saida << "Data: " << data.toStdString() << "\r\n" << formato::EscaparControles(texto) << "\r\n";
  // Appended, never rewritten; a link, FIFO or device under the name is refused, not waited on.
  plataforma::AcrescentarArquivo(arquivo, saida.str());
}

void TKVBase::Descompactar(const std::string& arquivo, const std::string& destino) {
  DescompactarZip(arquivo, destino, [this](double p) { return Andamento(p); });
}

void TKVBase::Descompactar(plataforma::TArquivoLeitura& arquivo, const std::string& nome,
                           const std::string& destino) {
  DescompactarZip(arquivo, nome, destino, [this](double p) { return Andamento(p); });
}

void TKVBase::RemoverSobrasDescompactar(const std::string& arquivo, const std::string& destino) {
  RemoverTemporariosDescompactacao(arquivo, destino);
}

void TKVBase::ProgressoDescompactar(QObject*, double percentual) {
  if (!Progresso) return;
  // The bar would ignore a position outside its range; it shows the nearest end instead.
  const double truncado = std::trunc(percentual);
  const int posicao = truncado > Progresso->maximum()   ? Progresso->maximum()
                      : truncado < Progresso->minimum() ? Progresso->minimum()
                                                        : static_cast<int>(truncado);
  FRitmo.Mostrar(*Progresso, posicao);
}

bool TKVBase::Andamento(double percentual) {
  ProgressoDescompactar(nullptr, percentual);
  return Progresso && Cancelado && Cancelado();
}

double TKVBase::Arredondar(std::uint8_t precisao, double valor) {
  return formato::Arredondar(precisao, valor);
}
std::string TKVBase::FormatarNumero(std::uint8_t precisao, bool milhar, double valor) {
  return formato::FormatarNumero(precisao, milhar, valor, SeparadoresLocais());
}
std::string TKVBase::FormatarNumeroTexto(const std::string& texto, std::uint8_t precisao,
                                         bool milhar) {
  return formato::FormatarNumeroTexto(texto, precisao, milhar, SeparadoresLocais());
}
char32_t TKVBase::FiltrarTeclaValor(char32_t tecla) {
  return formato::FiltrarTeclaValor(tecla);
}
char32_t TKVBase::FiltrarTeclaNumero(char32_t tecla) {
  return formato::FiltrarTeclaNumero(tecla);
}

std::string TKVBase::SomenteNumeros(const std::string& texto, bool vazioSeNenhum) {
  return formato::SomenteNumeros(texto, vazioSeNenhum);
}
std::int32_t TKVBase::NumeroInteiro(const std::string& texto) {
  return formato::NumeroInteiro(texto);
}
std::string TKVBase::FormatarCEP(std::int32_t cep) {
  return formato::FormatarCEP(cep);
}
std::string TKVBase::FormatarFone(const std::string& texto) {
  return formato::FormatarFone(texto);
}
std::string TKVBase::FormatarCNPJCPF(const std::string& texto) {
  return formato::FormatarCNPJCPF(texto);
}
bool TKVBase::ValidarCNPJCPF(const std::string& texto, bool permiteVazio) {
  return formato::ValidarCNPJCPF(texto, permiteVazio);
}
std::string TKVBase::LimparTexto(const std::string& texto, bool maiusculas) {
  return formato::LimparTexto(texto, maiusculas);
}
