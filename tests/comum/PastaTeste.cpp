/*
 * Gives each test a fresh temporary folder as its current folder, restores the previous folder and
 * deletes this one afterwards, and provides the file, path and file-identity helpers the tests
 * build on.
 */
#include "PastaTeste.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A new folder of the temporary one, of a name nobody had.
std::filesystem::path PastaNova() {
  const auto temporaria = std::filesystem::temp_directory_path();
#if defined(_WIN32)
  std::random_device aleatorio;
  // Up to 100 random names of eight hex digits; create_directory returns false when the name
  // exists, so a taken name just moves on to the next try.
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    char nome[32];
    std::snprintf(nome, sizeof nome, "kvteste-%08x", static_cast<unsigned>(aleatorio()));
    if (std::filesystem::create_directory(temporaria / nome)) return temporaria / nome;
  }
  // An empty path makes the assertion in SetUp fail.
  return {};
#else
  std::string modelo = (temporaria / "kvteste-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in `modelo` in place and creates the folder, so the edited string
  // is the path.
  return mkdtemp(modelo.data()) ? std::filesystem::path(modelo) : std::filesystem::path();
#endif
}

}  // namespace

void PastaTeste::SetUp() {
  // Saved so TearDown can leave the folder before deleting it.
  FAnterior = std::filesystem::current_path();
  Pasta = PastaNova();
  ASSERT_FALSE(Pasta.empty());
  std::filesystem::current_path(Pasta);
}

void PastaTeste::TearDown() {
  std::filesystem::current_path(FAnterior);
  // Every cleanup call uses the error_code overloads, so TearDown never throws even when entries
  // cannot be changed or removed.
  std::error_code erro;
  // Read-only files an unpacking test wrote must not keep the folder alive.
  for (auto& e : std::filesystem::recursive_directory_iterator(Pasta, erro)) {
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, erro);
  }
  std::filesystem::remove_all(Pasta, erro);
}

std::string PastaTeste::Ler(const std::string& nome) {
  std::ifstream entrada(CaminhoUtf8(nome), std::ios::binary);
  std::stringstream s;
  s << entrada.rdbuf();
  return s.str();
}

void PastaTeste::Escrever(const std::string& nome, const std::string& conteudo) {
  std::ofstream saida(CaminhoUtf8(nome), std::ios::binary | std::ios::trunc);
  saida << conteudo;
}

std::filesystem::path PastaBuild() {
  return KV_PASTA_BUILD;
}

std::filesystem::path CaminhoUtf8(const std::string& nome) {
  // Each byte is copied as a char8_t, so the path reads the name as UTF-8 rather than in the
  // narrow code page.
  return std::u8string(nome.begin(), nome.end());
}

std::filesystem::path ProgramaDeTeste() {
  // Taken as UTF-16 so a name outside the narrow code page survives the conversion.
  return QCoreApplication::applicationFilePath().toStdU16String();
}

void VincularProgramaDeTeste(const std::filesystem::path& nome) {
#if defined(_WIN32)
  // Wine gives each drive a volume serial of its own, even over one Linux file system: a link
  // from drive Z: to C: would not be the program's file by its volume and index.
  if (ProgramaDeTeste().root_name() != std::filesystem::absolute(nome).root_name()) {
    GTEST_SKIP() << "the test program is on another drive than the test folder (run from C:, as "
                    "scripts/testes-windows does)";
  }
#endif
  std::error_code erro;
  // A hard link, so the new name refers to the same file as the program and MesmoArquivo treats
  // the two as one.
  std::filesystem::create_hard_link(ProgramaDeTeste(), nome, erro);
  if (erro) GTEST_SKIP() << "cannot link the test program: " << erro.message();
}

std::string IdentidadeDoArquivo(const std::filesystem::path& nome) {
#if defined(_WIN32)
  // Only attributes are requested; FILE_FLAG_BACKUP_SEMANTICS lets the call also open folders, and
  // the share flags keep it from blocking other users of the file.
  const HANDLE h = CreateFileW(nome.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION info{};
  const bool lida = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!lida) return "";
  // The file index arrives as two 32-bit halves; for example high 1 and low 5 give (1 << 32) | 5 =
  // 4294967301.
  return std::to_string(info.dwVolumeSerialNumber) + ":" +
         std::to_string((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
#else
  struct stat info {};
  if (stat(nome.c_str(), &info) != 0) return "";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
#endif
}

bool MesmoArquivo(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string x = IdentidadeDoArquivo(a);
  // When either name cannot be read the result is false, so two missing files never count as the
  // same file.
  return !x.empty() && x == IdentidadeDoArquivo(b);
}
