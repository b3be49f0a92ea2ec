#pragma once
// The control side of `servidor_falso --controle` (ProtocoloControle.h says what it speaks):
// listens on 127.0.0.1 and runs, for each connection, the one loopback server it asks for.

#include <cstdint>
#include <memory>

class TControle {
 public:
  // Listens on 127.0.0.1:`porta` (0: any free port) and starts accepting. Throws
  // std::runtime_error when the port cannot be bound.
  explicit TControle(std::uint16_t porta = 0);
  // Stops (see Parar).
  ~TControle();
  TControle(const TControle&) = delete;
  TControle& operator=(const TControle&) = delete;

  std::uint16_t Porta() const;

  // Stops accepting, ends every connection and stops its server. Idempotent.
  void Parar();

 private:
  struct TEstado;
  std::unique_ptr<TEstado> F;
};
