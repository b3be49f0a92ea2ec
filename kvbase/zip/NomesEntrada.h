#pragma once
// Which names of an archive's entries can be written below the destination folder. Names are
// taken with backslashes, as the unpacking keeps them; the rules are Windows' own, so that an
// archive unpacks alike on every system.

#include <string>

// Whether `nome` stays below the destination: relative, without a drive or a stream (a
// colon), a NUL, or a part that climbs out ("..", and "..." or ".. ", which Windows takes for it).
bool NomeSeguro(const std::string& nome);

// Whether Windows opens a device for the part `parte` (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0 to COM9, LPT0 to LPT9 and the superscript digits' variants), whatever its extension.
bool NomeDispositivo(std::string parte);

// Whether the part `parte` (not empty) cannot be created as named: Windows drops trailing dots
// and blanks, so that it would name another file, or a device has that name.
bool ParteImpossivel(const std::string& parte);

// The destination as a folder name ending in its separator; none is the current folder.
std::string PastaDestino(const std::string& destino);
