#pragma once
// The one owner of what the system hands out to name an open object: a POSIX file descriptor,
// or a Windows HANDLE kept as its integer value. It closes what it holds when it goes, so that
// no error path has to remember to.

#include <cstdint>

namespace plataforma {

class TDescritor {
 public:
  // Holds nothing: -1, or on Windows a null handle as well.
  TDescritor() noexcept = default;
  // Takes over `identificador`, which nobody else may close.
  explicit TDescritor(std::intptr_t identificador) noexcept : FIdentificador(identificador) {}
#if defined(_WIN32)
  explicit TDescritor(void* handle) noexcept
      : FIdentificador(reinterpret_cast<std::intptr_t>(handle)) {}
  void* Handle() const noexcept {
    return reinterpret_cast<void*>(FIdentificador);
  }
#else
  int Fd() const noexcept {
    return static_cast<int>(Identificador());
  }
#endif
  ~TDescritor();
  TDescritor(TDescritor&& outro) noexcept : FIdentificador(outro.Soltar()) {}
  // Closes what was held before taking over `outro`'s.
  TDescritor& operator=(TDescritor&& outro) noexcept;
  TDescritor(const TDescritor&) = delete;
  TDescritor& operator=(const TDescritor&) = delete;

  // The descriptor, or the handle's value; -1 when nothing is held.
  std::intptr_t Identificador() const noexcept {
    return Valido() ? FIdentificador : -1;
  }
  bool Valido() const noexcept;
  explicit operator bool() const noexcept {
    return Valido();
  }

  // Hands what is held to the caller, who closes it from then on; holds nothing after.
  std::intptr_t Soltar() noexcept;
  // Closes now and holds nothing after. False when the system reports a failure, its reason
  // then in errno (GetLastError on Windows): a close after writing may be the first to tell of
  // a failed write. True when nothing was held.
  bool Fechar() noexcept;

 private:
  std::intptr_t FIdentificador = -1;
};

}  // namespace plataforma
