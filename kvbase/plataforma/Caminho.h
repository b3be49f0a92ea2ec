#pragma once
// Names of files and folders: the Windows-style names the program writes, the native paths the
// system takes, and the texts of names that reach us from archives.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plataforma {

// Native path of a file name written the Windows way, relative to the current folder with a
// leading ".\" (e.g. ".\log_API.log"). Names are UTF-8. Every file-system call goes through it.
std::filesystem::path CaminhoNativo(std::string_view nome);

// UTF-8 text of a native path, for messages.
std::string TextoCaminho(const std::filesystem::path& caminho);

// Folder of the running executable.
std::filesystem::path PastaExecutavel();

// UTF-8 text of bytes written in the system's default code page (the ANSI code page on
// Windows). Elsewhere the default is UTF-8, and bytes that are not valid UTF-8 are read as
// Windows-1252, the code page of the archives that reach us.
std::string TextoPaginaPadrao(std::string_view bytes);

// The parts of a relative name, separated by "\" or "/", without empty and "." parts.
std::vector<std::string> PartesCaminho(std::string_view nome);

// Whether `texto` is well-formed UTF-8: no overlong form, surrogate or value past U+10FFFF.
bool Utf8Valido(std::string_view texto);

// Whether the system can create, below the existing folder `pasta` (absolute), the folder, or
// with `arquivo` the file, named by `partes` (UTF-8), and with `acrescimo` more characters at
// the end of the last part (a temporary name's suffix): no part over 255 bytes and the whole
// name within PATH_MAX here; on Windows no part over 255 UTF-16 units, the whole name within
// MAX_PATH (folders leaving room for a short file name below them, as CreateDirectoryW wants)
// and no character Windows forbids in a name.
bool NomeCriavel(const std::filesystem::path& pasta, const std::vector<std::string>& partes,
                 bool arquivo, std::size_t acrescimo);

}  // namespace plataforma
