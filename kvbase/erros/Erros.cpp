/*
 * Builds the error base class, which captures the raising stack, finds a log name for any
 * exception, and words the three file errors.
 */
#include "Erros.h"

#include <cerrno>
#include <cstring>
#include <typeinfo>

#include "Pilha.h"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>

#include "Posse.h"
#endif

Exception::Exception(const std::string& mensagem)
    : std::runtime_error(mensagem), FPilha(erros::CapturarPilha()) {}

std::string NomeClasseErro(const std::exception& e) {
  // Our own errors report their stable ClassName rather than the compiler's type name.
  if (auto* nosso = dynamic_cast<const Exception*>(&e)) return nosso->ClassName();
  const char* bruto = typeid(e).name();
#if defined(__GNUG__)
  int estado = 0;
  const TPosse<char, &std::free> nome(abi::__cxa_demangle(bruto, nullptr, nullptr, &estado));
  // A nonzero estado means demangling failed, so the compiler's raw name is returned unchanged.
  if (estado == 0 && nome) return nome.get();
#endif
  return bruto;
}

namespace {

std::string Frase(const char* acao, const std::string& nome, const std::string& motivo) {
  // errno is read only here, so a factory called without motivo must run before any other C
  // library call can change it.
  return std::string("Unable to ") + acao + " file \"" + nome +
         "\": " + (motivo.empty() ? std::strerror(errno) : motivo);
}

}  // namespace

EFCreateError ErroCriarArquivo(const std::string& nome, const std::string& motivo) {
  return EFCreateError(Frase("create", nome, motivo));
}
EFOpenError ErroAbrirArquivo(const std::string& nome, const std::string& motivo) {
  return EFOpenError(Frase("open", nome, motivo));
}
EWriteError ErroGravarArquivo(const std::string& nome, const std::string& motivo) {
  return EWriteError(Frase("write", nome, motivo));
}
