#pragma once
// ZIP unpacking into a folder.

#include <functional>
#include <string>

namespace plataforma {
class TArquivoLeitura;
}

// Unpacks every entry of the archive `arquivo` into the folder `destino` (created when
// missing), in central-directory order, calling `aoProgredir` with the percentages of the
// progress rule; its answer true stops the unpacking there with ECancelado, as the download's
// progress callback does.
//
// Before anything is written, the whole archive is checked, and refused with EZipError:
// overlapping entries (see TLeitorZip), "Entry <name> leads outside the destination folder."
// for a name that climbs out or is absolute, "Entry <name> has a name this system cannot
// create." for a Windows device name, a part ending in a dot or a blank, a name over the
// system's limits or one that names the archive itself or the running program, and "Not enough free
// space to unpack <arquivo>: <n> bytes needed, <m> available." when the entries, as they declare
// their sizes, cannot fit on the destination's volume.
//
// Each file is written to a temporary file beside it and replaces the former one only when its
// data is complete and checked, so a failed entry, a stop asked by `aoProgredir` or an error it
// throws leaves the former file as it was. Folders
// are walked without following links: a link on an entry's way, or standing at its name, or
// a file there with other hard links, is refused with "Entry <name> leads outside the
// destination folder.", whenever it appears. Throws on any other failure (EZipError and the
// file errors); the entries replaced before the failure stay.
void DescompactarZip(const std::string& arquivo, const std::string& destino,
                     const std::function<bool(double)>& aoProgredir);

// The same for an archive already open: it is read through `arquivo`, whatever its name
// `nome` leads to by now, and `nome` names it in messages. An entry is refused as the archive
// itself when it would replace the file open here.
void DescompactarZip(plataforma::TArquivoLeitura& arquivo, const std::string& nome,
                     const std::string& destino, const std::function<bool(double)>& aoProgredir);

// Removes the temporary files a killed unpacking of the archive `arquivo` into `destino` left
// beside its entries' files (the names TArquivoNovo gives them), and nothing else. The archive
// is read as a file that may be anyone's: a link, folder or device under its name, or an
// archive that cannot be read, leaves nothing to remove. Returns how many were removed; never
// throws.
int RemoverTemporariosDescompactacao(const std::string& arquivo, const std::string& destino);
