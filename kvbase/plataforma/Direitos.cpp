#include "Direitos.h"

#include <cctype>

namespace plataforma {

bool ComandoDoInstalador(std::string_view comando) {
  // Whatever could add a second command, or make the first something else, keeps the user's
  // rights: a mistaken reading then gives fewer rights, never more.
  if (comando.find_first_of("&|<>^()\r\n%!\"") != std::string_view::npos) return false;
  const auto inicio = comando.find_first_not_of(' ');
  if (inicio == std::string_view::npos) return false;
  const std::string_view resto = comando.substr(inicio);
  constexpr std::string_view kTaskkill = "taskkill";
  if (resto.size() < kTaskkill.size()) return false;
  for (std::size_t i = 0; i < kTaskkill.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(resto[i])) != kTaskkill[i]) return false;
  }
  return resto.size() == kTaskkill.size() || resto[kTaskkill.size()] == ' ';
}

std::optional<std::uint32_t> IdentificadorUsuario(std::string_view texto) {
  if (texto.empty() || texto.size() > 10 || texto.front() == '0') return std::nullopt;
  std::uint64_t valor = 0;
  for (const char c : texto) {
    if (c < '0' || c > '9') return std::nullopt;
    valor = valor * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (valor >= 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(valor);
}

const std::vector<std::string>& VariaveisDeCarga() {
  static const std::vector<std::string> kNomes = {
      "QT_PLUGIN_PATH",               // plugin folders
      "QT_QPA_PLATFORM_PLUGIN_PATH",  // the folder of the platform and theme plugins
      "QT_QPA_FONTDIR",               // font files parsed into the process
      "QT_XKB_CONFIG_ROOT",           // keyboard tables
      "QT_OPENGL_DLL",                // the OpenGL library Windows' platform plugin loads
      "QT_OPENGL_BUGLIST",            // a GPU rule file
      "QT_LOGGING_CONF",              // a rule file
      "QT_QPA_PLATFORMTHEME",         // a theme plugin, and the toolkit it brings with its modules
      "QT_QPA_GENERIC_PLUGINS",       // plugins by name, and the device files they open
  };
  return kNomes;
}

}  // namespace plataforma
