#include <algorithm>
#include <cstdint>

#include "Caminho.h"
#include "InfoArquivo.h"
#include "Processo.h"
#include "Utf8.h"

namespace plataforma {

bool Utf8Valido(std::string_view texto) {
  for (std::size_t i = 0; i < texto.size();) {
    char32_t ponto = 0;
    const std::size_t n = formato::SequenciaUtf8(texto, i, ponto);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string LinhaComandoInterpretador(std::string_view comando) {
  std::string linha = "cmd /c ";
  const bool temBranco = comando.find(' ') != std::string_view::npos;
  const bool temAspas = comando.find('"') != std::string_view::npos;
  if (temBranco && !temAspas) {
    linha += '"';
    linha += comando;
    linha += '"';
  } else {
    linha += comando;
  }
  return linha;
}

namespace {

// Name of an environment entry: up to its first "=" after the first character, which belongs
// to the name in Windows' hidden "=C:=C:\dir" entries.
std::wstring_view NomeVariavel(std::wstring_view entrada) {
  const auto igual = entrada.find(L'=', 1);
  return igual == std::wstring_view::npos ? entrada : entrada.substr(0, igual);
}

wchar_t MaiusculaAscii(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Negative, zero or positive as `a` sorts before, with or after `b`.
int CompararNomes(std::wstring_view a, std::wstring_view b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto x = static_cast<std::uint32_t>(MaiusculaAscii(a[i]));
    const auto y = static_cast<std::uint32_t>(MaiusculaAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::wstring BlocoAmbiente(std::vector<std::wstring> entradas, std::wstring_view nome,
                           std::wstring_view valor) {
  // An empty entry would end the block early.
  std::erase_if(entradas, [&](const std::wstring& e) {
    return e.empty() || CompararNomes(NomeVariavel(e), nome) == 0;
  });
  entradas.push_back(std::wstring(nome) + L"=" + std::wstring(valor));
  // CreateProcessW requires this order of the block, and a child may rely on it.
  std::stable_sort(entradas.begin(), entradas.end(), [](const auto& a, const auto& b) {
    return CompararNomes(NomeVariavel(a), NomeVariavel(b)) < 0;
  });
  std::wstring bloco;
  for (const auto& e : entradas) {
    bloco += e;
    bloco += L'\0';
  }
  bloco += L'\0';
  return bloco;
}

std::string TextoCaminho(const std::filesystem::path& caminho) {
  const auto u8 = caminho.u8string();
  return std::string(u8.begin(), u8.end());
}

bool DataHoraValida(const DataHoraLocal& d) {
  static constexpr int kDiasMes[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.mes < 1 || d.mes > 12 || d.dia < 1 || d.dia > kDiasMes[d.mes - 1]) return false;
  const bool bissexto = (d.ano % 4 == 0 && d.ano % 100 != 0) || d.ano % 400 == 0;
  if (d.mes == 2 && d.dia == 29 && !bissexto) return false;
  return d.hora >= 0 && d.hora < 24 && d.minuto >= 0 && d.minuto < 60 && d.segundo >= 0 &&
         d.segundo < 60;
}

}  // namespace plataforma
