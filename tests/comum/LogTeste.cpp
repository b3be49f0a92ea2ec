/*
 * Reads the client's log, splits it into CRLF lines and pairs each "Data: " line with the text
 * line after it, and gives tests either all entry texts or the single entry they expect.
 */
#include "LogTeste.h"

#include <fstream>
#include <sstream>

std::vector<std::string> EntradasLog() {
  // Opened in binary so the CRLF separators reach the split unchanged; a missing file reads as
  // empty and yields no entries.
  std::ifstream log("log_API.log", std::ios::binary);
  std::stringstream s;
  s << log.rdbuf();
  const std::string texto = s.str();
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  // Only text that ends in CRLF becomes a line, so an unterminated tail is ignored.
  for (auto fim = texto.find("\r\n"); fim != std::string::npos; fim = texto.find("\r\n", inicio)) {
    linhas.push_back(texto.substr(inicio, fim - inicio));
    inicio = fim + 2;
  }
  std::vector<std::string> entradas;
  // Lines are taken two at a time; with an odd count the last header has no text and is dropped.
  for (std::size_t i = 0; i + 1 < linhas.size(); i += 2) {
    EXPECT_EQ(linhas[i].rfind("Data: ", 0), 0u) << linhas[i];
    entradas.push_back(linhas[i + 1]);
  }
  return entradas;
}

::testing::AssertionResult UmaEntradaNoLog(std::string& entrada) {
  const std::vector<std::string> entradas = EntradasLog();
  if (entradas.size() != 1) {
    // The message lists every entry found, so a failure shows what the log actually held.
    auto falha = ::testing::AssertionFailure() << "the log holds " << entradas.size() << " entries";
    for (const auto& e : entradas) falha << "\n  " << e;
    return falha;
  }
  entrada = entradas[0];
  return ::testing::AssertionSuccess();
}
