#pragma once
// The archives the tests publish, made from folders of the test.

#include <filesystem>
#include <string>
#include <vector>

// What goes into an archive: the files and folders `nomes` of `pasta` ("." for all of it),
// named from there as `zip -r` names them.
struct PartesDoZip {
  std::filesystem::path pasta;
  std::vector<std::string> nomes = {"."};
};

// Makes `zip` anew from `partes`, in order, deflated, or stored when `guardar`. On POSIX with
// Info-ZIP's zip, as a shop's archives are made; a Windows build has no zip, and lays the
// entries out the same way itself. False when it cannot.
bool Zipar(const std::filesystem::path& zip, const std::vector<PartesDoZip>& partes,
           bool guardar = false);
