/*
 * Reads a ZIP archive's central directory through TFonteZip and returns its entries in directory
 * order. LerDiretorio finds the end-of-central-directory record in the file's tail, follows the
 * ZIP64 locator when a classic field is saturated, and checks that the directory lies inside the
 * file on a single disk. LerEntradas then parses each central header, widening sizes and offsets
 * from the ZIP64 extra field and decoding the name to UTF-8. Last, ConferirSobreposicao reads each
 * local header to refuse entries whose bytes overlap or reach into the directory. A malformed
 * bound raises Corrompido, MultiplosDiscos or EZipError.
 */
#include "DiretorioCentral.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Caminho.h"
#include "Crc32.h"
#include "ErrosZip.h"
#include "TFonteZip.h"

namespace {

constexpr std::uint32_t kAssinaturaFim = 0x06054b50;
constexpr std::uint32_t kAssinaturaLocalizador64 = 0x07064b50;
constexpr std::uint32_t kAssinaturaFim64 = 0x06064b50;
constexpr std::uint32_t kAssinaturaCentral = 0x02014b50;
constexpr std::uint32_t kAssinaturaLocal = 0x04034b50;
// Fixed parts of each record; names, extra fields and comments follow them.
constexpr std::size_t kTamanhoFim = 22;
constexpr std::size_t kTamanhoLocalizador64 = 20;
constexpr std::size_t kTamanhoFim64 = 56;
constexpr std::size_t kTamanhoCentral = 46;
constexpr std::size_t kTamanhoLocal = 30;
constexpr std::uint16_t kCampoZip64 = 0x0001;
constexpr std::uint16_t kCampoCaminhoUnicode = 0x7075;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

// Little-endian reads; the caller must already have checked that the bytes are there.
std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(Le16(p)) | (static_cast<std::uint32_t>(Le16(p + 2)) << 16);
}
std::uint64_t Le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

// The central directory's entry count, byte size and starting offset in the file.
struct TDiretorio {
  std::uint64_t Entradas = 0;
  std::uint64_t Tamanho = 0;
  std::uint64_t Posicao = 0;
};

// The end record is the last one whose comment reaches the end of the file exactly; failing
// that (bytes appended after the archive), the last one that fits.
std::size_t AcharFim(const unsigned char* cauda, std::size_t tamanho) {
  std::size_t encaixado = std::string::npos;
  // The scan starts at the last place a 22-byte record fits and goes backward, so the candidate
  // nearest the end wins; it needs tamanho >= kTamanhoFim, which LerDiretorio ensures, or the
  // start would wrap.
  for (std::size_t p = tamanho - kTamanhoFim + 1; p-- > 0;) {
    if (Le32(cauda + p) != kAssinaturaFim) continue;
    const std::size_t fim = p + kTamanhoFim + Le16(cauda + p + 20);
    if (fim == tamanho) return p;
    if (fim < tamanho && encaixado == std::string::npos) encaixado = p;
  }
  return encaixado;
}

TDiretorio LerDiretorio(TFonteZip& fonte, const std::string& arquivo) {
  const std::uint64_t tamanho = fonte.Tamanho();
  if (tamanho < kTamanhoFim) throw Corrompido(arquivo);
  // The comment length is 16 bits, so the record starts within the last 22 + 65535 bytes; a
  // smaller file is read whole.
  const std::size_t tamanhoCauda =
      static_cast<std::size_t>(std::min<std::uint64_t>(tamanho, kTamanhoFim + 0xFFFF));
  const std::uint64_t inicioCauda = tamanho - tamanhoCauda;
  const auto cauda = fonte.LerBloco(inicioCauda, tamanhoCauda, arquivo);
  const std::size_t p = AcharFim(cauda.data(), tamanhoCauda);
  if (p == std::string::npos) throw Corrompido(arquivo);
  const unsigned char* fim = cauda.data() + p;
  std::uint32_t disco = Le16(fim + 4), discoDiretorio = Le16(fim + 6);
  std::uint64_t nesteDisco = Le16(fim + 8);
  // Classic record: entries on this disk at 8, total entries at 10, directory size at 12,
  // directory offset at 16.
  TDiretorio d{Le16(fim + 10), Le32(fim + 12), Le32(fim + 16)};
  const std::uint64_t posicaoFim = inicioCauda + p;

  // A field at its all-ones maximum means the real value may be in the ZIP64 record, whose locator
  // sits just before the classic end record.
  const bool zip64 = d.Entradas == 0xFFFF || d.Tamanho == 0xFFFFFFFF || d.Posicao == 0xFFFFFFFF ||
                     disco == 0xFFFF || discoDiretorio == 0xFFFF;
  if (zip64 && posicaoFim >= kTamanhoLocalizador64) {
    const auto bloco =
        fonte.LerBloco(posicaoFim - kTamanhoLocalizador64, kTamanhoLocalizador64, arquivo);
    const unsigned char* localizador = bloco.data();
    if (Le32(localizador) == kAssinaturaLocalizador64) {
      // The locator's count of disks; more than one is a split archive.
      if (Le32(localizador + 16) > 1) throw MultiplosDiscos();
      const std::uint64_t posicao64 = Le64(localizador + 8);
      // The ZIP64 end record must start no later than the locator with its 56 fixed bytes before
      // it; the first test keeps the subtraction from wrapping.
      if (posicao64 > posicaoFim - kTamanhoLocalizador64 ||
          posicaoFim - kTamanhoLocalizador64 - posicao64 < kTamanhoFim64) {
        throw Corrompido(arquivo);
      }
      const auto blocoFim64 = fonte.LerBloco(posicao64, kTamanhoFim64, arquivo);
      const unsigned char* fim64 = blocoFim64.data();
      if (Le32(fim64) != kAssinaturaFim64) throw Corrompido(arquivo);
      disco = Le32(&fim64[16]);
      discoDiretorio = Le32(&fim64[20]);
      nesteDisco = Le64(&fim64[24]);
      d = {Le64(&fim64[32]), Le64(&fim64[40]), Le64(&fim64[48])};
    }
  }
  // Only an archive on a single disk, holding every entry, is read.
  if (disco != 0 || discoDiretorio != 0 || nesteDisco != d.Entradas) throw MultiplosDiscos();
  constexpr std::uint64_t kMaximoEntradas = std::numeric_limits<std::int32_t>::max();
  if (d.Entradas > kMaximoEntradas) {
    throw EZipError("Encountered " + std::to_string(d.Entradas) +
                    " file entries; maximum supported is " + std::to_string(kMaximoEntradas) + ".");
  }
  constexpr std::uint64_t kMaximaPosicao = std::numeric_limits<std::int64_t>::max();
  if (d.Posicao > kMaximaPosicao) {
    throw EZipError("Position/offset " + std::to_string(d.Posicao) +
                    " is larger than maximum supported " + std::to_string(kMaximaPosicao) + ".");
  }
  // The directory must end at or before the end record, and each entry takes at least 46 bytes of
  // it: a 460-byte directory holds at most 10 entries, which also bounds the reserve in
  // LerEntradas.
  if (d.Posicao > posicaoFim || d.Tamanho > posicaoFim - d.Posicao ||
      d.Entradas > d.Tamanho / kTamanhoCentral) {
    throw Corrompido(arquivo);
  }
  return d;
}

// Bit 11 says UTF-8; otherwise an Info-ZIP Unicode Path field (version 1) whose CRC-32 is that
// of the stored name gives it; otherwise the name is in the default code page.
std::string NomeUtf8(std::uint16_t flags, const unsigned char* nome, std::size_t tamanhoNome,
                     const unsigned char* extra, std::size_t tamanhoExtra) {
  const std::string bruto(reinterpret_cast<const char*>(nome), tamanhoNome);
  if (flags & kFlagUtf8) return bruto;
  // Extra fields are id, length, data; one that runs past the extra area ends the search and the
  // name falls back to the code page.
  for (std::size_t i = 0; i + 4 <= tamanhoExtra;) {
    const std::uint16_t campo = Le16(extra + i);
    const std::size_t tamanho = Le16(extra + i + 2);
    const unsigned char* dados = extra + i + 4;
    if (i + 4 + tamanho > tamanhoExtra) break;
    // Version byte 1, then the CRC-32 of the stored name, then the UTF-8 name; a CRC that does not
    // match leaves the field unused.
    if (campo == kCampoCaminhoUnicode && tamanho >= 5 && dados[0] == 1 &&
        Le32(dados + 1) == Crc32(0, nome, tamanhoNome)) {
      return std::string(reinterpret_cast<const char*>(dados + 5), tamanho - 5);
    }
    i += 4 + tamanho;
  }
  return plataforma::TextoPaginaPadrao(bruto);
}

// The ZIP64 field holds, in this order, only the sizes and the offset whose classic fields are
// all ones.
bool LerCampoZip64(TEntradaZip& e, const unsigned char* extra, std::size_t tamanhoExtra) {
  // With only the size and the offset saturated the field needs 16 bytes: the size from its first
  // 8, the offset from the next 8.
  const bool tamanho = e.Tamanho == 0xFFFFFFFF, compactado = e.TamanhoCompactado == 0xFFFFFFFF,
             posicao = e.PosicaoLocal == 0xFFFFFFFF;
  if (!tamanho && !compactado && !posicao) return true;
  for (std::size_t i = 0; i + 4 <= tamanhoExtra;) {
    const std::size_t n = Le16(extra + i + 2);
    if (i + 4 + n > tamanhoExtra) break;
    if (Le16(extra + i) == kCampoZip64) {
      const unsigned char* p = extra + i + 4;
      const std::size_t precisa = 8 * (tamanho + compactado + posicao);
      // False for a missing or short field, which LerEntradas reports as corruption.
      if (n < precisa) return false;
      if (tamanho) e.Tamanho = Le64(p), p += 8;
      if (compactado) e.TamanhoCompactado = Le64(p), p += 8;
      if (posicao) e.PosicaoLocal = Le64(p);
      return true;
    }
    i += 4 + n;
  }
  return false;
}

std::vector<TEntradaZip> LerEntradas(const std::vector<unsigned char>& bloco,
                                     std::uint64_t quantidade, const std::string& arquivo) {
  const unsigned char* diretorio = bloco.data();
  const std::size_t tamanho = bloco.size();
  std::vector<TEntradaZip> entradas;
  entradas.reserve(static_cast<std::size_t>(quantidade));
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < quantidade; ++i) {
    // p never passes tamanho, since it only advances by a total already checked to fit, so these
    // subtractions cannot wrap.
    if (tamanho - p < kTamanhoCentral) throw Corrompido(arquivo);
    const unsigned char* c = diretorio + p;
    if (Le32(c) != kAssinaturaCentral) throw Corrompido(arquivo);
    // The name, extra field and comment follow the 46 fixed bytes; the comment is only skipped.
    const std::size_t tamanhoNome = Le16(c + 28), tamanhoExtra = Le16(c + 30);
    const std::size_t total = kTamanhoCentral + tamanhoNome + tamanhoExtra + Le16(c + 32);
    if (tamanho - p < total) throw Corrompido(arquivo);
    TEntradaZip e;
    e.Indice = i;
    // Byte 5 is the high byte of the version made by, the system the external attributes belong
    // to.
    e.Sistema = c[5];
    e.Flags = Le16(c + 8);
    e.Metodo = Le16(c + 10);
    e.HoraDos = Le16(c + 12);
    e.DataDos = Le16(c + 14);
    e.AtributosExternos = Le32(c + 38);
    e.TamanhoCompactado = Le32(c + 20);
    e.Tamanho = Le32(c + 24);
    e.PosicaoLocal = Le32(c + 42);
    const unsigned char* extra = c + kTamanhoCentral + tamanhoNome;
    if (!LerCampoZip64(e, extra, tamanhoExtra)) throw Corrompido(arquivo);
    e.Nome = NomeUtf8(e.Flags, c + kTamanhoCentral, tamanhoNome, extra, tamanhoExtra);
    entradas.push_back(std::move(e));
    p += total;
  }
  return entradas;
}

// Each entry's bytes, from its local header to the end of its data, lie before the central
// directory and apart from every other entry's. Entries that share a local record, or whose
// data ranges cross, let a small archive unpack into many times its size, and no tool that
// writes archives makes them.
void ConferirSobreposicao(TFonteZip& fonte, const std::vector<TEntradaZip>& entradas,
                          std::uint64_t inicioDiretorio, const std::string& arquivo) {
  std::vector<const TEntradaZip*> ordem;
  ordem.reserve(entradas.size());
  for (const TEntradaZip& e : entradas) ordem.push_back(&e);
  // Stable, so entries at equal offsets keep directory order and the later one is named as
  // overlapping.
  std::stable_sort(ordem.begin(), ordem.end(), [](const TEntradaZip* a, const TEntradaZip* b) {
    return a->PosicaoLocal < b->PosicaoLocal;
  });
  const TEntradaZip* anterior = nullptr;
  std::uint64_t fimAnterior = 0;
  for (const TEntradaZip* e : ordem) {
    // Two entries at one offset are caught here too: the previous end lies at least 30 bytes past
    // its start.
    if (anterior && e->PosicaoLocal < fimAnterior) {
      throw EZipError("Entry " + e->Nome + " overlaps entry " + anterior->Nome + " in " + arquivo +
                      ".");
    }
    unsigned char local[kTamanhoLocal];
    if (e->PosicaoLocal > inicioDiretorio || inicioDiretorio - e->PosicaoLocal < kTamanhoLocal ||
        fonte.LerSemJanela(e->PosicaoLocal, local, kTamanhoLocal) != kTamanhoLocal ||
        Le32(local) != kAssinaturaLocal) {
      throw Corrompido(arquivo);
    }
    // Header length from the local record's own name and extra lengths at 26 and 28, not the
    // central ones.
    const std::uint64_t cabecalho = kTamanhoLocal + Le16(local + 26) + Le16(local + 28);
    const std::uint64_t espaco = inicioDiretorio - e->PosicaoLocal;
    // Header and compressed data must fit before the directory; as all is bounded by
    // inicioDiretorio, fimAnterior cannot overflow.
    if (cabecalho > espaco || e->TamanhoCompactado > espaco - cabecalho) throw Corrompido(arquivo);
    anterior = e;
    fimAnterior = e->PosicaoLocal + cabecalho + e->TamanhoCompactado;
  }
}

}  // namespace

// The directory's bounds are checked before its block is read, and overlap only once every entry's
// offset and sizes are final.
std::vector<TEntradaZip> LerDiretorioCentral(TFonteZip& fonte, const std::string& arquivo) {
  const TDiretorio d = LerDiretorio(fonte, arquivo);
  std::vector<TEntradaZip> entradas = LerEntradas(
      fonte.LerBloco(d.Posicao, static_cast<std::size_t>(d.Tamanho), arquivo), d.Entradas, arquivo);
  ConferirSobreposicao(fonte, entradas, d.Posicao, arquivo);
  return entradas;
}
