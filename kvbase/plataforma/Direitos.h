#pragma once
// What stays with the installer when it runs with administrator rights, and what does not: the
// programs it starts run with the signed-in user's rights, and nothing that a folder or the
// environment names is loaded into its own process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plataforma {

// Whether this process holds administrator rights: effective user 0 here, an elevated token on
// Windows (or a token that cannot be asked, taken as elevated).
bool Elevado();

// Whether `comando` is one `taskkill` and nothing more (no second command joined by `&`, `|`,
// parentheses or a line break): the only command the interpreter runs with the installer's own
// rights, since the program it stops may have been started with them. Every other command, `start`
// among them, runs with the signed-in user's. Pure.
bool ComandoDoInstalador(std::string_view comando);

// A user or group id given by an outside variable: ASCII digits only, no sign, blank or leading
// zero, at most 4294967294 ((uid_t)-1 means "unchanged" to the system), and not 0, which is root.
// nullopt for anything else. Pure.
std::optional<std::uint32_t> IdentificadorUsuario(std::string_view texto);

// The environment variables that make Qt load code or data from a folder or file their value
// names: plugin folders, fonts, keyboard tables, an OpenGL library, a logging or GPU rule file,
// and the plugins chosen by name that pull in another toolkit's modules (a platform theme) or
// open devices (generic plugins).
const std::vector<std::string>& VariaveisDeCarga();

// Removes VariaveisDeCarga from this process's environment (on Windows from the C runtime's copy
// and the system's both). Returns the names that were set.
std::vector<std::string> RemoverVariaveisDeCarga();

// Limits the DLLs this process loads from now on to the system folder, never the program's or
// the current one (Windows: SetDefaultDllDirectories, to be called first thing in main). Here the
// dynamic loader searches neither, and nothing is done. Returns false when the system refuses.
bool LimitarBibliotecasAoSistema();

#if defined(_WIN32)

struct TFecharToken {
  void operator()(void* token) const noexcept;
};
// A token handle, closed with it (by a TDescritor, as every handle).
using TToken = std::unique_ptr<void, TFecharToken>;

// The signed-in user's rights: the token of the session's shell (the process behind
// GetShellWindow), duplicated as a primary token. Throws EProcess "<contexto> : <error code>",
// with ERROR_NO_TOKEN (1008) when no shell window exists (another program as the shell, Wine).
TToken TokenDoUsuarioConectado(const std::string& contexto);

#else

// The user a root process works for, and what the system knows of them.
struct TUsuario {
  std::uint32_t Uid = 0;
  std::uint32_t Gid = 0;
  std::vector<std::uint32_t> Grupos;  // supplementary groups, the primary one among them
  std::string Nome;                   // empty when the password database has no entry
  std::string Pasta;                  // their home folder, likewise
};

// The user on whose behalf this process runs as root: SUDO_UID and SUDO_GID as sudo sets them,
// else PKEXEC_UID with that user's primary group from the password database; their groups from
// the group database (the primary one alone when the user has no entry). nullopt when the
// process is not root (nothing can change) or none of the variables is set (root is the user).
// Throws EProcess when a variable is set but does not name a user other than root, or only half
// of sudo's pair is: nothing may then run as root in that user's place.
std::optional<TUsuario> UsuarioConectado();

// Turns this process into `usuario` for good: supplementary groups, then group, then user ids
// (real, effective and saved), each read back, and root shown to be out of reach (setuid(0)
// fails); HOME, USER and LOGNAME then name the user when the password database knows them.
// Meant for a process about to run a program. Returns 0, or the errno value of the first step
// that failed (EPERM for a check that did not hold), after which the process must not go on.
int AssumirUsuario(const TUsuario& usuario) noexcept;

#endif

}  // namespace plataforma
