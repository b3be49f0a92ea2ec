#pragma once
// Every test works in a fresh temporary folder of its own, which becomes the current folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class PastaTeste : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Whole content of a file of the test folder (name relative to it, in UTF-8).
  static std::string Ler(const std::string& nome);
  static void Escrever(const std::string& nome, const std::string& conteudo);

  std::filesystem::path Pasta;

 private:
  std::filesystem::path FAnterior;
};

// Folder of the test executable (where the built tools sit beside it, through the build tree).
std::filesystem::path PastaBuild();

// A name written in UTF-8 as a path; on Windows a narrow name would be read in the code page.
std::filesystem::path CaminhoUtf8(const std::string& nome);

// The running test program's file.
std::filesystem::path ProgramaDeTeste();
// A second name, `nome`, for the running test program's file: as the installer's own file would
// sit in its folder. Skips the test where no link the program would know as its own can be made
// (the caller looks at IsSkipped()).
void VincularProgramaDeTeste(const std::filesystem::path& nome);
// What names a file whatever its path: device and inode on POSIX, volume serial and file index
// on Windows, whose std::filesystem (MinGW's) tells neither; empty when there is no such file.
std::string IdentidadeDoArquivo(const std::filesystem::path& nome);
// Whether two names are of one file.
bool MesmoArquivo(const std::filesystem::path& a, const std::filesystem::path& b);
