#pragma once
// Starting the command interpreter: which one, with what command line, environment and rights.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plataforma {

// Command line handed to the operating system for `cmd /c Comando`: the command is wrapped in
// double quotes when it holds a blank and no double quote. Pure function.
std::string LinhaComandoInterpretador(std::string_view comando);

// Runs `cmd /c Comando`, the command text unchanged, and never an interpreter that someone
// could plant in the current folder, the program's folder or a relative PATH entry. On Windows
// the system's own, `<system folder>\cmd.exe`, named as the program to start (so no folder is
// searched for it), its window shown or hidden, given the current environment plus
// NoDefaultCurrentDirectoryInExePath=1 so that it does not look up the commands it runs, such as
// `taskkill`, in the current folder. Elsewhere the stand-in `cmd` that LocalizarInterpretador
// finds. With `aguardar` waits, without a time limit, and returns whether the exit status was 0;
// without it returns false. Throws EProcess "Failed to execute <command line> : <error code>"
// when the interpreter cannot be started, or (elsewhere) when none is found (ENOENT).
// Only a `taskkill` (ComandoDoInstalador) runs with this process's rights. On Windows, when this
// process is elevated, the interpreter of any other command, and what it starts, runs with the
// signed-in user's token (TokenDoUsuarioConectado; none to be had is EProcess, and nothing
// starts) and that user's environment. The stand-in is given this process's rights and
// environment, and does the same itself (tools/cmd: UsuarioConectado, AssumirUsuario).
bool ExecutarInterpretador(const std::string& comando, bool mostrarJanela, bool aguardar);

#if defined(_WIN32)
// ExecutarInterpretador with the rights given: with `token` (a primary token) the interpreter is
// created with it (CreateProcessWithTokenW) and given the environment of that user's profile;
// with null, this process's rights and environment. Throws as ExecutarInterpretador.
bool ExecutarInterpretadorComo(void* token, const std::string& comando, bool mostrarJanela,
                               bool aguardar);
#endif

// Environment block as CreateProcessW takes it with CREATE_UNICODE_ENVIRONMENT: the entries
// ("NAME=value"; Windows' hidden "=C:=C:\dir" entries among them, named "=C:") with the
// variable `nome` set to `valor` (entries of that name, letter case aside, give way to it),
// sorted by name without regard to letter case (a to z taken as A to Z, code unit by code unit)
// as Windows requires, each ended by a null character and the whole by one more. Pure.
std::wstring BlocoAmbiente(std::vector<std::wstring> entradas, std::wstring_view nome,
                           std::wstring_view valor);

#if !defined(_WIN32)
// The stand-in interpreter ExecutarInterpretador runs: `cmd` in `pastaExecutavel` when that
// folder is absolute and it is an executable regular file, else the first such `cmd` in an
// absolute folder of `path` (a PATH value; its empty, "." and other relative entries, which
// name the current folder, are skipped). Empty when there is none.
std::filesystem::path LocalizarInterpretador(const std::filesystem::path& pastaExecutavel,
                                             std::string_view path);
#endif

}  // namespace plataforma
