#pragma once
// The central directory of a ZIP archive, read here rather than through libzip: the
// general-purpose flags, the host system and the raw names are what libzip keeps to itself.

#include <string>
#include <vector>

#include "TEntradaZip.h"

class TFonteZip;

// The entries of the archive `arquivo` read through `fonte`, in central-directory order, each
// checked against its local header. Throws EZipError "Corrupt ZIP file <arquivo>." when the
// directory or a local header is missing or damaged or an entry's data runs into the directory,
// EZipError "Entry <b> overlaps entry <a> in <arquivo>." when two entries share bytes, and
// EZipError for a directory over several disks or beyond the supported counts and offsets.
std::vector<TEntradaZip> LerDiretorioCentral(TFonteZip& fonte, const std::string& arquivo);
