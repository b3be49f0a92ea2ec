#pragma once
// Text for the logs: what comes from outside is written so that it stays inside its own line.

#include <string>
#include <string_view>

namespace formato {

// The text with every control character written as an escape, so that text from a server can
// neither end the log line it sits in, nor forge an entry of its own, nor turn round what a
// viewer shows of it. CR, LF and TAB become "\r", "\n" and "\t"; the other characters below
// 0x20 and DEL become "\x1B" (two upper-case hex digits); the C1 characters U+0080 to U+009F,
// the line and paragraph separators U+2028 and U+2029, which some viewers also break lines at,
// and the bidirectional embeddings, overrides and isolates U+202A to U+202E and U+2066 to
// U+2069 become "\u0085" (four upper-case hex digits); every byte that is not part of
// well-formed UTF-8 becomes "\xE7". Everything else is kept byte for byte: the backslash too,
// so that Windows paths such as ".\Mercanta.exe" stay as they are. The result is well-formed
// UTF-8. Pure; never throws but for memory.
std::string EscaparControles(std::string_view texto);

}  // namespace formato
