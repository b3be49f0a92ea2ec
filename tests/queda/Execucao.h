#pragma once
// Install runs in a process of their own (tests/queda/fixtures/instalar.cpp), so that a run can
// be killed: with the counter of tests/queda/fixtures/contador.cpp loaded, which kills it at a
// chosen file-system call that changes something and notes every such call.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace queda {

// One call the counter noted: "<number> <call> <path> [<second path>] <result>".
struct TChamada {
  long Numero = 0;
  std::string Nome;  // open, openat, write, fsync, rename, unlink, mkdir, fchmod, ...
  std::string Caminho;
  std::string Destino;  // a rename's or link's second path
  long Resultado = 0;
};

std::vector<TChamada> LerRegistro(const std::filesystem::path& registro);

struct TOpcoesExecucao {
  std::string UrlBase;
  std::filesystem::path ArquivoCA;
  // 0: counted and noted, never killed; -1: without the counter.
  long MatarEm = -1;
  std::filesystem::path Registro;
  // XDG_RUNTIME_DIR of the run, a folder of 0700.
  std::filesystem::path PastaExecucao;
};

// Runs the installer in `pasta` to its end or its death; returns the wait status.
int Executar(const std::filesystem::path& pasta, const TOpcoesExecucao& opcoes);

// Starts `programa` in `pasta`, detached from nothing: the product the shop has running.
pid_t Iniciar(const std::filesystem::path& programa, const std::filesystem::path& pasta);

// Makes this process the one that inherits the programs the installer starts and leaves behind.
void HerdarOrfaos();
// Ends every process this one inherited or started that works in `pasta` (the products), and
// reaps the ended ones, never a run another thread waits on.
void EncerrarNaPasta(const std::filesystem::path& pasta);

// A folder's content: each file's bytes by its name relative to the folder ("a/b"); a folder
// is noted with a trailing "/" and no bytes.
using TRetrato = std::map<std::string, std::optional<std::string>>;
TRetrato Retratar(const std::filesystem::path& pasta);

}  // namespace queda
