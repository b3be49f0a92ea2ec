#pragma once
// A listener on 127.0.0.1 that serves each connection on a thread of its own, and cuts them all
// when it stops: what the loopback server and its control side both run on. POSIX only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TAceitador {
 public:
  // Serves one accepted connection; the socket stays the acceptor's. An exception ends that
  // connection only.
  using TAtender = std::function<void(int fd)>;

  // Binds and listens on 127.0.0.1:`porta` (0: any free port). Throws std::runtime_error,
  // its text starting with `nome`, when the port cannot be bound.
  TAceitador(const std::string& nome, std::uint16_t porta);
  // Stops (see Parar).
  ~TAceitador();
  TAceitador(const TAceitador&) = delete;
  TAceitador& operator=(const TAceitador&) = delete;

  // Starts accepting; each connection goes to `atender`.
  void Iniciar(TAtender atender);

  std::uint16_t Porta() const;
  // Turns readable once Parar begins and stays so: a connection's waits end on it.
  int Aviso() const;

  // Stops accepting, cuts every open connection (stalled ones too) and joins all threads.
  // Idempotent.
  void Parar();

 private:
  struct TEstado;
  std::unique_ptr<TEstado> F;
};
