/*
 * The POSIX side of the rights layer: it tells whether the effective user is root, removes Qt's
 * loader variables from the environment, and works out and becomes the user a root process acts
 * for. UsuarioConectado reads sudo's or pkexec's variables, checks them through
 * IdentificadorUsuario, and fills a TUsuario from the password and group databases. AssumirUsuario
 * then applies that TUsuario and reads every id back. The unnamed helpers quote values for
 * messages, look up password entries, list groups and compare group sets.
 */
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "Direitos.h"
#include "Erros.h"

namespace plataforma {

bool Elevado() {
  return geteuid() == 0;
}

std::vector<std::string> RemoverVariaveisDeCarga() {
  std::vector<std::string> removidas;
  for (const auto& nome : VariaveisDeCarga()) {
    // A name is reported only when it was set and unsetenv succeeded.
    if (std::getenv(nome.c_str()) && unsetenv(nome.c_str()) == 0) removidas.push_back(nome);
  }
  return removidas;
}

bool LimitarBibliotecasAoSistema() {
  return true;
}

namespace {

// The value as a message may show it: short, and without control characters.
std::string Mostravel(std::string_view valor) {
  std::string texto;
  // Keeps at most 32 bytes and turns control bytes and DEL into '?', so a value cannot split the
  // message; a 40-byte value shows its first 32 bytes followed by "...".
  for (const char c : valor.substr(0, 32)) {
    texto += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  return texto + (valor.size() > 32 ? "..." : "");
}

std::uint32_t Identificador(const char* nome, const char* valor) {
  // A missing variable is checked as empty text, which is refused, so the message then says
  // "missing".
  if (const auto id = IdentificadorUsuario(valor ? valor : "")) return *id;
  throw EProcess(std::string(nome) + (valor ? "=\"" + Mostravel(valor) + "\"" : " missing") +
                 ": not an id other than root's; nothing runs as root in that user's place");
}

struct TEntrada {
  bool Existe = false;
  gid_t Gid = 0;
  std::string Nome;
  std::string Pasta;
};

TEntrada EntradaDe(uid_t uid) {
  std::vector<char> memoria(16384);
  passwd registro{};
  passwd* achado = nullptr;
  // The buffer starts at 16 KiB and doubles on each ERANGE, at most up to 1 MiB; a lookup that
  // still fails leaves achado null.
  while (getpwuid_r(uid, &registro, memoria.data(), memoria.size(), &achado) == ERANGE &&
         memoria.size() < (1u << 20)) {
    memoria.resize(memoria.size() * 2);
  }
  if (!achado) return {};
  return {true, achado->pw_gid, achado->pw_name, achado->pw_dir};
}

std::vector<std::uint32_t> GruposDe(const TEntrada& entrada, gid_t gid) {
  // Without a password entry there is no name to ask the group database with.
  if (!entrada.Existe) return {gid};
  std::vector<gid_t> grupos(64);
  int n = static_cast<int>(grupos.size());
  while (getgrouplist(entrada.Nome.c_str(), gid, grupos.data(), &n) < 0) {
    // When getgrouplist did not raise n past the buffer, the size doubles anyway, so each pass
    // grows the buffer.
    if (n <= static_cast<int>(grupos.size())) n = static_cast<int>(grupos.size()) * 2;
    grupos.resize(static_cast<std::size_t>(n));
  }
  grupos.resize(static_cast<std::size_t>(n));
  return {grupos.begin(), grupos.end()};
}

// Sorted and without repeats, so the comparison ignores order and duplicate ids.
std::vector<gid_t> Ordenados(std::vector<gid_t> grupos) {
  std::sort(grupos.begin(), grupos.end());
  grupos.erase(std::unique(grupos.begin(), grupos.end()), grupos.end());
  return grupos;
}

}  // namespace

std::optional<TUsuario> UsuarioConectado() {
  if (geteuid() != 0) return std::nullopt;
  const char* sudoUid = std::getenv("SUDO_UID");
  const char* sudoGid = std::getenv("SUDO_GID");
  const char* pkexecUid = std::getenv("PKEXEC_UID");
  TUsuario usuario;
  TEntrada entrada;
  // Either sudo variable makes both required: a half pair reaches Identificador with null and
  // throws.
  if (sudoUid || sudoGid) {
    usuario.Uid = Identificador("SUDO_UID", sudoUid);
    usuario.Gid = Identificador("SUDO_GID", sudoGid);
    entrada = EntradaDe(usuario.Uid);
  } else if (pkexecUid) {
    usuario.Uid = Identificador("PKEXEC_UID", pkexecUid);
    entrada = EntradaDe(usuario.Uid);
    if (!entrada.Existe) {
      throw EProcess("PKEXEC_UID=" + std::to_string(usuario.Uid) +
                     ": no such user; nothing runs as root in that user's place");
    }
    // Going through Identificador makes a primary group of 0 throw, since "0" is refused like any
    // other root id.
    usuario.Gid =
        Identificador("the primary group of PKEXEC_UID", std::to_string(entrada.Gid).c_str());
  } else {
    return std::nullopt;
  }
  usuario.Grupos = GruposDe(entrada, usuario.Gid);
  usuario.Nome = entrada.Nome;
  usuario.Pasta = entrada.Pasta;
  return usuario;
}

int AssumirUsuario(const TUsuario& usuario) noexcept {
  const std::vector<gid_t> grupos(usuario.Grupos.begin(), usuario.Grupos.end());
  // Groups first: once the user id is dropped, neither groups nor group can change any more.
  if (setgroups(grupos.size(), grupos.data()) != 0) return errno;
  if (setresgid(usuario.Gid, usuario.Gid, usuario.Gid) != 0) return errno;
  if (setresuid(usuario.Uid, usuario.Uid, usuario.Uid) != 0) return errno;

  uid_t real = 0, efetivo = 0, salvo = 0;
  if (getresuid(&real, &efetivo, &salvo) != 0 || real != usuario.Uid || efetivo != usuario.Uid ||
      salvo != usuario.Uid) {
    return EPERM;
  }
  gid_t greal = 0, gefetivo = 0, gsalvo = 0;
  if (getresgid(&greal, &gefetivo, &gsalvo) != 0 || greal != usuario.Gid ||
      gefetivo != usuario.Gid || gsalvo != usuario.Gid) {
    return EPERM;
  }
  // One slot more than was set lets a list with one extra id still be read and then fail the
  // comparison; a longer list makes getgroups fail with its errno.
  std::vector<gid_t> atuais(grupos.size() + 1);
  const int n = getgroups(static_cast<int>(atuais.size()), atuais.data());
  if (n < 0) return errno;
  atuais.resize(static_cast<std::size_t>(n));
  if (Ordenados(atuais) != Ordenados(grupos)) return EPERM;
  // With any capability left, the way back to root would still be open.
  if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0 || setegid(0) == 0) return EPERM;

  // An empty name means no password entry, so the variables are left as they were.
  if (!usuario.Nome.empty()) {
    setenv("HOME", usuario.Pasta.c_str(), 1);
    setenv("USER", usuario.Nome.c_str(), 1);
    setenv("LOGNAME", usuario.Nome.c_str(), 1);
  }
  return 0;
}

}  // namespace plataforma
