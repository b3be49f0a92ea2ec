#include "Descompactador.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ArquivoSeguro.h"
#include "Caminho.h"
#include "Caracteres.h"
#include "Erros.h"
#include "ErrosZip.h"
#include "InfoArquivo.h"
#include "NomesEntrada.h"
#include "TArquivoLeitura.h"
#include "TLeitorZip.h"

namespace {

namespace fs = std::filesystem;

// The progress series is defined by blocks of this size of inflated data, each reported as if
// written alone.
constexpr std::size_t kBloco = 16384;
// What is read and written at once: the page cache takes a large write in large pieces, at a
// fraction of the cost of as many small ones. A multiple of kBloco, so that the blocks' ends
// are where they would be.
constexpr std::size_t kBlocoEscrita = 16 * kBloco;
// ".<8 hex digits>.tmp": the temporary name TArquivoNovo gives a file beside its own.
constexpr std::size_t kSufixoTemporario = 13;
// Entries written and not yet in place at most at once: each holds a descriptor until then.
constexpr std::size_t kLote = 128;
// Past this size an entry's writing-out is left to the flush of its batch: started here, its
// submission costs this thread more than the wait it saves (300 MB: about 0.3 s of system time).
constexpr std::uint64_t kDescargaAntecipada = 8u << 20;

bool SistemaWindows(std::uint8_t sistema) {
  return sistema == 0 || sistema == 6 || sistema == 10 || sistema == 14;
}
bool SistemaUnix(std::uint8_t sistema) {
  return sistema == 3 || sistema == 19;
}

std::uint32_t ModoUnix(const TEntradaZip& e) {
  return e.AtributosExternos >> 16;
}

bool EhPasta(const TEntradaZip& e, const std::string& nome) {
  if (!nome.empty() && nome.back() == '\\') return true;
  if (SistemaWindows(e.Sistema)) return (e.AtributosExternos & plataforma::kAtributoPasta) != 0;
  if (SistemaUnix(e.Sistema)) return (ModoUnix(e) & 0170000) == 0040000;
  return false;
}

// An entry's name as it is written: with backslashes, in parts, and whether it names a folder.
struct TNomeEntrada {
  std::string Nome;
  std::vector<std::string> Partes;
  bool Pasta = false;
};

// Throws ForaDoDestino for a name that climbs out of the destination and NomeImpossivel for
// one that cannot be a name here; whether it can be created where it goes is the caller's.
TNomeEntrada NomeDaEntrada(const TEntradaZip& e) {
  TNomeEntrada n;
  n.Nome = e.Nome;
  std::replace(n.Nome.begin(), n.Nome.end(), '/', '\\');
  if (!NomeSeguro(n.Nome)) throw ForaDoDestino(e);
  // A name flagged as UTF-8 that is not has no file name on Windows, and here would give
  // one that no other program reads back as written.
  if (!plataforma::Utf8Valido(n.Nome)) throw NomeImpossivel(e);
  n.Pasta = EhPasta(e, n.Nome);
  n.Partes = plataforma::PartesCaminho(n.Nome);
  if ((!n.Pasta && n.Partes.empty()) ||
      std::any_of(n.Partes.begin(), n.Partes.end(), ParteImpossivel)) {
    throw NomeImpossivel(e);
  }
  return n;
}

plataforma::DataHoraLocal DataDos(const TEntradaZip& e) {
  plataforma::DataHoraLocal d;
  d.ano = 1980 + (e.DataDos >> 9);
  d.mes = (e.DataDos >> 5) & 0x0F;
  d.dia = e.DataDos & 0x1F;
  d.hora = e.HoraDos >> 11;
  d.minuto = (e.HoraDos >> 5) & 0x3F;
  d.segundo = (e.HoraDos & 0x1F) * 2;
  return d;
}

// Attributes of the output, or 0 when the entry records none we can read.
std::uint32_t Atributos(const TEntradaZip& e, const std::string& nome) {
  if (SistemaWindows(e.Sistema)) return e.AtributosExternos;
  if (!SistemaUnix(e.Sistema) || ModoUnix(e) == 0) return 0;
  std::uint32_t atributos = plataforma::kAtributoArquivamento;
  const auto barra = nome.rfind('\\');
  if (nome.compare(barra == std::string::npos ? 0 : barra + 1, 1, ".") == 0) {
    atributos |= plataforma::kAtributoOculto;
  }
  if ((ModoUnix(e) & 0200) == 0) atributos |= plataforma::kAtributoSomenteLeitura;
  return atributos;
}

// Half a step rounds to the even neighbour.
std::uint64_t PassoProgresso(std::uint64_t tamanho) {
  std::uint64_t passo = tamanho / 100;
  const std::uint64_t resto = tamanho % 100;
  if (resto > 50 || (resto == 50 && (passo & 1))) ++passo;
  return passo;
}

using plataforma::TPasta;
using plataforma::TTipoArquivo;

// Adds without wrapping: a size declared near 2^64 must still read as too large.
std::uint64_t Somar(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The nearest folder of `pasta` that exists: only its volume matters.
fs::path PastaExistente(fs::path pasta) {
  std::error_code erro;
  while (!fs::is_directory(pasta, erro) && pasta.has_relative_path()) pasta = pasta.parent_path();
  return pasta;
}

// The folder `parte` of `mae` if it is one, not a link; null otherwise.
std::unique_ptr<TPasta> PastaExistenteEm(const TPasta& mae, const std::string& parte,
                                         const std::string& nome) {
  const auto info = plataforma::InfoNaPasta(mae.Identificador(), parte);
  if (!info || info->Tipo != TTipoArquivo::Pasta) return nullptr;
  try {
    return std::make_unique<TPasta>(mae, parte, false, nome);
  } catch (const EFCreateError&) {
    return nullptr;  // swapped meanwhile: whoever did it meets the refusal when we write
  }
}

// Whether a part of `relativo` below `base` is a link, each part looked at in its parent held
// open.
bool VinculoNoCaminho(const TPasta& base, const std::string& relativo) {
  std::unique_ptr<TPasta> atual;
  const TPasta* pasta = &base;
  for (const std::string& parte : plataforma::PartesCaminho(relativo)) {
    const auto info = plataforma::InfoNaPasta(pasta->Identificador(), parte);
    if (info && info->Tipo == TTipoArquivo::Vinculo) return true;
    atual = PastaExistenteEm(*pasta, parte, parte);
    if (!atual) return false;
    pasta = atual.get();
  }
  return false;
}

// The output of one entry, worked out for the whole archive before anything is written.
struct TSaida {
  const TEntradaZip* Entrada = nullptr;
  std::string Nome;     // the entry's name with backslashes
  std::string Pasta;    // its folder below the destination, "" for the destination itself
  std::string Arquivo;  // the file's own name, "" for a folder entry
};

class TDescompactacao {
 public:
  TDescompactacao(plataforma::TArquivoLeitura& arquivo, const std::string& nome,
                  const std::string& destino, const std::function<bool(double)>& aoProgredir)
      : FArquivo(nome),
        FLeitura(arquivo),
        FZip(arquivo, nome),
        FAoProgredir(aoProgredir),
        FPasta(PastaDestino(destino)) {
    FPasso = PassoProgresso(FZip.Tamanho());
  }

  void Executar() {
    Conferir();
    const TPasta destino(FPasta, true);
    try {
      for (const TSaida& s : FSaidas) Descompactar(s, destino);
    } catch (...) {
      // The entries before the failing one are kept, as when each went into place at once.
      try {
        Concluir(destino);
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
    Concluir(destino);
  }

 private:
  // Every name first: an archive refused for one of them must not leave the others written.
  void Conferir() {
    std::error_code erro;
    fs::path base = fs::absolute(plataforma::CaminhoNativo(FPasta), erro).lexically_normal();
    if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
    FSaidas.reserve(FZip.Entradas().size());
    for (const TEntradaZip& e : FZip.Entradas()) {
      TNomeEntrada n = NomeDaEntrada(e);
      if (!plataforma::NomeCriavel(base, n.Partes, !n.Pasta, n.Pasta ? 0 : kSufixoTemporario)) {
        throw NomeImpossivel(e);
      }
      TSaida s;
      s.Entrada = &e;
      s.Nome = std::move(n.Nome);
      if (!n.Pasta) {
        s.Arquivo = std::move(n.Partes.back());
        n.Partes.pop_back();
      }
      for (const std::string& parte : n.Partes) s.Pasta += (s.Pasta.empty() ? "" : "\\") + parte;
      FSaidas.push_back(std::move(s));
    }
    ConferirArquivosEPastas();
    ConferirExistentes(base);
  }

  // A name that is a file for one entry and a folder for another would fail half-way through;
  // letter case aside, as on Windows.
  void ConferirArquivosEPastas() const {
    std::unordered_set<std::string> pastas;
    for (const TSaida& s : FSaidas) {
      const std::string pasta = formato::MaiusculasAscii(s.Pasta);
      for (std::size_t fim = pasta.find('\\');; fim = pasta.find('\\', fim + 1)) {
        const std::string prefixo = pasta.substr(0, fim);
        if (!prefixo.empty()) pastas.insert(prefixo);
        if (fim == std::string::npos) break;
      }
    }
    for (const TSaida& s : FSaidas) {
      if (s.Arquivo.empty()) continue;
      const std::string nome =
          formato::MaiusculasAscii(s.Pasta.empty() ? s.Arquivo : s.Pasta + '\\' + s.Arquivo);
      if (pastas.count(nome)) throw NomeImpossivel(*s.Entrada);
    }
  }

  // What the files would replace. The archive itself is refused, and so is the running
  // program: Windows refuses to replace it only once the entries before it are written, and
  // elsewhere the program would change under its own feet. The room a replaced file
  // gives back counts, since it goes as soon as its successor is complete, so the space
  // needed is the highest the running total reaches, not the sum of the sizes.
  void ConferirExistentes(const fs::path& base) {
    const auto arquivo = FLeitura.Info();
    const auto programa = plataforma::InfoExecutavel();
    std::unique_ptr<TPasta> destino;
    try {
      destino = std::make_unique<TPasta>(FPasta, false);
    } catch (const EFCreateError&) {
      // Missing, to be created; anything else is refused when it is.
    }
    std::map<std::string, std::unique_ptr<TPasta>> pastas;
    std::unordered_map<std::string, std::uint64_t> ocupado;
    std::uint64_t escrito = 0, liberado = 0, necessario = 0;
    for (const TSaida& s : FSaidas) {
      if (s.Arquivo.empty()) continue;
      std::optional<plataforma::TInfoArquivo> atual;
      Fechar(pastas, s.Pasta);
      if (const TPasta* pasta = destino ? Aberta(pastas, *destino, s.Pasta) : nullptr) {
        atual = plataforma::InfoNaPasta(pasta->Identificador(), s.Arquivo);
      }
      if (atual && ((arquivo && atual->MesmoArquivo(*arquivo)) ||
                    (programa && atual->MesmoArquivo(*programa)))) {
        throw NomeImpossivel(*s.Entrada);
      }
      auto [lugar, primeira] = ocupado.try_emplace(s.Pasta + '\\' + s.Arquivo, 0);
      if (primeira && atual && atual->Tipo == TTipoArquivo::Regular && atual->Vinculos == 1) {
        lugar->second = atual->Tamanho;
      }
      escrito = Somar(escrito, s.Entrada->Tamanho);
      necessario = std::max(necessario, escrito > liberado ? escrito - liberado : 0);
      liberado = Somar(liberado, lugar->second);
      lugar->second = s.Entrada->Tamanho;
    }
    const auto livre = plataforma::EspacoLivre(PastaExistente(base));
    if (livre && necessario > *livre) {
      throw EZipError("Not enough free space to unpack " + FArquivo + ": " +
                      std::to_string(necessario) + " bytes needed, " + std::to_string(*livre) +
                      " available.");
    }
  }

  // Only the folders on the way to `relativo` stay open: an archive of many folders must not
  // run out of descriptors.
  static void Fechar(std::map<std::string, std::unique_ptr<TPasta>>& pastas,
                     const std::string& relativo) {
    for (auto i = pastas.begin(); i != pastas.end();) {
      const std::string& aberta = i->first;
      const bool noCaminho = relativo.compare(0, aberta.size(), aberta) == 0 &&
                             (relativo.size() == aberta.size() || relativo[aberta.size()] == '\\');
      i = noCaminho ? std::next(i) : pastas.erase(i);
    }
  }

  // The existing folder `relativo` below the destination, opened once for the entries in a row
  // that lie in it; null when it is missing or no folder.
  const TPasta* Aberta(std::map<std::string, std::unique_ptr<TPasta>>& pastas,
                       const TPasta& destino, const std::string& relativo) {
    if (relativo.empty()) return &destino;
    if (const auto achada = pastas.find(relativo); achada != pastas.end()) {
      return achada->second.get();
    }
    const auto barra = relativo.rfind('\\');
    const TPasta* mae =
        barra == std::string::npos ? &destino : Aberta(pastas, destino, relativo.substr(0, barra));
    std::unique_ptr<TPasta> pasta;
    if (mae) {
      pasta = PastaExistenteEm(*mae, relativo.substr(barra == std::string::npos ? 0 : barra + 1),
                               FPasta + relativo);
    }
    return (pastas[relativo] = std::move(pasta)).get();
  }

  void Descompactar(const TSaida& s, const TPasta& destino) {
    const TEntradaZip& e = *s.Entrada;
    if (e.Criptografada()) throw EZipError("Encrypted entry " + e.Nome + " is not supported.");
    if (e.DadosRemendo()) throw EZipError("Patch data entry " + e.Nome + " is not supported.");
    auto pasta = AbrirPasta(destino, s);
    if (s.Arquivo.empty()) {
      plataforma::DefinirDataAberto(pasta->Identificador(), DataDos(e));
      return;
    }
    auto leitura = FZip.Abrir(e);
    Gravar(s, leitura, pasta);
    if (FPendentes.size() >= kLote) Concluir(destino);
  }

  // The entry's folder, created part by part and walked anew for every entry: a folder found
  // sound before may have been swapped for a link since.
  std::unique_ptr<TPasta> AbrirPasta(const TPasta& destino, const TSaida& s) {
    try {
      return std::make_unique<TPasta>(destino, s.Pasta, true, FPasta + s.Pasta);
    } catch (const EFCreateError&) {
      if (VinculoNoCaminho(destino, s.Pasta)) throw ForaDoDestino(*s.Entrada);
      throw;
    }
  }

  void Gravar(const TSaida& s, TLeitorZip::TLeitura& leitura, std::unique_ptr<TPasta>& pasta) {
    const TEntradaZip& e = *s.Entrada;
    const std::string saida = FPasta + s.Nome;
    // Refused like Windows does, even for an administrator or root.
    if (plataforma::SomenteLeitura(plataforma::CaminhoNativo(saida))) {
      throw ErroCriarArquivo(saida, std::strerror(EACCES));
    }
    auto novo = std::make_unique<plataforma::TArquivoNovo>(*pasta, s.Arquivo, saida);
    const bool informa = e.Metodo != 0;
    const std::uint64_t tamanho = FZip.Tamanho();
    if (informa) Informar(0.0);
    std::uint64_t escrito = 0;
    std::uint64_t marca = FPasso;
    for (std::string_view parte; !(parte = leitura.Ler(kBlocoEscrita)).empty();) {
      novo->Escrever(parte.data(), parte.size());
      const std::uint64_t fim = escrito + parte.size();
      if (!informa || tamanho == 0) {
        escrito = fim;
        continue;
      }
      // The reader hands out whole parts until the last, so these are the blocks' own ends.
      while (escrito < fim) {
        escrito = std::min<std::uint64_t>(fim, escrito + kBloco);
        if (escrito > marca) {
          Informar(100.0 * static_cast<double>(escrito) / static_cast<double>(tamanho));
          marca += FPasso;
        }
      }
    }
    // The content is what matters: a date or mark the file system refuses does not undo it.
    novo->DefinirData(DataDos(e));
    if (const std::uint32_t atributos = Atributos(e, s.Nome)) novo->DefinirAtributos(atributos);
    if (novo->Escritos() < kDescargaAntecipada) novo->IniciarDescarga();
    FPendentes.push_back({std::move(pasta), std::move(novo), &s});
    if (informa) Informar(100.0);
  }

  // Puts the entries written so far in place, durable: all flushed, then all renamed, then the
  // folders they went into and the folders above them flushed, so that a power cut leaves
  // every file whole under its name, and many files cost a few waits rather than one each.
  void Concluir(const TPasta& destino) {
    std::vector<plataforma::TArquivoNovo*> novos;
    for (const TPendente& p : FPendentes) novos.push_back(p.Novo.get());
    plataforma::TArquivoNovo::Descarregar(novos);
    std::map<std::string, const TPasta*> pastas;
    for (const TPendente& p : FPendentes) {
      Substituir(*p.Novo, *p.Pasta, *p.Saida);
      pastas.emplace(p.Saida->Pasta, p.Pasta.get());
    }
    // A folder made for an entry is a new name in the folder above it.
    std::map<std::string, std::unique_ptr<TPasta>> acima;
    for (const auto& [relativo, pasta] : pastas) {
      for (auto barra = relativo.rfind('\\');; barra = relativo.rfind('\\', barra - 1)) {
        const std::string mae = barra == std::string::npos ? "" : relativo.substr(0, barra);
        if (!pastas.count(mae) && !acima.count(mae)) {
          acima[mae] =
              mae.empty() ? nullptr : std::make_unique<TPasta>(destino, mae, false, FPasta + mae);
        }
        if (barra == std::string::npos || barra == 0) break;
      }
    }
    std::vector<const TPasta*> todas;
    for (const auto& [relativo, pasta] : pastas) todas.push_back(pasta);
    for (const auto& [relativo, pasta] : acima) todas.push_back(pasta ? pasta.get() : &destino);
    plataforma::DescarregarPastas(todas);
    FPendentes.clear();
  }

  // The new file refuses to replace a link or a file with other hard links, as it finds them in
  // the folder held open; those lead outside, whatever else fails is the system's.
  static void Substituir(plataforma::TArquivoNovo& novo, const TPasta& pasta, const TSaida& s) {
    try {
      novo.Substituir();
    } catch (const EFCreateError&) {
      const auto atual = plataforma::InfoNaPasta(pasta.Identificador(), s.Arquivo);
      if (atual && (atual->Tipo == TTipoArquivo::Vinculo ||
                    (atual->Tipo == TTipoArquivo::Regular && atual->Vinculos > 1))) {
        throw ForaDoDestino(*s.Entrada);
      }
      throw;
    }
  }

  void Informar(double percentual) {
    if (FAoProgredir && FAoProgredir(percentual)) throw ECancelado();
  }

  std::string FArquivo;
  plataforma::TArquivoLeitura& FLeitura;
  TLeitorZip FZip;
  const std::function<bool(double)>& FAoProgredir;
  std::string FPasta;
  std::vector<TSaida> FSaidas;
  std::uint64_t FPasso = 0;
  struct TPendente {
    std::unique_ptr<TPasta> Pasta;
    std::unique_ptr<plataforma::TArquivoNovo> Novo;
    const TSaida* Saida;
  };
  std::vector<TPendente> FPendentes;
};

}  // namespace

void DescompactarZip(const std::string& arquivo, const std::string& destino,
                     const std::function<bool(double)>& aoProgredir) {
  plataforma::TArquivoLeitura leitura(arquivo);
  DescompactarZip(leitura, arquivo, destino, aoProgredir);
}

void DescompactarZip(plataforma::TArquivoLeitura& arquivo, const std::string& nome,
                     const std::string& destino, const std::function<bool(double)>& aoProgredir) {
  TDescompactacao(arquivo, nome, destino, aoProgredir).Executar();
}

int RemoverTemporariosDescompactacao(const std::string& arquivo, const std::string& destino) {
  int removidos = 0;
  try {
    const plataforma::TArquivoLido lido(arquivo, true);
    const auto leitura = lido.Leitura();
    if (!leitura) return 0;
    const TLeitorZip zip(*leitura, arquivo);
    const std::string pasta = PastaDestino(destino);
    for (const TEntradaZip& e : zip.Entradas()) {
      // Only the names an unpacking would have written to.
      TNomeEntrada n;
      try {
        n = NomeDaEntrada(e);
      } catch (const EZipError&) {
        continue;
      }
      if (!n.Pasta) removidos += plataforma::RemoverTemporarios(pasta + n.Nome);
    }
  } catch (const std::exception&) {
    // Not an archive we can read: nothing of ours to clean.
  }
  return removidos;
}
